#include "stitch/facade/seamless_blender.h"

#include <gtest/gtest.h>

#include "support/cuda.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

TEST(SeamlessBlenderFacade, RefusedTypesLeaveAnEmptyFacade) {
  for (const int type : {2, 6, 14, 17, 19, 21, -1}) {
    SCOPED_TRACE(type);
    support::LogCapture log;
    SeamlessBlender blender(type, 0);
    EXPECT_TRUE(log.Contains("hqc: not support blender type"));
    EXPECT_FALSE(blender.hasImplementation());
    cv::Mat image(8, 8, CV_8UC1), out;
    EXPECT_EQ(blender.init(support::kPairOffsetV1).code, hqc::kUnsupported);
    EXPECT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code,
              hqc::kUnsupported);
    EXPECT_EQ(blender.setImage(image), -1);
    EXPECT_EQ(blender.blendImage(image, out), -1);
    EXPECT_EQ(blender.getAlphaIndex(), -1);
    EXPECT_EQ(blender.fetchAndResetIndex(), -1);
    int width = 7, height = 9;
    blender.getBeltSize(width, height);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 9);
    blender.getLeftAlpha(out);
    EXPECT_TRUE(out.empty());
  }
}

TEST(SeamlessBlenderFacade, CreatesTheBlenderOfTheTypeWithItsLayout) {
  for (const int type : {BGR_CPU, NV12_CPU, YUV420P_CPU, RAW_CPU}) {
    SCOPED_TRACE(type);
    // The create parameter turns the lenses by a quarter turn, a quarter of the sphere's columns.
    cv::Mat plain_map, shifted_map;
    for (const int create : {0, 1}) {
      SeamlessBlender blender(type, create);
      ASSERT_TRUE(blender.hasImplementation());
      EXPECT_EQ(blender.getCreateParam(), create);
      blender.setSpeed(0);
      ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
      cv::Mat left, right;
      blender.getSphere2LineMap(left, right);
      (create == 0 ? plain_map : shifted_map) = left.clone();
    }
    const cv::Vec2f a = plain_map.at<cv::Vec2f>(540, 30);
    const cv::Vec2f b = shifted_map.at<cv::Vec2f>(540, 30);
    EXPECT_NEAR(std::fmod(b[0] - a[0] + 800, 800), 200, 0.5);
    EXPECT_NEAR(b[1], a[1], 1e-3);
  }
}

TEST(SeamlessBlenderFacade, BeltSettingsReachTheImplementation) {
  SeamlessBlender blender(BGR_CPU, 0);
  int width = 0, height = 0;
  blender.setBlendAngle(24);
  blender.getBeltSize(width, height);
  EXPECT_EQ(width, 84);
  blender.setBeltGeometry(20, 360, 9);
  blender.getBeltSize(width, height);
  EXPECT_EQ(width, 180);
  EXPECT_EQ(height, 3240);
  EXPECT_EQ(blender.getMapSize(), cv::Size(800, 400));
}

TEST(SeamlessBlenderFacade, ProbesTellTheTruth) {
  {
    support::LogCapture log;
    EXPECT_FALSE(SeamlessBlender::isOpenclAvailable());
    EXPECT_FALSE(SeamlessBlender::isOpenclAvailable());
    const std::string text = log.text();
    const std::string line = "not define __USE_OPENCL__";
    EXPECT_NE(text.find(line), text.rfind(line));
  }
  hostcuda::SetDevices({});
  {
    support::LogCapture log;
    EXPECT_FALSE(SeamlessBlender::isCudaAvailable());
    EXPECT_EQ(log.text(), "");
  }
  support::UseCudaDevice();
  EXPECT_TRUE(SeamlessBlender::isCudaAvailable());
  hostcuda::SetDevices({});
}

}  // namespace
}  // namespace tvq::stitcher
