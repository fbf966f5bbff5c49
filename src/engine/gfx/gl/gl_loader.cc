#include "engine/gfx/gl/gl_loader.h"

#include <QOpenGLContext>
#include <mutex>

namespace qelengine::_priv {

int loadEntryPoints() {
  static std::once_flag once;
  std::call_once(once, [] {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context == nullptr) return;
    const glEntryPoint* entries = glEntryPoints();
    for (int32_t i = 0; i < numGLEntryPoints(); ++i)
      *entries[i].slot = reinterpret_cast<void (*)()>(context->getProcAddress(entries[i].name));
  });
  if (!checkGLVersion()) return 0;
  return requiredEntryPointsPresent() ? 1 : 0;
}

}  // namespace qelengine::_priv
