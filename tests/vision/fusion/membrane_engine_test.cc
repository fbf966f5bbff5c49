#include "vision/fusion/membrane_engine.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "vision/fusion/sphere_rotation.h"

namespace hqc {
namespace {

cv::Mat Textured(int h, int w, cv::Scalar base, uint64_t seed) {
  cv::Mat noise(h, w, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
  return cv::Mat(h, w, CV_8UC3, base) + noise;
}

TEST(ImageFusionMVCCpu, InitBuildsTheSeamAndTables) {
  ImageFusionMVCCpu engine;
  ASSERT_TRUE(engine.Init(200, 100).ok());
  EXPECT_EQ(engine.seam().size(), 240u);
  EXPECT_EQ(engine.seam()[7], cv::Point(7, 50));
  EXPECT_EQ(engine.distance_weights().rows, 51);
  EXPECT_NEAR(engine.distance_weights().at<float>(0, 0), 1 / std::sqrt(1.25), 1e-6);
  EXPECT_FLOAT_EQ(engine.range_weights()[10], 0.999999f);
  EXPECT_FLOAT_EQ(engine.range_weights()[99], 0.0125f);
  EXPECT_FLOAT_EQ(engine.range_weights()[200], 1e-6f);
  ImageFusionMVCCpu wide;
  ASSERT_TRUE(wide.Init(4096, 2048).ok());
  EXPECT_EQ(wide.seam().size(), 4915u);
}

// Identical inputs trust no column (all scores 1, span 1e-6): the membrane must then be 0, not
// (0 + 1e-8) / (0 + 1e-8) = 1, or the two images would step apart.
TEST(ImageFusionMVCCpu, IdenticalInputsStayTogether) {
  ImageFusionMVCCpu engine;
  cv::Mat a = Textured(40, 96, cv::Scalar(80, 90, 100), 1), b = a.clone();
  ASSERT_TRUE(engine.Init(80, 40).ok());
  engine.FuseAlongSeam(a, b);
  EXPECT_EQ(cv::norm(engine.membrane(), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
  cv::Mat pano = Textured(40, 80, cv::Scalar(80, 90, 100), 2), l, r;
  ASSERT_TRUE(engine.GetRatioMap(pano, pano, l, r).ok());
  // ApplyMembrane's +0.5 lifts odd values by at most one level.
  EXPECT_LE(cv::norm(l - cv::Scalar::all(1), cv::NORM_INF), 1.0 / 255 + 1e-6);
  EXPECT_LE(cv::norm(r - cv::Scalar::all(1), cv::NORM_INF), 1.0 / 255 + 1e-6);
}

TEST(ImageFusionMVCCpu, HalvesTheSeamStep) {
  ImageFusionMVCCpu engine;
  ASSERT_TRUE(engine.Init(80, 40).ok());
  const cv::Mat a0 = Textured(40, 96, cv::Scalar(80, 90, 100), 3);
  cv::Mat a = a0.clone(), b = a0 + cv::Scalar::all(20);
  // Columns where the pictures disagree score low, so that the others are trusted.
  for (int x = 0; x < 96; x += 5) Textured(40, 1, cv::Scalar(100, 110, 120), x).copyTo(b.col(x));
  engine.FuseAlongSeam(a, b);
  const cv::Rect seam(10, 19, 76, 2);
  const double step = cv::mean(b(seam))[1] - cv::mean(a(seam))[1];
  EXPECT_LT(std::abs(step), 10);
}

TEST(ImageFusionMVCCpu, RefusesWhatItCannotFuse) {
  ImageFusionMVCCpu engine;
  cv::Mat l, r;
  cv::Mat pano = Textured(40, 80, cv::Scalar::all(90), 4);
  EXPECT_EQ(engine.GetRatioMap(pano, pano, l, r).code, kUninited);
  ASSERT_TRUE(engine.Init(82, 41).ok());
  cv::Mat odd = Textured(41, 82, cv::Scalar::all(90), 5);
  EXPECT_EQ(engine.GetRatioMap(odd, odd, l, r).code, kInvalidParam);
  ASSERT_TRUE(engine.Init(80, 40).ok());
  EXPECT_EQ(engine.GetRatioMap(pano, cv::Mat(40, 80, CV_8UC4), l, r).code, kInvalidParam);
  cv::Mat two(40, 96, CV_8UC2, cv::Scalar::all(5)), copy = two.clone();
  testing::internal::CaptureStdout();
  engine.FuseAlongSeam(two, copy);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "input must be three channels in MVC\n");
  cv::Mat out(4, 4, CV_8UC3, cv::Scalar::all(3));
  testing::internal::CaptureStdout();
  ImageFusionMVCCpu::AlphaBlend(cv::Mat(), out, out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: alpha blending input empty \n");
}

}  // namespace
}  // namespace hqc
