/*
 * Checks the conversion from camera colour to sRGB, the temperature and shift lookups beside it,
 * and the saturation step. The main conversion test synthesises a camera image from a known matrix
 * and expects the original scene back, so it depends on the same sRGB table that the table test
 * checks against its inverse. The dual-illuminant test compares temperatures and matrices rather
 * than pictures. Where a message is expected, the log capture is created before the call that logs
 * it.
 */
#include "vision/isp/color/color.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "fixtures.h"
#include "support/log_capture.h"
#include "vision/isp/color/color_tables.h"
#include "vision/isp/color/correction.h"
#include "vision/isp/raw_params.h"

namespace hqc::isp {
namespace {

using color::CIExyToTemperature;
using color::TemperatureToCIExy;

TEST(ColourTemperature, FollowsThePlanckianLocusBothWays) {
  const auto [x, y] = TemperatureToCIExy(2856);  // Illuminant A.
  EXPECT_NEAR(x, 0.4476, 0.002);
  EXPECT_NEAR(y, 0.4074, 0.002);
  const auto [x65, y65] = TemperatureToCIExy(6500);
  EXPECT_NEAR(x65, 0.3135, 0.001);
  EXPECT_NEAR(y65, 0.3237, 0.001);
  // This daylight white lies off the locus, which has y near 0.3237 at 6500 K where this point has
  // 0.3290, so the formula must also cope with points beside the curve.
  EXPECT_NEAR(CIExyToTemperature(0.3127F, 0.3290F), 6501, 10);
  // Above about 3000 K the formula undoes the locus.
  for (const float t : {3500.0F, 5000.0F, 9000.0F}) {
    const auto [lx, ly] = TemperatureToCIExy(t);
    EXPECT_NEAR(CIExyToTemperature(lx, ly), t, t * 0.01) << t;
  }
  // The first two values sit just past the ends of the accepted range. NaN compares false with
  // everything, so a check that only asks whether t is too low or too high would let it through.
  // All three must give the same fixed fallback pair.
  for (const float outside : {1666.9F, 25000.1F, NAN}) {
    support::LogCapture log;
    EXPECT_EQ(TemperatureToCIExy(outside), std::make_pair(0.34F, 0.35F));
    EXPECT_TRUE(log.Contains("hqc:: incorrect color temperature!"));
  }
}

TEST(ColourTables, TheSrgbPairIsInverseAndShiftsInterpolate) {
  const cv::Matx33f forward(kSrgbToXyzD65), inverse(kXyzD65ToSrgb);
  // The tables hold rounded decimals, so the product is only close to the identity; the largest
  // error in any element must stay under 1e-4.
  EXPECT_LT(cv::norm(cv::Mat(forward * inverse), cv::Mat(cv::Matx33f::eye()), cv::NORM_INF), 1e-4);
  const cv::Matx33f pro_forward(kProPhotoToXyzD50), pro_inverse(kXyzD50ToProPhoto);
  EXPECT_LT(cv::norm(cv::Mat(pro_forward * pro_inverse), cv::Mat(cv::Matx33f::eye()), cv::NORM_INF),
            1e-4);
  // 1.3 is halfway between the radii 1.2 and 1.4: red is the mean of 0.0001 and 0.0005, blue that
  // of 0.0007 and 0.001. A radius of 3 is past the last one, 2.4, and takes the last entries.
  const CaShift mid = ShiftAt(kCaInfo4712x24, 1.3);
  EXPECT_NEAR(mid.red, 0.0003, 1e-12);
  EXPECT_NEAR(mid.blue, 0.00085, 1e-12);
  const CaShift beyond = ShiftAt(kCaInfo4712x24, 3);
  EXPECT_DOUBLE_EQ(beyond.red, 0.0004);
  EXPECT_DOUBLE_EQ(beyond.blue, 0.002);
}

// A record built by hand may give fewer shifts than radii: only the points all three lists hold
// take part, in both lookups.
TEST(ColourTables, ShiftsOfUnevenListsStayWithinThePointsAllHold) {
  // Blue has two entries, so only radii 1 and 2 count. At 9 red is therefore held at 0.2, its
  // second entry, and not at its third, 0.3.
  const CaInfo uneven(36, {1, 2, 3, 4}, {0.1, 0.2, 0.3}, {0.5, 0.6});
  for (const double radius : {1.5, 9.0}) {
    SCOPED_TRACE(radius);
    const double red = radius < 2 ? 0.15 : 0.2, blue = radius < 2 ? 0.55 : 0.6;
    const CaShift shift = ShiftAt(uneven, radius);
    EXPECT_NEAR(shift.red, red, 1e-12);
    EXPECT_NEAR(shift.blue, blue, 1e-12);
    const auto [at_red, at_blue] = CaShiftAt(uneven, radius);
    EXPECT_NEAR(at_red, red, 1e-12);
    EXPECT_NEAR(at_blue, blue, 1e-12);
  }
  // With no red entries there is no common point, so blue is 0 as well although its own list could
  // be interpolated.
  EXPECT_EQ(CaShiftAt(CaInfo(36, {1, 2}, {}, {0.5, 0.6}), 1.5), std::make_pair(0.0, 0.0));
}

// A camera whose XYZ-to-camera matrix is `m`: the camera sees sRGB colour c as
// normalise(m · srgbToXyz) · c, which the conversion must undo.
TEST(ConvertCameraRGB2SRGB, UndoesAKnownCameraMatrix) {
  ColorProfile profile;
  profile.valid = true;
  const float m[9] = {0.9F, 0.15F, -0.1F, -0.2F, 1.1F, 0.12F, 0.05F, -0.15F, 1.3F};
  std::copy(m, m + 9, profile.colorMatrix1);
  const float neutral[3] = {1, 1, 1};
  const cv::Mat srgb = isp_test::SmoothScene(40, 60, 4, 5000, 40000);
  // The images are stored blue first, so the script reverses the channels before and after the
  // product. Dividing each row of p by its sum makes equal red, green and blue stay equal, as the
  // neutral of ones requires. The matrices travel as text with six decimals, which costs far less
  // than one level.
  const cv::Mat camera = isp_test::FromNumpy(
      "m = np.array([" +
          [&] {
            std::string text;
            for (int k = 0; k < 9; ++k) text += std::to_string(m[k]) + ",";
            return text;
          }() +
          "]).reshape(3, 3)\n"
          "s = np.array([" +
          [&] {
            std::string text;
            for (int k = 0; k < 9; ++k) text += std::to_string(kSrgbToXyzD65[k]) + ",";
            return text;
          }() +
          "]).reshape(3, 3)\n"
          "p = m @ s\n"
          "p /= p.sum(axis=1, keepdims=True)\n"
          "rgb = images[0][..., ::-1].astype(np.float64)\n"
          "cam = rgb @ p.T\n"
          "sys.stdout.buffer.write(np.clip(np.rint(cam[..., ::-1]), 0, "
          "65535).astype(np.uint16).tobytes())\n",
      srgb.rows, srgb.cols, CV_16UC3, {srgb});
  cv::Mat converted = camera.clone();
  ASSERT_TRUE(color::ConvertCameraRGB2SRGB(converted, 65535, profile, neutral).ok());
  // The camera image was rounded to whole levels, and undoing the matrix can enlarge that error,
  // hence the two levels of slack.
  EXPECT_LE(cv::norm(converted, srgb, cv::NORM_INF), 2);
  // Capped at the maximum value.
  converted = camera.clone();
  ASSERT_TRUE(color::ConvertCameraRGB2SRGB(converted, 4095, profile, neutral).ok());
  double largest = 0;
  cv::minMaxLoc(converted, nullptr, &largest);
  // Equality shows both that nothing exceeds the cap and that some sample reached it.
  EXPECT_EQ(largest, 4095);
}

TEST(ConvertCameraRGB2SRGB, LeavesTheImageForAnIdentityAndRefusesOtherTypes) {
  cv::Mat image(4, 4, CV_16UC3, cv::Scalar(1, 2, 3));
  const cv::Mat before = image.clone();
  const float neutral[3] = {1, 1, 1};
  ASSERT_TRUE(color::ConvertCameraRGB2SRGB(image, 65535, ColorProfile{}, neutral).ok());
  EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
  support::LogCapture log;
  cv::Mat grey(4, 4, CV_16UC1);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // An identity would change nothing, yet the type is still checked and refused.
  EXPECT_EQ(color::ConvertCameraRGB2SRGB(grey, 65535, identity).code, kInvalidParam);
  EXPECT_TRUE(log.Contains("hqc: input should be CV_16UC3"));
}

TEST(ColourProfile, DualIlluminantsInterpolateAndUnknownOnesUseTheFirst) {
  ColorProfile profile;
  profile.valid = true;
  profile.dualIlluminant = true;
  const float a[9] = {1.2F, -0.1F, -0.1F, -0.3F, 1.3F, 0.05F, 0, -0.2F, 0.9F};
  const float b[9] = {0.8F, 0.1F, -0.05F, -0.4F, 1.2F, 0.1F, -0.05F, 0.1F, 0.7F};
  std::copy(a, a + 9, profile.colorMatrix1);
  std::copy(b, b + 9, profile.colorMatrix2);
  profile.calibrationIlluminant1 = 17;  // 2850 K.
  profile.calibrationIlluminant2 = 21;  // 6500 K.
  const float neutral[3] = {0.6F, 1, 0.7F};
  const float t = color::NeutralToTemperature(neutral, 2850, 6500, a, b);
  EXPECT_TRUE(std::isfinite(t));
  DngImageParams params;
  params.colorProfile = profile;
  std::copy(neutral, neutral + 3, params.asShotNeutral);
  // The parameters must look up the two illuminants themselves and reach the temperature computed
  // above from explicit 2850 K and 6500 K.
  EXPECT_FLOAT_EQ(params.GetColorTemperature(), t);

  float first[9], with_unknown[9];
  ColorProfile single = profile;
  single.dualIlluminant = false;
  color::CameraToSrgbMatrix(single, neutral, first);
  // With both illuminants at 21 the span is 6500 − 6500 = 0, and a weight divided by it would not
  // be finite. The result has to equal that of the profile marked as single.
  for (const uint32_t unknown : {0U, 21U}) {
    profile.calibrationIlluminant1 = unknown;  // 0 K, or the same as the second.
    color::CameraToSrgbMatrix(profile, neutral, with_unknown);
    for (int k = 0; k < 9; ++k) {
      EXPECT_TRUE(std::isfinite(with_unknown[k]));
      EXPECT_FLOAT_EQ(with_unknown[k], first[k]) << unknown;
    }
  }
}

TEST(Saturation, RaisesMidTonesAndLeavesGreyAndNegativeLevelsAlone) {
  cv::Mat image = (cv::Mat_<cv::Vec3b>(1, 3) << cv::Vec3b(100, 120, 140), cv::Vec3b(90, 90, 90),
                   cv::Vec3b(0, 0, 0));
  const cv::Mat before = image.clone();
  ASSERT_TRUE(Saturation(image, -50).ok());
  EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
  // Each channel moves away from the pixel's largest by its own distance from it: 100 is 40 below
  // 140 and drops to 60, 120 is 20 below and drops to 100. Grey has no such distance and stays.
  ASSERT_TRUE(Saturation(image, 100).ok());
  // s = 40 × 127 / 141 = 36 → weight 32; luma 120 → 16; strength 128: w = 65536.
  EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(60, 100, 140));
  EXPECT_EQ(image.at<cv::Vec3b>(0, 1), cv::Vec3b(90, 90, 90));
  cv::Mat sixteen(1, 1, CV_16UC3);
  EXPECT_EQ(Saturation(sixteen, 10).code, kInvalidParam);
}

}  // namespace
}  // namespace hqc::isp
