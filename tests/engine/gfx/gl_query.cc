/*
 * Creates Qt contexts on offscreen surfaces for the GL suites and resolves functions from
 * whichever context is current on the calling thread. Each context is declared after its surface,
 * so the surface outlives it.
 */
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "engine/gfx/gl/gl_loader.h"
#include "gl_query.h"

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
  // Only a return of 1 counts as loaded. The context has to be current for this call and is
  // released before both locals are destroyed.
  const bool loaded = _priv::loadEntryPoints() == 1;
  context.doneCurrent();
  return loaded;
}

struct DefaultFormatContext::Parts {
  QOffscreenSurface surface;
  QOpenGLContext context;
};

DefaultFormatContext::DefaultFormatContext(bool debug) : parts_(std::make_unique<Parts>()) {
  QSurfaceFormat format;
  if (debug) format.setOption(QSurfaceFormat::DebugContext);
  parts_->surface.setFormat(format);
  parts_->surface.create();
  parts_->context.setFormat(format);
  if (parts_->context.create()) parts_->context.makeCurrent(&parts_->surface);
}

DefaultFormatContext::~DefaultFormatContext() {
  // Another context may have become current since, and that one is left alone.
  if (IsCurrent()) parts_->context.doneCurrent();
}

bool DefaultFormatContext::IsCurrent() const {
  return QOpenGLContext::currentContext() == &parts_->context;
}

}  // namespace qelengine::testing_gl
