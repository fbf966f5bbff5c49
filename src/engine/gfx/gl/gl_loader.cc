#include "engine/gfx/gl/gl_loader.h"

#include <QOpenGLContext>
#include <mutex>

namespace qelengine::_priv {

int loadEntryPoints() {
  // Filled from the first context that is current: a call without one fills nothing and leaves
  // the filling to a later call.
  static std::mutex mutex;
  static bool filled = false;
  {
    std::lock_guard lock(mutex);
    QOpenGLContext* context = filled ? nullptr : QOpenGLContext::currentContext();
    if (context != nullptr) {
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
