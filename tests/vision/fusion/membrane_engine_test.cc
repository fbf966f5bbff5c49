#include "vision/fusion/membrane_engine.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <utility>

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

// Where the right picture is the left one brighter by 21 levels on the two rows beside the seam
// (and by 5 on the others, which the seam step must not read), every trusted seam column has the
// difference ((a + a) - (a + 21 + a + 21)) / 4 = -10.5, so the membrane is -10.5 wherever it
// reaches. Each picture then moves half way, with the +0.5 before rounding: the left one by
// rint(10.5 + 0.5) = 11 and the right one by rint(-10.5 + 0.5) = -10, and the step of 21 closes
// exactly. A band of columns whose pictures are opposites scores below 0.5 and may not pull the
// membrane towards its own differences.
TEST(ImageFusionMVCCpu, HalvesTheSeamStep) {
  constexpr int kRows = 40, kCols = 96, kStep = 21, kOffSeamStep = 5;
  const cv::Range opposite(30, 46), beside_seam(kRows / 2 - 1, kRows / 2 + 1);
  ImageFusionMVCCpu engine;
  ASSERT_TRUE(engine.Init(80, kRows).ok());
  ASSERT_EQ(engine.seam().size(), static_cast<size_t>(kCols));
  cv::Mat a0 = Textured(kRows, kCols, cv::Scalar(80, 90, 100), 3);
  cv::Mat b0 = a0 + cv::Scalar::all(kOffSeamStep);
  cv::Mat(a0.rowRange(beside_seam) + cv::Scalar::all(kStep)).copyTo(b0.rowRange(beside_seam));
  cv::Mat noise(kRows, opposite.size(), CV_8UC3);
  cv::RNG(6).fill(noise, cv::RNG::UNIFORM, 0, 256);
  noise.copyTo(a0.colRange(opposite));
  cv::Mat(cv::Scalar::all(255) - noise).copyTo(b0.colRange(opposite));

  std::vector<float> weights;
  ImageFusionMVCCpu::ComputeSeamWeights(a0, b0, weights);
  for (int x = opposite.start; x < opposite.end; ++x) ASSERT_EQ(weights[x], 0) << x;
  ASSERT_EQ(weights[10], 1);

  cv::Mat a = a0.clone(), b = b0.clone();
  engine.FuseAlongSeam(a, b);
  EXPECT_LT(cv::norm(engine.membrane() - cv::Scalar::all(-10.5), cv::NORM_INF), 1e-3);
  cv::Mat expected_a, expected_b;
  cv::add(a0, cv::Scalar::all(11), expected_a);
  cv::subtract(b0, cv::Scalar::all(10), expected_b);
  EXPECT_EQ(cv::norm(a, expected_a, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(b, expected_b, cv::NORM_INF), 0);
  const cv::Range trusted(0, opposite.start);
  EXPECT_EQ(cv::norm(a(beside_seam, trusted), b(beside_seam, trusted), cv::NORM_INF), 0);
}

// The seam step leaves what it cannot fuse as it was, and says why.
void ExpectSeamRefused(ImageFusionMVCCpu& engine, cv::Size a_size, cv::Size b_size,
                       const std::string& message) {
  const cv::Mat a0 = Textured(a_size.height, a_size.width, cv::Scalar(80, 90, 100), 7);
  const cv::Mat b0 = Textured(b_size.height, b_size.width, cv::Scalar(120, 90, 60), 8);
  cv::Mat a = a0.clone(), b = b0.clone();
  testing::internal::CaptureStdout();
  engine.FuseAlongSeam(a, b);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), message);
  EXPECT_EQ(cv::norm(a, a0, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(b, b0, cv::NORM_INF), 0);
}

TEST(ImageFusionMVCCpu, RefusesWhatItCannotFuse) {
  ImageFusionMVCCpu engine;
  cv::Mat l, r;
  cv::Mat pano = Textured(40, 80, cv::Scalar::all(90), 4);
  EXPECT_EQ(engine.GetRatioMap(pano, pano, l, r).code, kUninited);
  EXPECT_EQ(engine.Init(100, 40).code, kInvalidParam);
  ExpectSeamRefused(engine, {82, 41}, {82, 41}, "engine not initialized in MVC\n");
  ASSERT_TRUE(engine.Init(80, 40).ok());
  ExpectSeamRefused(engine, {96, 41}, {96, 41}, "input size does not match the engine in MVC\n");
  ExpectSeamRefused(engine, {96, 40}, {90, 40}, "input size does not match the engine in MVC\n");
  // A size of no pixels, an odd height or another shape than 2:1 is refused, and the engine keeps
  // the size it had.
  for (const auto& [width, height] :
       {std::pair(0, 40), std::pair(-2, -1), std::pair(82, 41), std::pair(100, 40)}) {
    EXPECT_EQ(engine.Init(width, height).code, kInvalidParam);
  }
  EXPECT_EQ(engine.seam().size(), 96u);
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

// Each seam step reads both pictures at the first one's size: another pair, or a membrane of
// another size or type, is left as it was with everything the step would write.
TEST(ImageFusionMVCCpu, SeamStepsLeaveWhatTheyCannotPairAsItWas) {
  const cv::Mat a0 = Textured(40, 96, cv::Scalar(80, 90, 100), 9);
  const cv::Mat sound_membrane(40, 96, CV_32FC3, cv::Scalar::all(5));
  const struct {
    const char* what;
    cv::Mat b, membrane;
  } cases[] = {
      {"a smaller second picture", Textured(10, 20, cv::Scalar::all(90), 1), sound_membrane},
      {"a one-channel second picture", cv::Mat(40, 96, CV_8UC1, cv::Scalar(90)), sound_membrane},
      {"a smaller membrane", a0 + cv::Scalar::all(9), cv::Mat(10, 20, CV_32FC3, cv::Scalar(5))},
      {"an 8-bit membrane", a0 + cv::Scalar::all(9), cv::Mat(40, 96, CV_8UC3, cv::Scalar(5))},
  };
  ImageFusionMVCCpu engine;
  ASSERT_TRUE(engine.Init(80, 40).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool pair = c.b.size() == a0.size() && c.b.type() == a0.type();
    cv::Mat a = a0.clone(), b = c.b.clone(), membrane = c.membrane.clone();
    if (!pair) {
      std::vector<cv::Vec3f> differences(1, cv::Vec3f::all(7));
      ImageFusionMVCCpu::ComputeSeamDifferences(a, b, differences);
      EXPECT_EQ(differences, std::vector<cv::Vec3f>(1, cv::Vec3f::all(7)));
      std::vector<float> weights(3, 7.0f);
      ImageFusionMVCCpu::ComputeSeamWeights(a, b, weights);
      EXPECT_EQ(weights, std::vector<float>(96, 0.0f));
      cv::Mat out = a0.clone();
      ImageFusionMVCCpu::AlphaBlend(a, b, out);
      EXPECT_EQ(cv::norm(out, a0, cv::NORM_INF), 0);
      engine.EvaluateGuidedMembrane(weights, differences, engine.seam(), a, b);
      EXPECT_TRUE(engine.membrane().empty());
    }
    engine.EvaluateMembrane(engine.seam(), std::vector<cv::Vec3f>(96, cv::Vec3f::all(3)),
                            std::vector<float>(96, 1.0f), membrane);
    if (c.membrane.type() != CV_32FC3) {
      EXPECT_EQ(cv::norm(membrane, c.membrane, cv::NORM_INF), 0);
    }
    ImageFusionMVCCpu::ApplyMembrane(membrane, a, b);
    EXPECT_EQ(cv::norm(a, a0, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(b, c.b, cv::NORM_INF), 0);
  }
}

// Both evaluations weigh by the distance table that Init builds: before a successful one they
// leave their membranes as they were.
TEST(ImageFusionMVCCpu, MembranesNeedAnInitialisedEngine) {
  const cv::Mat a = Textured(40, 96, cv::Scalar(80, 90, 100), 9), b = a + cv::Scalar::all(9);
  const std::vector<cv::Point> seam{{0, 20}, {1, 20}, {2, 21}};
  const std::vector<cv::Vec3f> differences(3, cv::Vec3f::all(3));
  const std::vector<float> weights(3, 1.0f);
  for (const bool refused_init : {false, true}) {
    SCOPED_TRACE(refused_init ? "after a refused Init" : "without Init");
    ImageFusionMVCCpu engine;
    if (refused_init) {
      EXPECT_FALSE(engine.Init(100, 40).ok());
    }
    cv::Mat membrane(40, 96, CV_32FC3, cv::Scalar::all(5));
    engine.EvaluateMembrane(seam, differences, weights, membrane);
    EXPECT_EQ(cv::countNonZero(membrane.reshape(1) != 5), 0);
    engine.EvaluateGuidedMembrane(weights, differences, seam, a, b);
    EXPECT_TRUE(engine.membrane().empty());
  }
  ImageFusionMVCCpu engine;
  ASSERT_TRUE(engine.Init(80, 40).ok());
  cv::Mat membrane(40, 96, CV_32FC3, cv::Scalar::all(5));
  engine.EvaluateMembrane(seam, differences, weights, membrane);
  EXPECT_GT(cv::countNonZero(membrane.reshape(1) != 5), 0);
}

}  // namespace
}  // namespace hqc
