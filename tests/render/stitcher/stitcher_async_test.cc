// The stitcher's worker while the render thread changes what it stitches and asks for maps.
#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "fake_stabilizer.h"
#include "render/stitcher/stitcher_impl.h"
#include "sphere_scene.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using testing::FakeStabilizer;
using testing::FrameOf;
using testing::kBlendAngle;
using testing::kSphereOffset;
using testing::SphereScene;
using testing::TimeOf;

// ThreadSanitizer cannot see the hand-overs inside the system's oneTBB, nor inside OpenCV's pool:
// with both held to the calling thread, the render thread and the stitcher's worker are the only
// threads, and every report is one of theirs.
class OneThreadPerCaller : public ::testing::Environment {
 public:
  void SetUp() override {
    control_ =
        std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
    cv::setNumThreads(0);
  }
  void TearDown() override { control_.reset(); }

 private:
  std::unique_ptr<tbb::global_control> control_;
};
const auto* const kOneThreadPerCaller = ::testing::AddGlobalTestEnvironment(new OneThreadPerCaller);

constexpr int kMapWidth = 128;
constexpr int kMapHeight = 64;

std::unique_ptr<StitcherImpl> AsyncStitcher(int interval) {
  auto impl = std::make_unique<StitcherImpl>(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
  impl->SetDynamicStitchType(static_cast<int>(DynamicStitchType::VIDEO));
  impl->SetOptFlowType(static_cast<int>(OpticalFlowType::DISFLOW));
  impl->SetAsync(true);
  impl->SetStitchInterval(interval);
  return impl;
}

TEST(StitcherAsyncTest, FlowsLeftOverWhenCalmtrackTurnsOffShowTheStaticMap) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  const auto impl = AsyncStitcher(2);
  impl->SetStabilizer(std::make_shared<FakeStabilizer>());
  impl->SetDynamicVertex(true);
  StitchResult result;
  // Frames 0, 2 and 4 go to the worker, each with a calmtrack map: flows come back.
  for (int f = 0; f < 5; ++f) {
    ASSERT_TRUE(impl->Process(FrameOf(lenses, false, f, AV_PIX_FMT_NV12), TimeOf(f), &result));
  }
  impl->WaitUntilWorkerIdle();
  // Frame 5 stays on this thread, whose newest result holds flows for a system now gone.
  impl->SetDynamicVertex(false);
  ASSERT_TRUE(impl->Process(FrameOf(lenses, false, 5, AV_PIX_FMT_NV12), TimeOf(5), &result));
  EXPECT_FALSE(impl->HasCalmtrackSystem());
  StitchResult staticResult;
  ASSERT_TRUE(impl->GetStaticDewarpCalmtrackMap(&staticResult));
  ASSERT_EQ(result.uvLookupMap->Size(), staticResult.uvLookupMap->Size());
  EXPECT_EQ(std::memcmp(result.uvLookupMap->Data(), staticResult.uvLookupMap->Data(),
                        result.uvLookupMap->Size()),
            0);
  EXPECT_GE(scene.Score(result), 30.0);
}

TEST(StitcherAsyncTest, WorkerSurvivesChangesAndMapRequestsOnTheRenderThread) {
  SphereScene scene;
  const std::vector<cv::Mat> large = scene.Render();
  std::vector<cv::Mat> small(2);
  for (int i = 0; i < 2; ++i) cv::resize(large[i], small[i], cv::Size(320, 320));
  const auto impl = AsyncStitcher(0);
  const auto stabilizer = std::make_shared<FakeStabilizer>();
  StitchResult result;
  int stitched = 0;
  for (int f = 0; f < 24; ++f) {
    if (f % 6 == 1) impl->SetStabilizer(f % 12 == 1 ? stabilizer : nullptr);
    if (f % 4 == 2) impl->SetDynamicVertex(!impl->GetDynamicVertex());
    if (f % 5 == 3) stabilizer->stabType = stabilizer->stabType == kStabOff ? kStill : kStabOff;
    const std::vector<cv::Mat>& lenses = (f / 8) % 2 == 0 ? large : small;
    const auto frame = FrameOf(lenses, false, f, AV_PIX_FMT_NV12);
    // A render object that wants maps before the frame's Process prepares the stitcher first.
    impl->InitFromFrame(frame);
    stitched += impl->Process(frame, TimeOf(f), &result);
    impl->GetColorAdjustMap(64, 32);
    impl->GetFisheyeAlphaMap(64, 32, 0.1f * (f % 3));
    StitchResult staticResult;
    EXPECT_TRUE(impl->GetStaticDewarpCalmtrackMap(&staticResult));
    cv::Mat left, right;
    impl->GetLastMaps(left, right);
    impl->SetFlowEstimator(impl->GetFlowEstimator());
  }
  EXPECT_GE(stitched, 20);
  // A still scene: the newest maps are as good as the synchronous ones.
  for (int f = 24; f < 30; ++f) {
    ASSERT_TRUE(impl->Process(FrameOf(large, false, f, AV_PIX_FMT_NV12), TimeOf(f), &result));
  }
  EXPECT_GE(scene.Score(result), 30.0);
}

TEST(StitcherAsyncTest, WorkerRebuildsTheBlenderWhileTheRenderThreadAsksForMaps) {
  SphereScene scene;
  const std::vector<cv::Mat> large = scene.Render();
  std::vector<cv::Mat> small(2);
  for (int i = 0; i < 2; ++i) cv::resize(large[i], small[i], cv::Size(320, 320));
  const auto impl = AsyncStitcher(0);
  StitchResult result;
  int stitched = 0;
  const auto sizeOf = [&](int f) -> const std::vector<cv::Mat>& {
    return (f / 2) % 2 == 0 ? large : small;
  };
  // Every new frame size reaches the blender on the worker, which builds it afresh, and on odd
  // frames the render thread prepares the next size while the worker still stitches this one.
  for (int f = 0; f < 16; ++f) {
    stitched += impl->Process(FrameOf(sizeOf(f), false, f, AV_PIX_FMT_NV12), TimeOf(f), &result);
    if (f % 4 == 3) impl->InitFromFrame(FrameOf(sizeOf(f + 1), false, f + 1, AV_PIX_FMT_NV12));
    impl->GetFisheyeAlphaMap(64, 32, 0.1f * (f % 3));
    impl->GetColorAdjustMap(64, 32);
    StitchResult staticResult;
    EXPECT_TRUE(impl->GetStaticDewarpCalmtrackMap(&staticResult));
  }
  EXPECT_GE(stitched, 12);
}

}  // namespace
}  // namespace qelrender
