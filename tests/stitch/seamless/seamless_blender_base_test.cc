/*
 * Pins down what the shared blender base does by itself: how its setters turn into a working belt
 * size, a longitude range and per-lens lists, and how operations it does not implement fail. A
 * small subclass makes the base constructible and exposes its fields. Settings are applied to a
 * blender and then read back through a getter or a field; no picture is blended. Some settings
 * depend on call order, above all belt size and speed.
 */
#include "stitch/seamless/seamless_blender_base.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

// The base with its two pure operations filled in and its fields in view.
class Blender : public SeamlessBlenderBase {
 public:
  void setRotation(cv::InputArray) override {}
  hqc::Status init(const std::string&) override { return {}; }

  using SeamlessBlenderBase::beltHeight;
  using SeamlessBlenderBase::beltWidth;
  using SeamlessBlenderBase::blendRatio;
  using SeamlessBlenderBase::colorAdjustEnable;
  using SeamlessBlenderBase::flowMaskWidth;
  using SeamlessBlenderBase::fullBeltWidth;
  using SeamlessBlenderBase::inputHeights;
  using SeamlessBlenderBase::inputWidths;
  using SeamlessBlenderBase::lensCount;
  using SeamlessBlenderBase::lensFovs;
  using SeamlessBlenderBase::lensTypes;
  using SeamlessBlenderBase::longitudeMax;
  using SeamlessBlenderBase::longitudeMin;
  using SeamlessBlenderBase::offsetImageWidths;
  using SeamlessBlenderBase::speed;
};

TEST(SeamlessBlenderBase, WorkingBeltFollowsSpeedBlendAngleAndLevels) {
  // Speeds 0, 1 and 2 give a third, a half and the whole of the 180 x 3240 belt. A wider angle
  // stretches only the width, 180 to 252, and the speed then divides that: 252 / 3 = 84. A new
  // belt size shows only once a speed is set after it, so 90 x 900 followed by speed 1 gives 45 x
  // 450.
  const struct {
    const char* setting;
    void (*apply)(Blender&);
    int width, height;
  } cases[] = {
      {"speed 0", [](Blender& b) { b.setSpeed(0); }, 60, 1080},
      {"speed 1", [](Blender& b) { b.setSpeed(1); }, 90, 1620},
      {"speed 2", [](Blender& b) { b.setSpeed(2); }, 180, 3240},
      {"angle 24 at speed 2",
       [](Blender& b) {
         b.setSpeed(2);
         b.setBlendAngle(24);
       },
       252, 3240},
      {"angle 24 at speed 0",
       [](Blender& b) {
         b.setSpeed(0);
         b.setBlendAngle(24);
       },
       84, 1080},
      {"two levels at speed 2",
       [](Blender& b) {
         b.setSpeed(2);
         b.setTwoLevelBeltFlag(true);
       },
       60, 1080},
      {"belt size waits for the speed",
       [](Blender& b) {
         b.setSpeed(2);
         b.setBeltSize(90, 900);
       },
       180, 3240},
      {"belt size, then speed 1",
       [](Blender& b) {
         b.setBeltSize(90, 900);
         b.setSpeed(1);
       },
       45, 450},
      {"belt geometry", [](Blender& b) { b.setBeltGeometry(10, 100, 3); }, 30, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // A new blender for each case keeps one setting from leaking into the next.
    Blender blender;
    c.apply(blender);
    int width = 0, height = 0;
    blender.getBeltSize(width, height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
  Blender two_level;
  two_level.setSpeed(2);
  two_level.setTwoLevelBeltFlag(true);
  // Two levels shrink the working belt to the size of speed 0, yet the stored speed must stay as
  // it was set.
  EXPECT_EQ(two_level.speed, 2);
}

TEST(SeamlessBlenderBase, LongitudeRangeSettings) {
  // Apart from the belt geometry case, the range stays 400 degrees wide and only slides: by -90
  // when the angle is optimised, by -180 when shifted. Range mode 1 matches the shifted range and
  // mode 2 the default one.
  const struct {
    const char* setting;
    void (*apply)(Blender&);
    float min, max;
  } cases[] = {
      {"default", [](Blender&) {}, -200, 200},
      {"angle optimised", [](Blender& b) { b.setBlenderAngleOptimize(true); }, -290, 110},
      {"not optimised", [](Blender& b) { b.setBlenderAngleOptimize(false); }, -200, 200},
      {"shifted", [](Blender& b) { b.setShiftedRange(true); }, -380, 20},
      {"range mode 1", [](Blender& b) { b.setRangeMode(1); }, -380, 20},
      {"range mode 2", [](Blender& b) { b.setRangeMode(2); }, -200, 200},
      {"geometry 20, 360, 9", [](Blender& b) { b.setBeltGeometry(20, 360, 9); }, -180, 180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Blender blender;
    c.apply(blender);
    EXPECT_EQ(blender.longitudeMin, c.min);
    EXPECT_EQ(blender.longitudeMax, c.max);
  }
  Blender geometry;
  geometry.setBeltGeometry(20, 360, 9);
  // The third argument multiplies the first two: 20 * 9 = 180 and 360 * 9 = 3240.
  EXPECT_EQ(geometry.beltWidth, 180);
  EXPECT_EQ(geometry.beltHeight, 3240);
}

TEST(SeamlessBlenderBase, PlainSettersClampAndFilter) {
  Blender blender;
  blender.setBlendRatio(-0.5f);
  EXPECT_EQ(blender.blendRatio, 0.0f);
  blender.setBlendRatio(3.0f);
  EXPECT_EQ(blender.blendRatio, 1.0f);
  blender.setBlendRatio(0.25f);
  EXPECT_EQ(blender.blendRatio, 0.25f);

  // One blender goes through all four types, so the flag must follow the current type and not keep
  // the value of an earlier one. Asking for colour adjustment on another type leaves it off.
  for (const int type : {BGR_CPU, RAW_CPU, NV12_CPU, VULKAN}) {
    SCOPED_TRACE(type);
    blender.setBlenderType(type);
    blender.setColorAdjustEnable(true);
    EXPECT_EQ(blender.colorAdjustEnable, type == BGR_CPU || type == RAW_CPU);
  }

  // A width of zero selects 20; a positive width is taken as given.
  blender.setFlowMaskOption(true, 0);
  EXPECT_EQ(blender.flowMaskWidth, 20.0f);
  blender.setFlowMaskOption(true, 12);
  EXPECT_EQ(blender.flowMaskWidth, 12.0f);

  blender.setInputSize(1920, 1920);
  // One size is given, but it is stored once per lens, for two lenses.
  EXPECT_EQ(blender.lensCount, 2);
  EXPECT_EQ(blender.inputWidths, std::vector<int>({1920, 1920}));
  EXPECT_EQ(blender.inputHeights, std::vector<int>({1920, 1920}));

  // Reading the index also resets it to -1, so the order of these two calls matters: only the
  // first one sees 0.
  EXPECT_EQ(blender.fetchAndResetIndex(), 0);
  EXPECT_EQ(blender.fetchAndResetIndex(), -1);
}

TEST(SeamlessBlenderBase, OffsetFillsThePerLensLists) {
  Blender blender;
  EXPECT_EQ(blender.setOffset(support::kPairOffsetV1), 0);
  EXPECT_EQ(blender.lensCount, 2);
  EXPECT_EQ(blender.lensTypes, std::vector<int>({41, 41}));
  // A fatal check, because the next line indexes the list.
  ASSERT_EQ(blender.lensFovs.size(), 2u);
  EXPECT_FLOAT_EQ(blender.lensFovs[0], 200.0f);
  EXPECT_EQ(blender.offsetImageWidths, std::vector<int>({6080, 6080}));
}

TEST(SeamlessBlenderBase, UnsupportedOperationsLogAndFail) {
  Blender blender;
  support::LogCapture log;
  // The 7s show that a refused getter leaves its argument alone instead of clearing or
  // reallocating it.
  cv::Mat untouched(2, 2, CV_32F, cv::Scalar(7));
  blender.getLeftAlpha(untouched);
  EXPECT_TRUE(
      log.Contains("not supported function:tvq::stitcher::SeamlessBlenderBase::getLeftAlpha"));
  EXPECT_EQ(untouched.at<float>(1, 1), 7.0f);

  const hqc::Status status = blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7);
  EXPECT_EQ(status.code, hqc::kUnsupported);
  EXPECT_EQ(status.domain, "hqc");
  EXPECT_TRUE(status.message.empty());

  // Every unimplemented blend, including the list forms, fails.
  cv::Mat in(4, 4, CV_8UC3), out;
  EXPECT_EQ(blender.blendImage(0, {}), -1);
  EXPECT_EQ(blender.blendFrame(0, {}), -1);
  EXPECT_EQ(blender.blendFrame(CudFrame{}, CudFrame{}), -1);
  EXPECT_EQ(blender.blendFrame(CudFrame{}, CudFrame{}, CudFrame{}), -1);
  EXPECT_EQ(blender.blendImage(in, out), -1);
  EXPECT_EQ(blender.blendFrame(in, in, out), -1);
  EXPECT_EQ(blender.setImage(in), -1);
  EXPECT_EQ(blender.setFrame(SharedMemoryFrames{}), -1);
  EXPECT_EQ(blender.setFlow(in, in, false), -1);
  EXPECT_EQ(blender.getAlphaIndex(), -1);
  // None of the refused calls above may allocate the output they were handed.
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log.Contains("not supported blendImage type"));
  EXPECT_TRUE(log.Contains("not supported blendFrame type"));
}

}  // namespace
}  // namespace tvq::stitcher
