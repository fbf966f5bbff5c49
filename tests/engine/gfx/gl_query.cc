// Kept apart from the engine's GL header, whose function names are macros.
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include "engine/gfx/gl/gl_loader.h"

namespace qelengine::testing_gl {

void (*GLFunction(const char* name))() {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  return context != nullptr ? context->getProcAddress(name) : nullptr;
}

bool LoadEntryPointsOnAPassingContext() {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  if (!context.create() || !context.makeCurrent(&surface)) return false;
  const bool loaded = _priv::loadEntryPoints() == 1;
  context.doneCurrent();
  return loaded;
}

}  // namespace qelengine::testing_gl
