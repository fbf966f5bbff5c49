/*
 * Holds the Vulkan computation of maps against the CPU one and checks what becomes of a map when a
 * job fails, is replaced or is never awaited. It does so at three levels: the whole system, the
 * renderer of one lens, and the bare job. At the two lower levels a map is submitted first and
 * written only by a successful wait, while the system's call does both. Failures are provoked by
 * replacing a Vulkan entry point for the length of a scope, and the captured log shows which step
 * reported them.
 */
#include "support/vulkan.h"

#include "fixtures.h"
#include "stabilizer/warp/lens_setup.h"
#include "stabilizer/warp/vulkan/calmtrack_map_vulkan.h"
#include "support/log_capture.h"

namespace calmtrack {
namespace {

using Eigen::Quaterniond;
using support::ScopedEntryPoint;

// The lenses are read 4 ms apart, so neither lens's time is the time of the view.
constexpr double kTimes[] = {1, 1.004};

// Whether two maps agree to 0.1 pixels wherever the first lies on the picture, and miss the lens in
// the same cells. Cells next to the rim of the first are not looked at.
testing::AssertionResult Agree(const cv::Mat2f& cpu, const cv::Mat2f& gpu) {
  // A cell is at the rim if its neighbourhood, clipped to the map, holds both misses and hits.
  // There a tiny difference in rounding can decide between the two.
  const auto at_rim = [&](cv::Point at) {
    const cv::Mat2f around = cpu(cv::Rect(at.x - 1, at.y - 1, 3, 3) & cv::Rect({}, cpu.size()));
    const size_t misses = std::count(around.begin(), around.end(), kMiss);
    return misses != 0 && misses != around.total();
  };
  int compared = 0;
  for (auto cell = cpu.begin(); cell != cpu.end(); ++cell) {
    // The maps must be normalised, as the picture is taken to span 0 to 1, with 1 itself excluded.
    const bool on_picture = cv::Rect2f(0, 0, 1, 1).contains(cv::Point2f(*cell));
    // Misses are kept for comparison, so the second map has to miss there too. Cells that lie off
    // the picture without being a miss are left out.
    if ((*cell != kMiss && !on_picture) || at_rim(cell.pos())) continue;
    const cv::Vec2f error = gpu(cell.pos()) - *cell;
    const double pixels = std::hypot(error[0] * kImageSize.width, error[1] * kImageSize.height);
    // The negated form also fails a NaN.
    if (!(pixels <= 0.1)) {
      return testing::AssertionFailure() << cell.pos() << " is off by " << pixels;
    }
    compared += on_picture;
  }
  // Misses are not counted, so two maps that are blank or nearly so cannot pass as equal.
  if (compared < 1000) return testing::AssertionFailure() << "only " << compared << " cells";
  return testing::AssertionSuccess();
}

class WarpVulkan : public support::VulkanTest {
 protected:
  // The compute type has to be set before Init, which sets up for it. EXPECT is used because
  // ASSERT cannot return from a function that yields a value.
  MultiCalmtrackSystem MakeSystem(int compute_type, const tvq::LensOffsets& lenses) {
    MultiCalmtrackSystem system;
    system.compute_type = compute_type;
    EXPECT_EQ(system.Init(lenses, kMapSize, kMapSize, kImageSize, track_, true), 0);
    return system;
  }

  // Makes a renderer for the second lens with whatever track_ holds at the time, so a test that
  // changes the track has to do so first.
  CalmtrackRender2 MakeRenderer(int compute_type) {
    CalmtrackRender2 renderer;
    renderer.SetProjection(CreateLensModel(pair_[1], kImageSize),
                           GridSteps::Sphere(kMapSize.width, kMapSize.height), kImageSize, kMapSize,
                           true);
    renderer.SetStabilizer(track_);
    // The projection and the GPU parameters both come from the same lens, so that either way of
    // computing describes the same picture.
    renderer.SetGpuParams(MapParams::ForLens(pair_[1], kImageSize));
    EXPECT_EQ(renderer.SetComputeType(compute_type, kMapSize.width, kMapSize.height), 0);
    return renderer;
  }

  const tvq::LensOffsets pair_ = LensesOf(support::kPairOffsetV2);
  StabilizerPtr track_ = TrackOf(SteadyTurn(1));
  // Eigen leaves this uninitialised; a successful ComputeMaps has to fill it before it is passed
  // on as input.
  Quaterniond orientation_;
};

TEST_F(WarpVulkan, AgreesWithTheCpuForEveryModel) {
  auto mirrored = pair_;
  mirrored[0].mirrorFlag = 1;
  auto pinhole = LensesOf(support::kPairOffsetV3);
  for (auto& lens : pinhole) {
    lens.modelType = tvq::kPinholeModel;
    // No coefficient is zero, so leaving out a distortion term on one side would make the maps
    // differ. Eigen's comma form needs exactly as many values as the vector holds.
    lens.distortion << 0.1, 0.02, 0.01, 0.003, -0.002;
  }
  const tvq::LensOffsets cameras[] = {mirrored, LensesOf(support::kPairOffsetV3), pinhole};
  const uint8_t flags[] = {1, 0};
  for (const auto& lenses : cameras) {
    auto cpu = MakeSystem(kComputeCpu, lenses);
    auto gpu = MakeSystem(kComputeVulkan, lenses);
    for (const double readout_time : {0.0, 0.024, -0.024}) {
      SCOPED_TRACE(testing::Message() << "camera " << &lenses - cameras << ", " << readout_time);
      // The readout time changes between frames without a new Init, so both systems have to take
      // it up for each frame.
      cpu.readout_time = gpu.readout_time = readout_time;
      cv::Mat2f expected = BlankMap(2), map = BlankMap(2);
      ASSERT_EQ(cpu.ComputeMaps(kTimes, flags, MapView::Of(expected), orientation_), 0);
      ASSERT_EQ(gpu.ComputeMaps(kTimes, flags, MapView::Of(map), orientation_), 0);
      for (const int i : {0, 1}) EXPECT_TRUE(Agree(BlockOf(expected, i), BlockOf(map, i)));
    }
  }
}

TEST_F(WarpVulkan, AddsTheOffsetAndInterpolatesAcrossAChangeOfSign) {
  const Motion motion = SteadyTurn(1);
  // A quaternion and its negative are the same rotation. The sign flips at 1 s, in the middle of
  // lines read from 0.988 to 1.012 s, so blending the raw components across the flip would pass
  // close to zero.
  track_ = TrackOf(
      [&](double time) { return time < 1 ? motion(time) : Quaterniond(-motion(time).coeffs()); });
  const LensFrame frame{.time = 1, .readout_time = 0.024};
  cv::Mat2f expected = BlankMap(1), map = BlankMap(1);
  ASSERT_EQ(MakeRenderer(kComputeCpu).CalcMap(MapView::Of(expected), frame, {0.01, -0.02}), 0);
  auto renderer = MakeRenderer(kComputeVulkan);
  ASSERT_EQ(renderer.CalcMap(MapView::Of(map), frame, {0.01, -0.02}), 0);
  // CalcMap has only submitted the job; WaitMap writes the cells. The CPU renderer above had
  // filled its map by the time CalcMap returned.
  EXPECT_TRUE(IsBlank(map));
  ASSERT_EQ(renderer.WaitMap(), 0);
  EXPECT_TRUE(Agree(expected, map));
}

TEST_F(WarpVulkan, FailedFrameWritesToNoMapAndTheNextOneWorks) {
  auto system = MakeSystem(kComputeVulkan, pair_);
  cv::Mat2f earlier = BlankMap(2), map = BlankMap(2);
  const auto compute = [&](cv::Mat2f& into) {
    return system.ComputeMaps(kTimes, kAlongY, MapView::Of(into), orientation_);
  };
  ASSERT_EQ(compute(earlier), 0);
  // A deep copy is needed, since plain Mat copies share their cells. The earlier map is then
  // blanked to show whether a later failure writes to it again.
  const cv::Mat2f expected = earlier.clone();
  earlier = kUnwritten;

  const support::LogCapture log;
  {
    // The first failure strikes when the job is submitted, the second when its parameters are
    // uploaded. Each replacement ends with its block.
    const ScopedEntryPoint lost(hqc::vkQueueSubmit, [](auto...) { return VK_ERROR_DEVICE_LOST; });
    EXPECT_EQ(compute(map), kFailed);
  }
  {
    const ScopedEntryPoint full(hqc::vkMapMemory,
                                [](auto...) { return VK_ERROR_MEMORY_MAP_FAILED; });
    EXPECT_EQ(compute(map), kFailed);
    EXPECT_TRUE(log.Contains("hqc: gpu_param_buffer_->Upload fail"));
  }
  // The size differs from the one the system was set up for, and a frame does not change that
  // set-up.
  cv::Mat2f other_size = BlankMap(1, {256, 128});
  EXPECT_EQ(system.CalcLensMap(1, true, orientation_, MapView::Of(other_size), 0), kFailed);
  EXPECT_TRUE(log.Contains("map size change:[256 x 128]"));
  // A frame at no moment, and a view without memory, reach no job.
  EXPECT_EQ(system.CalcLensMap(NAN, true, orientation_, MapView::Of(map).Block(0, 100), 0),
            kFailed);
  MapView no_cells = MapView::Of(map);
  no_cells.data = nullptr;
  EXPECT_EQ(system.ComputeMaps(kTimes, kAlongY, no_cells, orientation_), kFailed);
  EXPECT_TRUE(IsBlank(earlier) && IsBlank(map) && IsBlank(other_size));

  ASSERT_EQ(compute(map), 0);
  // The same frame must give exactly the same cells as before the failures, with no tolerance.
  EXPECT_TRUE(std::equal(map.begin(), map.end(), expected.begin()));
}

TEST_F(WarpVulkan, UnfinishedJobsWriteNothing) {
  cv::Mat2f map = BlankMap(1);
  {
    auto renderer = MakeRenderer(kComputeVulkan);
    // There is no job to wait for yet.
    EXPECT_EQ(renderer.WaitMap(), kFailed);
    ASSERT_EQ(renderer.CalcMap(MapView::Of(map), {}), 0);
    // Submitting again without a wait is allowed.
    ASSERT_EQ(renderer.CalcMap(MapView::Of(map), {}), 0);
    {
      const ScopedEntryPoint full(hqc::vkMapMemory,
                                  [](auto...) { return VK_ERROR_MEMORY_MAP_FAILED; });
      EXPECT_EQ(renderer.WaitMap(), kFailed);
    }
    // This job is still pending when the renderer is destroyed at the end of the block, and it
    // must not reach the map, which outlives it.
    ASSERT_EQ(renderer.CalcMap(MapView::Of(map), {}), 0);
  }
  EXPECT_TRUE(IsBlank(map));
}

TEST_F(WarpVulkan, ANewSetUpDropsTheJobAndAFailedOneLeavesNothingToSubmit) {
  CalmtrackMapVulkan job;
  const MapParams params = MapParams::ForLens(pair_[1], kImageSize);
  std::array<Quaterniond, kReadoutSamples> orientations;
  // A camera that holds still: each readout sample has the same orientation.
  orientations.fill(Quaterniond::Identity());
  cv::Mat2f map = BlankMap(1);
  const auto submit = [&] { return job.Submit(params, orientations, MapView::Of(map)); };

  ASSERT_EQ(job.Init(kMapSize.width, kMapSize.height), 0);
  ASSERT_EQ(submit(), 0);
  // Setting up again succeeds but drops the submitted job, so the wait fails and its map stays
  // blank.
  ASSERT_EQ(job.Init(kMapSize.width, kMapSize.height), 0);
  EXPECT_EQ(job.Wait(), kFailed);
  EXPECT_TRUE(IsBlank(map));
  ASSERT_EQ(submit(), 0);
  EXPECT_EQ(job.Wait(), 0);
  EXPECT_FALSE(IsBlank(map));

  map = kUnwritten;
  const support::LogCapture log;
  // The job is in working order up to here, so the refusals below show that a failed Init does not
  // leave the previous set-up in use.
  const ScopedEntryPoint full(hqc::vkCreateComputePipelines,
                              [](auto...) { return VK_ERROR_OUT_OF_HOST_MEMORY; });
  EXPECT_EQ(job.Init(kMapSize.width, kMapSize.height), kFailed);
  EXPECT_EQ(submit(), kFailed);
  EXPECT_EQ(job.Wait(), kFailed);
  EXPECT_TRUE(IsBlank(map));
}

// A view whose rows would overlap, run backwards or lie nowhere is refused before the job starts.
TEST_F(WarpVulkan, RefusesAViewThatHoldsNoMap) {
  CalmtrackMapVulkan job;
  const MapParams params = MapParams::ForLens(pair_[1], kImageSize);
  std::array<Quaterniond, kReadoutSamples> orientations;
  orientations.fill(Quaterniond::Identity());
  ASSERT_EQ(job.Init(kMapSize.width, kMapSize.height), 0);
  cv::Mat2f map = BlankMap(1);
  const MapView sound = MapView::Of(map);
  // With a stride of one less than the columns, each row would begin on the last cell of the row
  // before. The backwards view covers only cells of the map, yet is refused as well.
  const struct {
    const char* view;
    MapView map;
  } cases[] = {
      {"rows that overlap", {sound.data, sound.rows, sound.cols, sound.cols - 1}},
      {"rows that run backwards",
       {sound.Row(sound.rows - 1), sound.rows, sound.cols, -sound.stride}},
      {"no cells", {nullptr, sound.rows, sound.cols, sound.stride}},
  };
  const support::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    EXPECT_EQ(job.Submit(params, orientations, c.map), kFailed);
    EXPECT_EQ(job.Wait(), kFailed);
    EXPECT_TRUE(IsBlank(map));
  }
  // The same job still accepts a proper view, so a refusal does not spoil it.
  ASSERT_EQ(job.Submit(params, orientations, sound), 0);
  EXPECT_EQ(job.Wait(), 0);
  EXPECT_FALSE(IsBlank(map));
}

TEST_F(WarpVulkan, RendererFallsBackToTheCpuWhenSetUpFails) {
  EXPECT_TRUE(IsComputeTypeSupported(kComputeCpu) && IsComputeTypeSupported(kComputeVulkan));
  EXPECT_FALSE(IsComputeTypeSupported(kComputeMetal) || IsComputeTypeSupported(3));

  auto renderer = MakeRenderer(kComputeVulkan);
  // An unsupported type is refused outright and the renderer keeps the type it had.
  EXPECT_EQ(renderer.SetComputeType(kComputeMetal, 200, 100), kFailed);
  EXPECT_EQ(renderer.compute_type(), kComputeVulkan);

  const support::LogCapture log;
  // Replaced only now, so that the first set-up in MakeRenderer succeeds and the next one fails.
  const ScopedEntryPoint full(hqc::vkCreateComputePipelines,
                              [](auto...) { return VK_ERROR_OUT_OF_HOST_MEMORY; });
  EXPECT_EQ(renderer.SetComputeType(kComputeVulkan, 200, 100), kFailed);
  // Each level reports the failure in turn, from the pipeline out to the whole set-up.
  for (const std::string step : {"calc_map_pipeline_->Create", "InitCalcMapCommandBuffer",
                                 "InitCalcMap()", "InitVulkanResources"}) {
    EXPECT_TRUE(log.Contains("hqc: " + step + " fail")) << step;
  }
  cv::Mat2f map = BlankMap(1);
  EXPECT_EQ(renderer.CalcMap(MapView::Of(map), {}), 0);
  // The map is already filled before any wait, as the CPU does it; WaitMap then succeeds with
  // nothing pending.
  EXPECT_FALSE(IsBlank(map));
  EXPECT_EQ(renderer.WaitMap(), 0);
}

}  // namespace
}  // namespace calmtrack
