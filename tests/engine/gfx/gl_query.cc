// Kept apart from the engine's GL header, whose function names are macros.
#include <QOpenGLContext>

namespace qelengine::testing_gl {

void (*GLFunction(const char* name))() {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  return context != nullptr ? context->getProcAddress(name) : nullptr;
}

}  // namespace qelengine::testing_gl
