#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "render/stitcher/dynamic_stitcher.h"
#include "render/stitcher/stitcher_impl.h"
#include "sphere_scene.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using testing::FrameOf;
using testing::kSphereOffset;
using testing::SphereScene;

constexpr int kMapWidth = 256;
constexpr int kMapHeight = 128;
constexpr double kBlendAngle = 0.10472;  // 6 degrees

tvq::ClipTime TimeOf(int frameNumber) {
  tvq::ClipTime time(0, frameNumber * 1000.0 / 30);
  time.clipSrcTime = time.segmentSrcTime;
  return time;
}

float MaxDifference(const cv::Mat& a, const cv::Mat& b) {
  return static_cast<float>(cv::norm(a, b, cv::NORM_INF));
}

TEST(StitcherProcessTest, TemplateMapsRebuildTheSphereFromOneOrTwoTextures) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  cv::Mat maps[2][2];
  for (const bool twoTextures : {false, true}) {
    SCOPED_TRACE(twoTextures);
    DynamicStitcher stitcher(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
    stitcher.SetDynamicStitchType(static_cast<int>(DynamicStitchType::TEMPLATE));
    StitchResult result;
    ASSERT_TRUE(
        stitcher.Process(FrameOf(lenses, twoTextures, 0, AV_PIX_FMT_YUV420P), TimeOf(0), &result));
    ASSERT_NE(result.uvLookupMap, nullptr);
    EXPECT_EQ(result.uvLookupMap->GetWidth(), static_cast<uint32_t>(kMapWidth));
    EXPECT_EQ(result.uvLookupMap->GetHeight(), static_cast<uint32_t>(kMapHeight));
    EXPECT_GE(scene.Score(result), 30.0);
    SplitUVMap(*result.uvLookupMap, false, maps[twoTextures][0], maps[twoTextures][1]);
  }
  EXPECT_LT(MaxDifference(maps[0][0], maps[1][0]), 1e-3f);
  EXPECT_LT(MaxDifference(maps[0][1], maps[1][1]), 1e-3f);
}

}  // namespace
}  // namespace qelrender
