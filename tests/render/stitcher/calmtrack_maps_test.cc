// The stitcher's calmtrack maps: how the readout sweep reaches them, and lenses with an IMU each.
#include <gtest/gtest.h>

#include <cmath>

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
using testing::kMapHeight;
using testing::kMapWidth;
using testing::kSphereOffset;
using testing::kTemplate;
using testing::SphereScene;
using testing::TimeOf;

// The first lens of the pair alone.
std::string OneLensOffset() {
  const std::string pair = kSphereOffset;
  size_t at = 0;
  for (int field = 0; field < 17; ++field) at = pair.find('_', at) + 1;
  return "1_" + pair.substr(2, at - 3) + pair.substr(pair.rfind('_'));
}

TEST(CalmtrackMapsTest, OneLensDropsTheSweepOutsideTheTrack) {
  // A camera turning fast enough that a 30 ms readout moves the map by pixels.
  const auto stabilizer = std::make_shared<FakeStabilizer>(120);
  const auto mapOf = [&](const std::string& offset, double sweepMs, bool outOfBoundary) {
    stabilizer->sweepMs = sweepMs;
    stabilizer->outOfBoundary = outOfBoundary;
    StitcherImpl impl(offset, kMapWidth, kMapHeight, kBlendAngle, 0);
    impl.SetStabilizer(stabilizer);
    impl.SetDynamicVertex(true);
    impl.SureInitCalmtrack(960, 480);
    EXPECT_TRUE(impl.HasCalmtrackSystem());
    EXPECT_TRUE(impl.CalCalmtrackMap(TimeOf(30), nullptr).has_value());
    return impl.GetCalmtrackMap().clone();
  };
  const std::string one = OneLensOffset();
  ASSERT_EQ(StitcherImpl(one, kMapWidth, kMapHeight, kBlendAngle, 0).GetLensCount(), 1);
  const struct {
    const char* what;
    std::string offset;
    bool outOfBoundary;
    bool swept;  // the map is the one of a 30 ms sweep, else of none
  } cases[] = {
      {"one lens inside the track", one, false, true},
      {"one lens outside the track", one, true, false},
      {"two lenses outside the track", kSphereOffset, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat got = mapOf(c.offset, 30, c.outOfBoundary);
    const cv::Mat swept = mapOf(c.offset, 30, false);
    const cv::Mat still = mapOf(c.offset, 0, false);
    ASSERT_EQ(got.rows, kMapHeight * (c.offset == one ? 1 : 2));
    ASSERT_GT(cv::norm(swept, still, cv::NORM_INF), 1e-3);
    EXPECT_EQ(cv::norm(got, c.swept ? swept : still, cv::NORM_INF), 0.0);
  }
}

TEST(CalmtrackMapsTest, LensesWithAnImuEachFollowTheFirstAlignedOnce) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  // The second IMU sits 10 degrees off the first; aligned, both tracks agree.
  const Eigen::Quaterniond mount(Eigen::AngleAxisd(10 * M_PI / 180, Eigen::Vector3d::UnitX()));
  double psnr[2] = {};
  for (const bool alignedBefore : {false, true}) {
    SCOPED_TRACE(alignedBefore);
    const auto stabilizer = std::make_shared<FakeStabilizer>();
    stabilizer->AddSecondImu(mount);
    stabilizer->aligned = alignedBefore;
    StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
    impl.SetDynamicStitchType(kTemplate);
    impl.SetStabilizer(stabilizer);
    impl.SetDynamicVertex(true);
    support::LogCapture log;
    StitchResult result;
    ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 1, AV_PIX_FMT_YUV420P), TimeOf(1), &result));
    EXPECT_TRUE(log.Contains("calmtrack init with multi stabilizer")) << log.text();
    ASSERT_TRUE(result.calmtrackQuat.has_value());
    psnr[alignedBefore] = scene.Score(result);
    // A new frame size builds the system again, without aligning again.
    std::vector<cv::Mat> smaller(2);
    for (int i = 0; i < 2; ++i) cv::resize(lenses[i], smaller[i], cv::Size(320, 320));
    ASSERT_TRUE(impl.Process(FrameOf(smaller, false, 2, AV_PIX_FMT_YUV420P), TimeOf(2), &result));
    EXPECT_TRUE(log.Contains("calmtrack dst size changed")) << log.text();
    EXPECT_EQ(stabilizer->alignedCalls, alignedBefore ? 0 : 1);
  }
  // Aligned here, the map sees the scene as one IMU does; taken as aligned, lens 1 is 10 degrees
  // off.
  EXPECT_GE(psnr[0], 30.0);
  EXPECT_LT(psnr[1], psnr[0] - 10);
}

}  // namespace
}  // namespace qelrender
