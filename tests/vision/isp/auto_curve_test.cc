#include "vision/isp/curve/auto_curve.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "support/log_capture.h"
#include "vision/isp/curve/histogram.h"

namespace hqc::isp {
namespace {

TEST(TargetLumaForEv, InterpolatesItsTable) {
  const struct {
    float ev, luma;
  } cases[] = {{-20, 0.00025F}, {-6, 0.1875F}, {0, 0.375F}, {10, 0.5F}, {5, 0.5F}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(TargetLumaForEv(c.ev, 0.25F), c.luma) << c.ev;
}

// The histogram of a textured scene of 16-bit values, scaled by `brightness`.
Curve<uint32_t> SceneHistogram(double brightness) {
  cv::Mat image(300, 400, CV_16UC1);
  cv::RNG rng(12);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const double v = (1000 + 6000 * (0.5 + 0.5 * std::sin(x / 17.0) * std::cos(y / 23.0)) +
                        rng.uniform(0.0, 500.0)) *
                       brightness;
      image.at<uint16_t>(y, x) = static_cast<uint16_t>(v);
    }
  }
  Curve<uint32_t> histogram;
  EXPECT_TRUE(MakeHistogram(image, uint16_t{65535}, histogram, 1).ok());
  return histogram;
}

TEST(AutoCurveParams, ATwiceBrighterSceneNeedsOneEvLess) {
  float ev = 0, strength = 0, contrast = 0, white = 0;
  ASSERT_TRUE(
      AutoCurveParams(SceneHistogram(1), 0, 65535, 0.1F, 0, &ev, &strength, &contrast, &white)
          .ok());
  float brighter_ev = 0;
  ASSERT_TRUE(AutoCurveParams(SceneHistogram(2), 0, 65535, 0.1F, 0, &brighter_ev, &strength,
                              &contrast, &white)
                  .ok());
  EXPECT_NEAR(brighter_ev, ev - 1, 0.1);
  EXPECT_GT(ev, 0);
  float biased = 0;
  ASSERT_TRUE(AutoCurveParams(SceneHistogram(1), 0, 65535, 0.1F, 0.5F, &biased, &strength,
                              &contrast, &white)
                  .ok());
  EXPECT_FLOAT_EQ(biased, ev + 0.5F);
  EXPECT_GT(white, 0);
  EXPECT_LE(white, 1);
}

TEST(AutoCurveParams, BlackWhiteAndFlatHistogramsFail) {
  Curve<uint32_t> histogram;
  histogram.Reset(4096);
  const struct {
    const char* name;
    int bin;
    const char* line;
  } cases[] = {
      {"all zero", -1, "probably a black or white image"},
      {"all in bin 0", 0, "probably a black image"},
      {"all in one bin", 700, "probably a black or white image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    histogram.Reset(4096);
    if (c.bin >= 0) histogram[c.bin] = 1000;
    support::LogCapture log;
    float ev = 5, strength = 5, contrast = 5, white = 5;
    EXPECT_EQ(AutoCurveParams(histogram, 1, 4095, 1, 0, &ev, &strength, &contrast, &white).code,
              kInvalidParam);
    EXPECT_TRUE(log.Contains(c.line));
    EXPECT_EQ(ev, 0);
    EXPECT_EQ(strength, 0);
    EXPECT_EQ(contrast, 0);
    EXPECT_EQ(white, 1);
  }
}

TEST(AutoLocalToneMappingParams, SpreadsTheEvByMode) {
  RawParams params;
  params.baseEv = 0;
  const Curve<uint32_t> histogram = SceneHistogram(1);
  float auto_ev = 0, strength = 0, contrast = 0, white = 0;
  ASSERT_TRUE(
      AutoCurveParams(histogram, 0, 65535, 0.02F, 0, &auto_ev, &strength, &contrast, &white).ok());
  float evs[3], strengths[3], contrasts[3];
  int mode = 1;
  ASSERT_TRUE(
      AutoLocalToneMappingParams(params, histogram, 65535, evs, strengths, contrasts, &mode).ok());
  const float y = std::clamp(auto_ev, -1.0F, 1.0F);
  EXPECT_FLOAT_EQ(evs[0], y - 4);
  EXPECT_FLOAT_EQ(evs[1], y);
  EXPECT_FLOAT_EQ(evs[2], y + 4);
  EXPECT_EQ(contrasts[0], contrasts[1]);

  params.baseEv = 1.5F;
  mode = 3;
  ASSERT_TRUE(
      AutoLocalToneMappingParams(params, histogram, 65535, evs, strengths, contrasts, &mode).ok());
  EXPECT_FLOAT_EQ(evs[0], 1.5F);
  EXPECT_FLOAT_EQ(evs[1], auto_ev);
  EXPECT_FLOAT_EQ(evs[2], 1.5F);

  Curve<uint32_t> black;
  black.Reset(4096);
  black[0] = 100;
  mode = 0;
  ASSERT_TRUE(
      AutoLocalToneMappingParams(params, black, 65535, evs, strengths, contrasts, &mode).ok());
  EXPECT_EQ(mode, 3);
  EXPECT_FLOAT_EQ(evs[0], 1.5F);
  EXPECT_FLOAT_EQ(evs[1], 0);
  EXPECT_FLOAT_EQ(evs[2], 1.5F);
  EXPECT_EQ(contrasts[0], 0);
}

}  // namespace
}  // namespace hqc::isp
