/*
 * Builds pixel lists, images and level histograms whose brightness or gamma relation is known, and
 * checks that the solvers recover it. Lists go in as a ring of pairs: entry i of the first
 * argument is matched with entry i of the second, so two lenses appear as {a, b} against {b, a}.
 * Such data fixes the ratio between two parameters, so the tests compare ratios and, for gains
 * from samples, also expect a product of 1. Several solvers print to stdout, so their calls sit
 * between CaptureStdout and GetCapturedStdout.
 */
#include "stitch/dynamic/gain_solver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>

namespace tvq {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Samples of levels spread evenly over [low, high], and the same scene seen `ratio` as bright.
SampleList Levels(int low, int high, int count, double ratio, int seed) {
  cv::RNG rng(seed);
  SampleList out(count);
  for (auto& p : out) {
    for (int c = 0; c < 3; ++c) {
      // The cast rounds to nearest and clamps, so a draw of 255.7 at ratio 1 is stored as 255 and
      // does not wrap.
      p[c] = cv::saturate_cast<uchar>(rng.uniform(static_cast<double>(low), high + 1.0) * ratio);
    }
  }
  return out;
}

int CountLines(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  int count = 0;
  // Searching backwards from position 0 can match at the line's start alone, so a prefix further
  // along is not counted.
  for (std::string line; std::getline(in, line);) count += line.rfind(prefix, 0) == 0;
  return count;
}

// Lens 1 sees the scene `ratio` as bright as lens 0, the colour adjustment's ring of two.
TEST(GainSolver, SamplesGiveTheBrightnessRatio) {
  const struct {
    double ratio;
    int high;
    double tolerance;
  } cases[] = {{0.8, 127, 0.005}, {0.9, 127, 0.005}, {0.8, 255, 0.02}, {0.9, 255, 0.02}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio << " up to " << c.high);
    const SampleList s0 = Levels(0, c.high, 20000, 1.0, 1);
    SampleList s1 = s0;
    for (auto& p : s1) {
      for (int k = 0; k < 3; ++k) p[k] = cv::saturate_cast<uchar>(p[k] * c.ratio);
    }
    std::vector<double> gains;
    testing::internal::CaptureStdout();
    solveGainsFromSamples({s0, s1}, {s1, s0}, gains);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(gains.size(), 2u);
    EXPECT_NEAR(gains[0] * gains[1], 1, 1e-6);
    // Lens 1 needs the larger gain: at ratio 0.8 the quotient is 1 / 0.8 = 1.25, which with a
    // product of 1 means gains near 0.894 and 1.118.
    EXPECT_NEAR(gains[1] / gains[0] * c.ratio, 1, c.tolerance) << gains[0] << " " << gains[1];
    EXPECT_EQ(CountLines(out, "sumr: "), 50);
    EXPECT_EQ(CountLines(out, "t1,t2,t3,t4: "), 1);
    EXPECT_EQ(CountLines(out, "error: "), 1);
  }
}

TEST(GainSolver, IdenticalListsKeepEveryParameterAtOne) {
  const SampleList s = Levels(0, 255, 3000, 1.0, 2);
  std::vector<double> gains;
  testing::internal::CaptureStdout();
  solveGainsFromSamples({s, s}, {s, s}, gains);
  const std::string out = testing::internal::GetCapturedStdout();
  // Compared without tolerance: with no difference to remove, neither the iterations nor the
  // normalisation may move a parameter by even a rounding error.
  EXPECT_THAT(gains, ElementsAre(1.0, 1.0));
  EXPECT_THAT(out, StartsWith("sumr: 0\n"));

  cv::Mat image(60, 50, CV_8UC3);
  cv::randu(image, 0, 256);
  std::vector<double> gammas;
  testing::internal::CaptureStdout();
  solveGammasLM({image, image, image}, {image, image, image}, gammas);
  solveGainsLM({image, image}, {image, image}, gains);
  testing::internal::GetCapturedStdout();
  EXPECT_THAT(gammas, ElementsAre(1.0, 1.0, 1.0));
  EXPECT_THAT(gains, ElementsAre(1.0, 1.0));
}

// One image is the other bent by a gamma of 1.5; the solvers split it between the two. The images
// have the size the solvers shrink to, since bending and interpolating do not commute.
TEST(GainSolver, GammaBetweenTwoImages) {
  cv::Mat base(400, 100, CV_8UC1);
  cv::randu(base, 0, 256);
  cv::Mat bent(base.size(), CV_8UC1);
  for (int i = 0; i < static_cast<int>(base.total()); ++i) {
    // Level 128 becomes (128 / 255)^1.5 * 255 = 90.7, stored as 91. The flat index works because a
    // freshly allocated Mat has no gaps between rows.
    bent.data[i] = cv::saturate_cast<uchar>(std::pow(base.data[i] / 255.0, 1.5) * 255);
  }
  std::vector<double> gammas;
  testing::internal::CaptureStdout();
  solveGammasLM({base, bent}, {bent, base}, gammas);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(gammas.size(), 2u);
  // Both sides agree when base^g0 = bent^g1 = base^(1.5 * g1), hence g0 / g1 = 1.5.
  EXPECT_NEAR(gammas[0] / gammas[1], 1.5, 0.05);
  EXPECT_EQ(CountLines(out, "delta_gamma: "), 200);

  std::vector<double> sequential;
  estimateGammasSequential({base, bent}, {bent, base}, sequential);
  ASSERT_EQ(sequential.size(), 2u);
  EXPECT_NEAR(sequential[0] / sequential[1], 1.5, 0.01);
  // A single pair gets exactly 1 although its images differ, and the two values left from the
  // previous call are replaced.
  estimateGammasSequential({base}, {bent}, sequential);
  EXPECT_THAT(sequential, ElementsAre(1.0));
}

TEST(GainSolver, KneeCurves) {
  double s = 0;
  double p = 0;
  double o = 0;
  solveKneeCurve(128, 128, 1, s, p, o);
  EXPECT_NEAR(p, 1, 1e-7);
  EXPECT_NEAR(s, 100, 1e-3);
  EXPECT_NEAR(o, 0, 1e-3);
  solveKneeCurve(128, 128 * 0.3, 0.3, s, p, o);
  EXPECT_NEAR(p, 4.85, 0.01);
  solveKneeCurve(128, 128 * 1.2, 1.2, s, p, o);
  EXPECT_NEAR(p, -0.13, 0.01);

  const auto one = buildGainLut(1);
  for (int x = 0; x <= 128; ++x) EXPECT_EQ(one[x][0], x);
  EXPECT_GE(one[208][0], 207);
  const auto half = buildGainLut(0.5);
  // Level 100 is simply halved, yet 255 stays at 255: above 128 the table leaves the straight line
  // to reach the top.
  EXPECT_EQ(half[100], cv::Vec3b(50, 50, 50));
  EXPECT_EQ(half[255][0], 255);
}

// Tables never fall and end at the top, also for gains that pass 255 below level 128.
TEST(GainSolver, GainTablesRiseAndSaturate) {
  // 1.99 and 2.2 lie on either side of the limit: 128 * 1.99 = 254.7 still fits, 128 * 2.2 = 281.6
  // does not.
  for (const double gain : {0.3, 0.6, 1.0, 1.18, 1.2, 1.5, 1.99, 2.2, 4.0}) {
    SCOPED_TRACE(gain);
    const auto lut = buildGainLut(gain);
    ASSERT_EQ(lut.size(), 256u);
    for (int x = 1; x < 256; ++x) ASSERT_GE(lut[x][0], lut[x - 1][0]) << x;
    EXPECT_GE(lut[255][0], 254);
    cv::Mat image(1, 256, CV_8UC1);
    for (int x = 0; x < 256; ++x) image.at<uchar>(x) = static_cast<uchar>(x);
    applyGainCurve(image, gain);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(image.at<uchar>(x), lut[x][0]);
  }
  // 64 * 4 = 256 has to clamp; a plain conversion to uchar would wrap it to 0.
  EXPECT_EQ(buildGainLut(4.0)[64][0], 255);
}

TEST(GainSolver, NormalisationAndGammaCurve) {
  std::vector<double> values{2, 8};
  // The geometric mean is sqrt(2 * 8) = 4, so the values become 2 / 4 and 8 / 4.
  normalizeToUnitGeometricMean(values);
  EXPECT_NEAR(values[0], 0.5, 1e-6);
  EXPECT_NEAR(values[1], 2, 1e-6);
  std::vector<double> none;
  normalizeToUnitGeometricMean(none);
  EXPECT_TRUE(none.empty());

  cv::Mat image = (cv::Mat_<uchar>(1, 3) << 0, 64, 255);
  testing::internal::CaptureStdout();
  applyGammaCurve(image, 0.5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "b: 0.5\n");
  // The curve truncates: 64 maps to 127.75 and is stored as 127, where rounding would give 128.
  EXPECT_EQ(image.at<uchar>(1), static_cast<uchar>(std::sqrt(64 / 255.0) * 255));
  EXPECT_EQ(image.at<uchar>(2), 255);
}

TEST(GainSolver, MatchedLevelsOfIdenticalHistogramsAreTheIdentity) {
  LevelHistogram h(256, 0);
  // Two empty levels follow each filled one up to 252, so the errors must also be exactly zero
  // across gaps.
  for (int k = 0; k < 256; k += 3) h[k] = 10 + k;
  EXPECT_EQ(gainPairError(h, h, 1, 1), 0);
  EXPECT_EQ(gammaPairError(h, h, 1, 1), 0);
  EXPECT_GT(gainPairError(h, h, 1, 0.9), 0);
  EXPECT_NEAR(searchPairGamma(h, h), 1, 1e-3);
}

// The pieces read 256 levels; a histogram of another length has no answer (before, the levels
// past its end were read).
TEST(GainSolver, HistogramsOfAnotherLengthHaveNoAnswer) {
  const LevelHistogram full(256, 7);
  const std::vector<float> levels(256, 100);
  for (const LevelHistogram& other :
       {LevelHistogram{}, LevelHistogram(3, 7), LevelHistogram(257, 7)}) {
    SCOPED_TRACE(other.size());
    EXPECT_TRUE(std::isnan(gainPairError(full, other, 1, 1)));
    EXPECT_TRUE(std::isnan(gammaPairError(other, full, 1, 1)));
    EXPECT_TRUE(std::isnan(searchPairGamma(other, full)));
    EXPECT_TRUE(std::isnan(gammaMatchError(levels, other, 1)));
  }
  EXPECT_TRUE(std::isnan(gammaMatchError({1, 2}, full, 1)));
  // Confirms that the length check lets a full set of 256 through.
  EXPECT_FALSE(std::isnan(gammaMatchError(levels, full, 1)));
}

}  // namespace
}  // namespace tvq
