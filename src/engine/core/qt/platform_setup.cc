/*
 * Sets Qt attributes and owns one process-wide pool of offscreen surfaces that are lent out by
 * kind. Stage one and the pool's own setup both reach FillPool, which creates the surfaces a
 * single time; after that, allocating and releasing only flip an entry's isUsing flag. The pool's
 * mutex guards the list and the initialised flag, while the once flags keep setup, filling and
 * discarding from running twice.
 */
#include "engine/core/qt/platform_setup.h"

#include <QCoreApplication>
#include <QOffscreenSurface>

#include <list>
#include <mutex>

#include "engine/core/log.h"

namespace qelengine {
namespace {

constexpr int kPoolSize = 15;
// With 15 surfaces this gives 5: indexes 0 to 4 serve multisampled requests and 5 to 14 plain
// ones.
constexpr int kMultisampleSurfaces = kPoolSize / 3;

struct OffscreenSurfacePoolEntry {
  QOffscreenSurface* surface;
  bool multisample;
  bool isUsing;
};

struct Pool {
  std::list<OffscreenSurfacePoolEntry> entries;
  std::mutex mutex;
  bool initialised = false;
  std::once_flag setupOnce;
  std::once_flag stage1Once;
  std::once_flag fillOnce;
  std::once_flag discardOnce;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

// Created during static initialisation, before main runs.
[[maybe_unused]] Pool& kPoolCreated = ThePool();

void FillPool() {
  Pool& pool = ThePool();
  std::call_once(pool.fillOnce, [&pool] {
    std::lock_guard lock(pool.mutex);
    for (int i = 0; i < kPoolSize; ++i) {
      auto* surface = new QOffscreenSurface(nullptr);
      // Qt may back an offscreen surface with a hidden window, so its creation and destruction
      // belong on the GUI thread.
      surface->create();
      if (!surface->isValid()) {
        surface->destroy();
        delete surface;
        QEL_ERROR("failed create offscreen surface, %d/%d\n", i, kPoolSize);
      }
      pool.entries.push_back({surface, i < kMultisampleSurfaces, false});
    }
    pool.initialised = true;
  });
}

void RequireInitialised(const Pool& pool) {
  if (!pool.initialised)
    QEL_ERROR("Platform resource not initialized, need call PlatformSetup in main\n");
}

}  // namespace

void PlatformSetup() {
  // Qt reads this attribute while the application object is constructed, so it has to be set
  // before that.
  std::call_once(ThePool().setupOnce,
                 [] { QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true); });
}

void PlatformSetupStage1(void* handle) {
  std::call_once(ThePool().stage1Once, [handle] {
    QEL_ASSERT(handle != nullptr);
    // Lifts Qt's check that a context is made current only on the thread its object lives in.
    QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity, true);
    FillPool();
  });
}

void PlatformDiscard() {
  Pool& pool = ThePool();
  std::call_once(pool.discardOnce, [&pool] {
    std::lock_guard lock(pool.mutex);
    for (auto& entry : pool.entries) {
      entry.surface->destroy();
      delete entry.surface;
    }
    pool.entries.clear();
    pool.initialised = false;
  });
}

namespace _priv {

void OffscreenSurfacePoolSetup() { FillPool(); }

QOffscreenSurface* OffscreenSurfacePoolAlloc(bool multisample) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  RequireInitialised(pool);
  // Finding and marking an entry happen under one lock, so two threads cannot be lent the same
  // surface. While five multisampled surfaces are out, a sixth request gets null even if plain
  // ones are free.
  for (auto& item : pool.entries) {
    if (!item.isUsing && item.multisample == multisample) {
      item.isUsing = true;
      return item.surface;
    }
  }
  return nullptr;
}

void OffscreenSurfacePoolRelease(QOffscreenSurface* surface) {
  if (surface == nullptr) return;
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  RequireInitialised(pool);
  for (auto& item : pool.entries) {
    if (item.surface == surface) {
      // A second release of the same surface trips this, since the first one cleared the flag.
      QEL_ASSERT(item.isUsing);
      item.isUsing = false;
      return;
    }
  }
  QEL_ERROR("Surface not alloc by pool: %p\n", static_cast<void*>(surface));
}

}  // namespace _priv
}  // namespace qelengine
