// Suites that need a display: Qt's GUI application comes first, as in the engine's hosts.
#include <QGuiApplication>

#include <gmock/gmock.h>

#include "engine/core/qt/platform_setup.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qelengine::PlatformSetup();
  QGuiApplication app(argc, argv);
  qelengine::PlatformSetupStage1(&app);
  return RUN_ALL_TESTS();
}
