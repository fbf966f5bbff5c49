#include "vision/isp/curve/tone_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <utility>

#include "fixtures.h"
#include "support/process.h"

namespace hqc::isp {
namespace {

// The published sRGB encoding and the BT.709 transfer, from numpy, at x = i / n.
std::vector<double> PublishedCurve(const std::string& formula, int n) {
  const cv::Mat values = isp_test::FromNumpy(
      "x = np.arange(rows, dtype=np.float64) / (rows - 1)\n"
      "sys.stdout.buffer.write((" +
          formula + ").astype(np.float64).tobytes())\n",
      n + 1, 1, CV_64FC1);
  return {values.begin<double>(), values.end<double>()};
}

TEST(ToneCurve, FloatTableFollowsPublishedSrgb) {
  constexpr int kCount = 4096;
  Curve<float> table;
  ASSERT_TRUE(BuildToneCurveLut(kCount, table, false).ok());
  ASSERT_EQ(table.size(), kCount + 1);
  const auto srgb =
      PublishedCurve("np.where(x <= 0.0031308, 12.92 * x, 1.055 * x ** (1 / 2.4) - 0.055)", kCount);
  double worst = 0;
  for (int i = 0; i <= kCount; ++i) worst = std::max(worst, std::fabs(table[i] - srgb[i]));
  EXPECT_LT(worst, 2e-5);
}

TEST(ToneCurve, EightBitTablesEndWhereTheyDo) {
  Curve<uint8_t> plain, s_curve;
  ASSERT_TRUE(BuildToneCurveLut(255, plain, false).ok());
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(plain[1], 12);
  EXPECT_EQ(plain[255], 254);  // 1.055 − 0.055 lies just below 1 and is truncated.
  ASSERT_TRUE(BuildToneCurveLut(1000, s_curve, true).ok());
  EXPECT_EQ(s_curve[0], 0);
  EXPECT_EQ(s_curve[1000], 255);
  EXPECT_EQ(BuildToneCurveLut(0, plain, false).code, kInvalidParam);
  // count + 1 entries would not be an int: refused, not an empty table reported as built.
  EXPECT_EQ(BuildToneCurveLut(std::numeric_limits<int>::max(), plain, false).code, kInvalidParam);
  Curve<uint16_t> inverse;
  EXPECT_EQ(BuildInverseRec709Lut(std::numeric_limits<int>::max(), inverse).code, kInvalidParam);
}

TEST(ToneCurve, Rec709TablesFollowTheFormula) {
  constexpr int kCount = 1000;
  Curve<uint16_t> forward, inverse;
  Curve<float> exact;
  ASSERT_TRUE(BuildRec709Lut(kCount, forward).ok());
  ASSERT_TRUE(BuildInverseRec709Lut(kCount, inverse).ok());
  ASSERT_TRUE(BuildRec709Lut(kCount, exact).ok());
  const auto encode =
      PublishedCurve("65535 * np.where(x < 0.018, 4.5 * x, 1.099 * x ** 0.45 - 0.099)", kCount);
  const auto decode = PublishedCurve(
      "65535 * np.where(x < 0.081, x / 4.5, ((x + 0.099) / 1.099) ** (1 / 0.45))", kCount);
  for (int i = 0; i <= kCount; ++i) {
    ASSERT_NEAR(forward[i], std::min(encode[i], 65535.0), 1) << i;
    ASSERT_NEAR(inverse[i], decode[i], 1) << i;
  }
  EXPECT_FLOAT_EQ(exact[10], 0.045F);
  EXPECT_NEAR(exact[18], 0.0812, 1e-4);  // x = 0.018 takes the power branch.
  EXPECT_EQ(inverse[81], 1176);
}

TEST(UseCurve, MapsThroughTheTableOnAView) {
  Curve<uint8_t> table;
  ASSERT_TRUE(BuildToneCurveLut(255, table, false).ok());
  cv::Mat parent(6, 9, CV_16UC3);
  cv::randu(parent, 0, 600);
  const cv::Mat view = parent(cv::Rect(1, 1, 7, 4));
  cv::Mat out;
  ASSERT_TRUE(UseCurve(view, out, CV_8UC3, table).ok());
  ASSERT_EQ(out.type(), CV_8UC3);
  for (int y = 0; y < view.rows; ++y) {
    for (int x = 0; x < view.cols * 3; ++x) {
      ASSERT_EQ(out.ptr<uint8_t>(y)[x], table[std::min<int>(view.ptr<uint16_t>(y)[x], 255)]);
    }
  }
  EXPECT_EQ(UseCurve(view, out, CV_16UC3, table).code, kInvalidParam);
  EXPECT_EQ(out.type(), CV_16UC3);  // Allocated before the check.
  EXPECT_EQ(UseCurve(cv::Mat(2, 2, CV_8UC1), out, CV_8UC1, table).code, kInvalidParam);
  EXPECT_EQ(UseCurve(view, out, CV_8UC1, table).code, kInvalidParam);
}

TEST(UseCurve, ACurveMovedFromIsEmptyAndRefused) {
  // Its array went with the move, so it must not claim entries that a look-up would read.
  Curve<uint8_t> table;
  ASSERT_TRUE(BuildToneCurveLut(255, table, true).ok());
  Curve<uint8_t> kept = std::move(table);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.size(), 0);
  EXPECT_EQ(table.max_index(), 0);
  ASSERT_EQ(kept.size(), 256);
  const cv::Mat image(2, 3, CV_16UC1, cv::Scalar(300));
  cv::Mat out;
  EXPECT_EQ(UseCurve(image, out, CV_8UC1, table).code, kInvalidParam);
  ASSERT_TRUE(UseCurve(image, out, CV_8UC1, kept).ok());
  EXPECT_EQ(out.at<uint8_t>(1, 2), kept[300]);
  table = std::move(kept);
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(table.size(), 256);
}

TEST(UseCurve, TableKeepsZerosAfterItsLastEntry) {
  // The look-up reads up to three bytes past the entry it keeps, which only a read here can show
  // to the address checks: a gather is invisible to them.
  Curve<uint8_t> table;
  for (const int count : {1, 255, 65535}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(BuildToneCurveLut(count, table, true).ok());
    ASSERT_EQ(table.size(), count + 1);
    ASSERT_EQ(table.max_index(), count);
    EXPECT_EQ(table[count + 1], 255);
    for (int k = 0; k < Curve<uint8_t>::kSpareEntries; ++k)
      EXPECT_EQ(table.data()[count + 1 + k], 0);
  }
}

TEST(BezierPoint, FollowsTheCubicOfItsControlPoints) {
  const float points[8] = {0, 0, 0.2F, 0.6F, 0.7F, 0.1F, 1, 1};
  for (const float t : {0.0F, 0.3F, 0.5F, 1.0F}) {
    const float u = 1 - t;
    const cv::Point2f p = BezierPoint(points, t);
    EXPECT_NEAR(p.x, 3 * u * u * t * 0.2F + 3 * u * t * t * 0.7F + t * t * t, 1e-6);
    EXPECT_NEAR(p.y, 3 * u * u * t * 0.6F + 3 * u * t * t * 0.1F + t * t * t, 1e-6);
  }
}

TEST(BuildGainAndContrastCurves, NeutralParametersGiveTheIdentity) {
  Curve<uint32_t> histogram;
  histogram.Reset(256);
  for (int i = 0; i < 256; ++i) histogram[i] = 10;
  Curve<float> gain, contrast;
  ASSERT_TRUE(BuildGainAndContrastCurves(histogram, 1000, gain, contrast, 0, 0, 0).ok());
  ASSERT_EQ(gain.size(), 1001);
  for (int i = 0; i <= 1000; ++i) {
    ASSERT_FLOAT_EQ(gain[i], 1);
    ASSERT_NEAR(contrast[i], i / 1000.0, 1e-6);
  }
  ASSERT_TRUE(BuildGainAndContrastCurves(histogram, 1000, gain, contrast, 1, 0, 0).ok());
  EXPECT_FLOAT_EQ(gain[500], 2);
  // A strength bends the gain logarithmically and brings the top level back onto itself.
  ASSERT_TRUE(BuildGainAndContrastCurves(histogram, 1000, gain, contrast, 1, 1, 0).ok());
  EXPECT_FLOAT_EQ(gain[0], 2);
  EXPECT_NEAR(gain[1000], 1, 1e-6);
  // A positive contrast darkens below the mean and brightens above it.
  ASSERT_TRUE(BuildGainAndContrastCurves(histogram, 1000, gain, contrast, 0, 0, 0.5F).ok());
  EXPECT_LT(contrast[50], 0.05F);
  EXPECT_GT(contrast[800], 0.8F);
  EXPECT_FLOAT_EQ(contrast[0], 0);
  EXPECT_FLOAT_EQ(contrast[1000], 1);
}

// The top level is checked as a float: NaN and values past INT_MAX were converted to int
// unchecked, and a huge one asked gigabytes (an uncaught bad_alloc).
TEST(BuildGainAndContrastCurves, RefusesATopLevelOutsideItsRange) {
  Curve<uint32_t> histogram;
  histogram.Reset(256);
  for (int i = 0; i < 256; ++i) histogram[i] = 10;
  const float inf = std::numeric_limits<float>::infinity();
  for (const float top :
       {std::numeric_limits<float>::quiet_NaN(), -inf, 0.5F, 16777218.0F, 2e9F, 3e9F, inf}) {
    SCOPED_TRACE(top);
    Curve<float> gain, contrast;
    gain.Reset(5);
    gain[2] = 7;
    EXPECT_EQ(BuildGainAndContrastCurves(histogram, top, gain, contrast, 1, 1, 0.5F).code,
              kInvalidParam);
    EXPECT_EQ(gain.size(), 5);
    EXPECT_EQ(gain[2], 7);
    EXPECT_TRUE(contrast.empty());
  }
  Curve<float> gain, contrast;
  ASSERT_TRUE(BuildGainAndContrastCurves(histogram, 65535.5F, gain, contrast, 1, 1, 0.5F).ok());
  EXPECT_EQ(gain.size(), 65536);
}

// The mean that bends the contrast curve reads each bin at its gained level; a level past the
// table takes its last entry, so an infinite gain gives the curve of a histogram at the top.
TEST(BuildGainAndContrastCurves, LevelsPastTheTableTakeItsLastEntry) {
  Curve<uint32_t> spread, top;
  spread.Reset(256);
  top.Reset(256);
  spread[100] = 10;
  spread[255] = 10;
  top[255] = 20;
  Curve<float> gain, contrast, top_gain, top_contrast;
  // 2^200 is infinite as a float.
  ASSERT_TRUE(BuildGainAndContrastCurves(spread, 1000, gain, contrast, 200, 0, 0.5F).ok());
  ASSERT_TRUE(std::isinf(gain[392]));
  ASSERT_TRUE(BuildGainAndContrastCurves(top, 1000, top_gain, top_contrast, 0, 0, 0.5F).ok());
  for (int i = 0; i <= 1000; ++i) ASSERT_EQ(contrast[i], top_contrast[i]) << i;
}

}  // namespace
}  // namespace hqc::isp
