#include "engine/gfx/gl/gl_loader.h"

#include <QOpenGLContext>
#include <mutex>

namespace qelengine::_priv {

int loadEntryPoints() {
  // Filled from the first context that is current: a call without one fills nothing and leaves
  // the filling to a later call. Without a context GL has nothing to answer, before the filling
  // or after it.
  QOpenGLContext* context = QOpenGLContext::currentContext();
  if (context == nullptr) return 0;
  static std::mutex mutex;
  static bool filled = false;
  {
    std::lock_guard lock(mutex);
    if (!filled) {
      const glEntryPoint* entries = glEntryPoints();
      for (int32_t i = 0; i < numGLEntryPoints(); ++i)
        *entries[i].slot = reinterpret_cast<void (*)()>(context->getProcAddress(entries[i].name));
      filled = true;
    }
  }
  if (!checkGLVersion()) return 0;
  return requiredEntryPointsPresent() ? 1 : 0;
}

}  // namespace qelengine::_priv
