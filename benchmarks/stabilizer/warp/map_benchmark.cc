// The warp map of a shaking two-lens camera, beside OpenCV's fisheye map of as many cells. OpenCV
// projects each cell once, on one thread; we project a cell that the lens sees three to six times.
// The argument is the width of a lens's grid, which is half as high.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <opencv2/calib3d.hpp>

#include "stabilizer/warp/multi_calmtrack_system.h"
#include "support/camera_motion.h"
#include "support/compare.h"
#include "support/offsets.h"

namespace calmtrack {
namespace {

constexpr int kAllThreads = tbb::task_arena::automatic;

void Map(benchmark::State& state, const char* offset, int compute_type, int threads) {
  const auto stabilizer = std::make_shared<tvq::Stabilizer::GyroStabilizer>(
      support::kBodyAxesGyroType, tvq::Stabilizer::kFilterGyroOnly, 1);
  stabilizer->Process(support::CameraMotion::Shaky().Samples(2, 1000), false, false);
  const cv::Size grid(state.range(0), state.range(0) / 2);
  MultiCalmtrackSystem system;
  system.compute_type = compute_type;
  system.InitWithStabilizer(offset, grid, grid, {3040, 3040}, stabilizer, /*normalize=*/true);

  cv::Mat2f map(2 * grid.height, grid.width);
  const double times[] = {1, 1};
  const uint8_t along_y[] = {1, 1};
  Eigen::Quaterniond orientation;
  tbb::task_arena arena(threads);
  const auto ours = [&] {
    const int result = arena.execute(
        [&] { return system.ComputeMaps(times, along_y, MapView::Of(map), orientation); });
    if (result != 0) state.SkipWithError("ComputeMaps failed");
  };

  const cv::Matx33d camera(850, 0, 1520, 0, 850, 1520, 0, 0, 1);
  const cv::Vec4d distortion(0.05, -0.02, 0.004, -0.001);
  const double half = grid.width / 2.0;
  const cv::Matx33d view(half / 2, 0, half, 0, half / 2, half, 0, 0, 1);
  cv::Mat x, y;
  ours();  // A software device compiles the kernel on its first run.
  support::Compare(state, ours, [&] {
    cv::fisheye::initUndistortRectifyMap(camera, distortion, cv::Matx33d::eye(), view, map.size(),
                                         CV_32FC1, x, y);
  });
}

void Grids(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(Map, fisheye, support::kPairOffsetV2, kComputeCpu, kAllThreads)->Apply(Grids);
BENCHMARK_CAPTURE(Map, fisheye_one_thread, support::kPairOffsetV2, kComputeCpu, 1)->Apply(Grids);
BENCHMARK_CAPTURE(Map, omni_one_thread, support::kPairOffsetV3, kComputeCpu, 1)->Apply(Grids);
BENCHMARK_CAPTURE(Map, fisheye_vulkan, support::kPairOffsetV2, kComputeVulkan, 1)->Apply(Grids);

}  // namespace
}  // namespace calmtrack
