#include "vision/isp/color/correction.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "fixtures.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace hqc::isp {
namespace {

TEST(HighlightRecovery, RebuildsClippedColoursAndKeepsTheRest) {
  const cv::Mat image =
      (cv::Mat_<cv::Vec3w>(2, 2) << cv::Vec3w(61000, 60000, 60000), cv::Vec3w(62000, 62000, 62000),
       cv::Vec3w(100, 65000, 200), cv::Vec3w(59000, 61000, 65000));
  cv::Mat out;
  ASSERT_TRUE(HighlightRecovery(image, out, 60000).ok());
  EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(60333, 60333, 60333));
  EXPECT_EQ(out.at<cv::Vec3w>(0, 1), cv::Vec3w(62000, 62000, 62000));
  EXPECT_EQ(out.at<cv::Vec3w>(1, 0), cv::Vec3w(100, 65000, 200));  // Green alone: copied.
  const cv::Vec3w mixed = out.at<cv::Vec3w>(1, 1);
  EXPECT_NEAR(mixed[0] + mixed[1] + mixed[2], 59000 + 61000 + 65000, 2);  // Brightness kept.
  EXPECT_LT(mixed[2] - mixed[0], 65000 - 59000);  // Colour moved toward the clipped one.

  cv::Mat in_place = image.clone();
  ASSERT_TRUE(HighlightRecovery(in_place, in_place, 60000).ok());
  EXPECT_EQ(cv::norm(in_place, out, cv::NORM_INF), 0);
  support::LogCapture log;
  cv::Mat odd(3, 2, CV_16UC3, cv::Scalar::all(1));
  ASSERT_TRUE(HighlightRecovery(odd, out, 60000).ok());
  EXPECT_TRUE(log.Contains("hqc: odd size"));
  EXPECT_EQ(HighlightRecovery(cv::Mat(2, 2, CV_16UC1), out, 6).code, kInvalidParam);
  EXPECT_EQ(color::HighlightRecoveryCPU(cv::Mat(2, 2, CV_8UC3), out, 6).code, kInvalidParam);
  cv::UMat umat(2, 2, CV_16UC3), umat_out;
  EXPECT_EQ(HighlightRecovery(umat, umat_out, 6).code, kUnsupported);
}

TEST(CaInfoFromLensType, TheDescriptorRuleGivesTheListedTables) {
  const struct {
    std::vector<int> lens_types;
    const CaInfo* table;
  } lists[] = {
      {{50, 81}, &kCaInfo4712x33},
      {{19, 24, 27, 29, 32, 33, 38, 39, 40, 41, 42, 43, 44, 51, 52, 53, 54, 55, 59},
       &kCaInfo4712x24},
      {{34, 68, 102}, &kCaInfo6200x39},
      {{35}, &kCaInfo13142x81},
      {{58, 63, 74, 75, 80}, &kCaInfo6400x40},
  };
  std::vector<const CaInfo*> expected(256, nullptr);
  for (const auto& list : lists) {
    for (const int lens_type : list.lens_types) expected[lens_type] = list.table;
  }
  for (int lens_type = 0; lens_type < 256; ++lens_type) {
    SCOPED_TRACE(lens_type);
    const CaInfo info = color::CaInfoFromLensType(lens_type);
    if (!expected[lens_type]) {
      EXPECT_TRUE(info.radius.empty());
      EXPECT_EQ(info.sensor_width, 0);
      continue;
    }
    EXPECT_EQ(info.sensor_width, expected[lens_type]->sensor_width);
    EXPECT_EQ(info.shift_blue, expected[lens_type]->shift_blue);
  }
}

TEST(CaShiftAt, InterpolatesAndHoldsTheLastEntry) {
  const auto [red, blue] = CaShiftAt(kCaInfo4712x24, 1.2);  // Exactly an inner radius.
  EXPECT_DOUBLE_EQ(red, 0.0001);
  EXPECT_DOUBLE_EQ(blue, 0.0007);
  EXPECT_EQ(CaShiftAt(kCaInfo4712x24, 9).second, 0.002);
}

DngImageParams Filled(std::string offset) {
  DngImageParams params;
  params.rawType = 1;
  params.iso = 100;
  params.exposureTime = 0.01F;
  params.fNumber = 2;
  params.offset = std::move(offset);
  return params;
}

TEST(RawChromaticAberrationFix, MovesRedAndBlueOnlyAndReadsOnlyTheInput) {
  // Two lenses of type 41, stacked: radial ripples per lens show even small resampling.
  const cv::Mat raw = isp_test::FromNumpy(
      "h = rows // 2\n"
      "y, x = np.mgrid[0:h, 0:cols]\n"
      "r = np.hypot(y - (h - 1) / 2, x - (cols - 1) / 2)\n"
      "lens = (30000 + 20000 * np.sin(r / 3)).astype(np.uint16)\n"
      "sys.stdout.buffer.write(np.vstack([lens, lens]).tobytes())\n",
      400, 300, CV_16UC1);
  cv::Mat out;
  ASSERT_TRUE(RawChromaticAberrationFix(raw, out, Filled(support::kPairOffsetV2)).ok());
  int moved_red = 0, moved_blue = 0;
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      const int k = 2 * (y % 2) + x % 2;
      const bool changed = out.at<uint16_t>(y, x) != raw.at<uint16_t>(y, x);
      if (k == 1 || k == 2) {
        ASSERT_FALSE(changed) << y << ", " << x;  // Green is copied.
      }
      moved_red += k == 0 && changed;
      moved_blue += k == 3 && changed;
    }
  }
  EXPECT_GT(moved_red, 100);
  EXPECT_GT(moved_blue, moved_red);  // Blue shifts further with this table.
  // Both lenses use the same centre offsets within their halves.
  EXPECT_EQ(cv::norm(out.rowRange(0, 200), out.rowRange(200, 400), cv::NORM_INF), 0);
  cv::Mat in_place = raw.clone();
  ASSERT_TRUE(RawChromaticAberrationFix(in_place, in_place, Filled(support::kPairOffsetV2)).ok());
  EXPECT_EQ(cv::norm(in_place, out, cv::NORM_INF), 0);
}

TEST(RawChromaticAberrationFix, SkipsOrRefusesWhatItCannotCorrect) {
  const cv::Mat raw(40, 40, CV_16UC1, cv::Scalar(500));
  cv::Mat out(2, 2, CV_16UC1, cv::Scalar(3));
  ASSERT_TRUE(RawChromaticAberrationFix(raw, out, DngImageParams{}).ok());  // No offset.
  DngImageParams unfilled = Filled(support::kPairOffsetV2);
  unfilled.fNumber = 0;
  EXPECT_EQ(RawChromaticAberrationFix(raw, out, unfilled).code, kInvalidParam);
  EXPECT_EQ(RawChromaticAberrationFix(raw, out, "not an offset", 1).code, kInvalidParam);
  {
    support::LogCapture log;  // Lens type 12 has no table.
    ASSERT_TRUE(RawChromaticAberrationFix(raw, out, support::kRingOffsetShort, 1).ok());
    EXPECT_TRUE(log.Contains("hqc: no chroma aberration info for this lens type. "));
  }
  EXPECT_EQ(out.at<uint16_t>(0, 0), 3);
  EXPECT_EQ(
      RawChromaticAberrationFix(cv::Mat(40, 40, CV_16UC3), out, support::kPairOffsetV2, 1).code,
      kInvalidParam);
}

TEST(PurpleFringeFix, PullsPurpleTowardGreenNearBrightBlue) {
  cv::Mat image(9, 9, CV_8UC3, cv::Scalar(255, 255, 255));
  image.at<cv::Vec3b>(4, 4) = cv::Vec3b(250, 100, 240);
  ASSERT_TRUE(PurpleFringeFix(image).ok());
  // The blurred mask is 1 there except for the pixel itself: a = 0.98 × 255 → 250.
  const cv::Vec3b fixed = image.at<cv::Vec3b>(4, 4);
  EXPECT_EQ(fixed[1], 100);
  EXPECT_LT(fixed[0], 250);
  EXPECT_LT(fixed[2], 240);
  cv::Mat dark(9, 9, CV_8UC3, cv::Scalar(10, 5, 10));
  const cv::Mat before = dark.clone();
  ASSERT_TRUE(PurpleFringeFix(dark).ok());
  EXPECT_EQ(cv::norm(dark, before, cv::NORM_INF), 0);
  cv::Mat grey(4, 4, CV_8UC1);
  EXPECT_EQ(PurpleFringeFix(grey).code, kInvalidParam);
}

TEST(RadialRemap, ZeroDisplacementKeepsThePicture) {
  cv::Mat image(21, 31, CV_8UC3);
  cv::randu(image, 0, 256);
  const cv::Mat before = image.clone();
  ASSERT_TRUE(RadialRemap(image, {0, 0, 0}, {0, 10, 40}).ok());
  EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
  // One pixel outward everywhere: the centre stays, a pixel on the row takes its outer neighbour.
  cv::Mat ramp(1, 31, CV_32FC1);
  for (int x = 0; x < 31; ++x) ramp.at<float>(0, x) = static_cast<float>(x);
  cv::Mat tall;
  cv::repeat(ramp, 21, 1, tall);
  ASSERT_TRUE(RadialRemap(tall, {1, 1}, {0, 100}).ok());
  EXPECT_FLOAT_EQ(tall.at<float>(10, 15), 15);
  EXPECT_NEAR(tall.at<float>(10, 20), 21, 1e-4);
  EXPECT_NEAR(tall.at<float>(10, 5), 4, 1e-4);
  EXPECT_EQ(RadialRemap(tall, {1}, {0, 1}).code, kInvalidParam);
}

}  // namespace
}  // namespace hqc::isp
