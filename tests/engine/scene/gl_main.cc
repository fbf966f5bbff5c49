// Suites that need a display: Qt's GUI application comes first, as in the engine's hosts.
#include <QGuiApplication>

#include <gmock/gmock.h>

// Qt keeps its screens and platform plugin to the end of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt5Gui.so\nleak:libQt5Core.so\nleak:libqoffscreen.so\nleak:libqxcb.so";
}

#include "engine/core/qt/platform_setup.h"

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qelengine::PlatformSetup();
  // What the window system's libraries keep from their start-up is theirs to free; their stacks
  // are too short for the suppressions above.
  if (__lsan_disable) __lsan_disable();
  QGuiApplication app(argc, argv);
  qelengine::PlatformSetupStage1(&app);
  if (__lsan_enable) __lsan_enable();
  return RUN_ALL_TESTS();
}
