// The main() of suites that need a display: Qt's GUI application comes first, as in the engine's
// hosts, and it fills the engine's pool of offscreen surfaces.
#include <dlfcn.h>
#include <link.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <gmock/gmock.h>

#include "engine/core/qt/platform_setup.h"

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

// The GL driver is loaded with a context and unloaded after the last one, so each later load
// makes its one-time allocations anew, where the leak check at exit can name no module for them.
// The driver is brought in once here, while the checker looks away, and every library loaded by
// then stays to the end of the process.
void KeepGraphicsLibrariesLoaded() {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  if (context.create() && context.makeCurrent(&surface)) {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
          if (info->dlpi_name && *info->dlpi_name) {
            dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
          }
          return 0;
        },
        nullptr);
    context.doneCurrent();
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qelengine::PlatformSetup();
  // What the window system's libraries keep from their start-up is theirs to free; their stacks
  // are too short for the suppressions of leak_suppressions.cc.
  if (__lsan_disable) __lsan_disable();
  QGuiApplication app(argc, argv);
  qelengine::PlatformSetupStage1(&app);
  KeepGraphicsLibrariesLoaded();
  if (__lsan_enable) __lsan_enable();
  return RUN_ALL_TESTS();
}
