// Suites that need a display: Qt's GUI application comes first, as in the engine's hosts.
#include <QGuiApplication>

#include <gmock/gmock.h>

// Qt keeps its screens and platform plugin to the end of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt5Gui.so\nleak:libQt5Core.so\nleak:libqoffscreen.so\nleak:libqxcb.so";
}

#include "engine/core/qt/platform_setup.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qelengine::PlatformSetup();
  QGuiApplication app(argc, argv);
  qelengine::PlatformSetupStage1(&app);
  return RUN_ALL_TESTS();
}
