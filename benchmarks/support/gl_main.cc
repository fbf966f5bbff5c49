// The main of the benchmarks that draw: an offscreen context wants Qt's GUI application. Run them
// under a display (xvfb-run).
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include "engine/core/qt/platform_setup.h"

int main(int argc, char** argv) {
  qelengine::PlatformSetup();
  QGuiApplication app(argc, argv);
  qelengine::PlatformSetupStage1(&app);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
