/*
 * Runs the fusion engine on small synthetic panoramas. Init sets up a core 12 columns wider than
 * the panorama; the map calls then compare a left and a right image and return ratios or YUV
 * biases for each. The seam is a horizontal line only in the panorama turned by a quarter, while
 * maps belong to the unturned one, so tests use rotation tables to find the pixels near it. The
 * fast forms flatten their inputs in place, so inputs needed again are cloned.
 */
#include "vision/fusion/mgp_engine.h"

#include <gtest/gtest.h>

#include <limits>
#include <opencv2/core.hpp>

#include "vision/fusion/sphere_rotation.h"

namespace hqc {
namespace {

cv::Mat Scene(int h, int w, cv::Scalar base, uint64_t seed = 5) {
  cv::Mat noise(h, w, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 30);
  cv::Mat image(h, w, CV_8UC3, base);
  return image + noise;
}

TEST(ImageFusionMGPCpu, InitSetsUpTheWidenedCoreAndNeutralWorkMaps) {
  ImageFusionMGPCpu engine;
  ASSERT_TRUE(engine.Init(200, 100).ok());
  EXPECT_EQ(engine.core().crop_rect(), cv::Rect(0, 40, 212, 20));
  for (int k = 0; k < 2; ++k) {
    // A ratio of 1 and a bias of 0 change nothing. Scalar::all is needed, as a plain Scalar(1)
    // would subtract from the first channel alone.
    EXPECT_EQ(cv::norm(engine.ratio_work_map(k) - cv::Scalar::all(1), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(engine.bias_work_map(k), cv::NORM_INF), 0);
  }
}

TEST(ImageFusionMGPCpu, FlattensTheRowsBetweenCropAndCentre) {
  cv::Mat image(100, 4, CV_8UC1);
  // Each row holds its own number, so a value read back names the row it came from.
  for (int r = 0; r < 100; ++r) image.row(r).setTo(r);
  const cv::Mat original = image.clone();
  fusion_internal::FlattenOutsideSeam(image, 0.2);
  for (int r = 0; r < 100; ++r) {
    // A ratio of 0.2 keeps rows 40 to 59. Rows 48 to 51 at the centre stay; the rows above take
    // row 48 and those below row 51, out to 39 and 60, one row past the crop.
    int expected = r;
    if (r >= 39 && r <= 47) expected = 48;
    if (r >= 52 && r <= 60) expected = 51;
    EXPECT_EQ(image.at<uint8_t>(r, 2), expected) << r;
  }
}

TEST(ImageFusionMGPCpu, ConvertsToYuvWithItsOffsets) {
  const struct {
    cv::Vec3b bgr, yuv;
  } cases[] = {{{0, 0, 0}, {16, 128, 128}},
               {{255, 255, 255}, {236, 128, 128}},
               {{0, 0, 255}, {82, 91, 240}}};
  for (const auto& c : cases) {
    cv::Mat source(1, 1, CV_8UC3, cv::Scalar(c.bgr[0], c.bgr[1], c.bgr[2])), yuv;
    fusion_internal::BgrToYuv(source, yuv);
    EXPECT_EQ(yuv.at<cv::Vec3b>(0, 0), c.yuv);
  }
}

TEST(ImageFusionMGPCpu, RefusesRequestsItCannotServe) {
  ImageFusionMGPCpu engine;
  const cv::Mat pano = Scene(100, 200, cv::Scalar::all(90));
  cv::Mat l, r;
  EXPECT_EQ(engine.GetRatioMapFast(pano, pano, l, r, cv::Mat()).code, kUninited);
  ASSERT_TRUE(engine.Init(200, 100).ok());
  const struct {
    const char* name;
    cv::Mat left, right;
  } cases[] = {{"other size", Scene(50, 100, cv::Scalar::all(90)), pano},
               {"four channels", cv::Mat(100, 200, CV_8UC4, cv::Scalar::all(9)), pano},
               {"16-bit", pano, cv::Mat(100, 200, CV_16UC3, cv::Scalar::all(9))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copying a cv::Mat shares its pixels, so flattening in one call would reach the other cases
    // through pano; clones keep them apart.
    cv::Mat left = c.left.clone(), right = c.right.clone();
    EXPECT_EQ(engine.GetRatioMapFast(left, right, l, r, cv::Mat()).code, kInvalidParam);
    EXPECT_EQ(engine.GetRatioMap(left, right, l, r).code, kInvalidParam);
  }
}

// The fast forms cut their rows with the crop ratio of the moment: one outside (0, 1] is refused
// there, before the inputs are flattened, and by the next Init, which keeps the engine as it was.
TEST(ImageFusionMGPCpu, RefusesACropRatioOutsideItsRange) {
  const cv::Mat left = Scene(100, 200, cv::Scalar(80, 90, 100), 1);
  const cv::Mat right = Scene(100, 200, cv::Scalar(100, 110, 120), 2);
  ImageFusionMGPCpu reference;
  ASSERT_TRUE(reference.Init(200, 100).ok());
  cv::Mat expected_l, expected_r;
  cv::Mat l0 = left.clone(), r0 = right.clone();
  ASSERT_TRUE(reference.GetRatioMapFast(l0, r0, expected_l, expected_r, cv::Mat()).ok());
  // NaN fails every ordered comparison, so a check written as ratio <= 0 || ratio > 1 would let it
  // through.
  for (const double ratio : {std::numeric_limits<double>::quiet_NaN(), 0.0, -0.5, 1.5, 1e300}) {
    SCOPED_TRACE(ratio);
    ImageFusionMGPCpu engine;
    ASSERT_TRUE(engine.Init(200, 100).ok());
    engine.SetCropRatio(ratio);
    cv::Mat l = left.clone(), r = right.clone(), lm, rm, ly, lu, lv, ry, ru, rv;
    EXPECT_EQ(engine.GetRatioMapFast(l, r, lm, rm, cv::Mat()).code, kInvalidParam);
    EXPECT_EQ(engine.GetYUVBiasMapFast(l, r, ly, lu, lv, ry, ru, rv, cv::Mat(), false).code,
              kInvalidParam);
    EXPECT_EQ(cv::norm(l, left, cv::NORM_INF), 0) << "flattened";
    EXPECT_TRUE(lm.empty());
    EXPECT_EQ(engine.Init(200, 100).code, kInvalidParam);
    // No successful Init comes in between, so equal maps show that the refused one left the engine
    // intact. They also depend on l and r being unflattened up to here.
    engine.SetCropRatio(0.2);
    ASSERT_TRUE(engine.GetRatioMapFast(l, r, lm, rm, cv::Mat()).ok());
    EXPECT_EQ(cv::norm(lm, expected_l, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(rm, expected_r, cv::NORM_INF), 0);
  }
}

// Fast ratio maps leave every pixel whose backward table row lies outside the band at exactly 1.
TEST(ImageFusionMGPCpu, FastRatioMapsTouchOnlyTheBand) {
  ImageFusionMGPCpu engine;
  ASSERT_TRUE(engine.Init(200, 100).ok());
  cv::Mat left = Scene(100, 200, cv::Scalar(80, 90, 100), 1);
  cv::Mat right = Scene(100, 200, cv::Scalar(100, 110, 120), 2);
  cv::Mat l, r;  // Missing outputs are created.
  ASSERT_TRUE(engine.GetRatioMapFast(left, right, l, r, cv::Mat()).ok());
  ASSERT_EQ(l.type(), CV_32FC3);
  ASSERT_EQ(r.size(), cv::Size(200, 100));
  cv::Mat bx, by;
  // The backward table gives each pixel's row in the turned panorama, where the crop is rows 40 to
  // 59. The left image may change only from row 35 to 55 and the right one from 45 to 65, each
  // reaching further on its own side of the centre.
  GetSphereRotateMap(0, -kQuarterTurn, 0, cv::Size(200, 100), bx, by);
  int changed = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 20; x < 180; ++x) {
      const float row = by.at<float>(y, x);
      if (row < 35 || row > 55) {
        ASSERT_EQ(l.at<cv::Vec3f>(y, x), cv::Vec3f(1, 1, 1)) << y << "," << x;
      }
      if (row < 45 || row > 65) {
        ASSERT_EQ(r.at<cv::Vec3f>(y, x), cv::Vec3f(1, 1, 1));
      }
      changed += l.at<cv::Vec3f>(y, x)[0] > 1.01f;
    }
  }
  // The left input is the darker one: its ratios rise near the seam.
  EXPECT_GT(changed, 100);
}

TEST(ImageFusionMGPCpu, BiasPlanesHaveTheirSizesAndSigns) {
  ImageFusionMGPCpu engine;
  ASSERT_TRUE(engine.Init(200, 100).ok());
  cv::Mat left = Scene(100, 200, cv::Scalar(80, 90, 100), 1);
  // Computed before the call, because flattening changes left in place.
  cv::Mat right = left + cv::Scalar::all(20);
  cv::Mat ly, lu, lv, ry, ru, rv;
  ASSERT_TRUE(engine.GetYUVBiasMapFast(left, right, ly, lu, lv, ry, ru, rv, cv::Mat(), true).ok());
  EXPECT_EQ(ly.size(), cv::Size(200, 100));
  EXPECT_EQ(ly.type(), CV_16SC1);
  EXPECT_EQ(lu.size(), cv::Size(100, 50));
  EXPECT_EQ(rv.size(), cv::Size(100, 50));
  double lmax, rmin;
  // The darker left image is raised and the right one lowered, hence the signed type. An even
  // share of the step is about 10 levels, so 5 is a cautious bound.
  cv::minMaxLoc(ly, nullptr, &lmax);
  cv::minMaxLoc(ry, &rmin, nullptr);
  EXPECT_GE(lmax, 5);
  EXPECT_LE(rmin, -5);
}

TEST(ImageFusionMGPCpu, FullRatioMapsEvenOutTheSeam) {
  ImageFusionMGPCpu engine;
  ASSERT_TRUE(engine.Init(200, 100).ok());
  const cv::Mat left = Scene(100, 200, cv::Scalar(80, 90, 100), 1);
  const cv::Mat right = left + cv::Scalar::all(20);
  cv::Mat l, r;
  ASSERT_TRUE(engine.GetRatioMap(left, right, l, r).ok());
  // The left lens owns the top of the turned panorama, which is the x = W/4 side of the original;
  // at the seam both move about half the way.
  cv::Mat fx, fy;
  GetSphereRotateMap(0, kQuarterTurn, 0, cv::Size(200, 100), fx, fy);
  const float x = fx.at<float>(49, 100) - 1, y = fy.at<float>(49, 100);
  const cv::Vec3f lratio = l.at<cv::Vec3f>(int(y), int(x));
  const cv::Vec3f rratio = r.at<cv::Vec3f>(int(y), int(x));
  // Green averages about 104.5 on the left and 124.5 on the right. Meeting at 114.5 takes ratios
  // near 1.10 and 0.92, clear of both bounds.
  EXPECT_GT(lratio[1], 1.01f);
  EXPECT_LT(rratio[1], 0.99f);
}

}  // namespace
}  // namespace hqc
