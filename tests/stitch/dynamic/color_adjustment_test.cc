#include "stitch/dynamic/color_adjustment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "support/digest.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace tvq {
namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 200;
constexpr int kLensSize = 256;
constexpr double kHalfField = 100 * CV_PI / 180;  // 200-degree lenses
constexpr double kBand = 10 * CV_PI / 180;        // the blend band on either side of the seam

// A lens circle in the pixels of a picture of `width` x `height`.
struct Circle {
  double cx, cy, radius;
  int width, height;
};
const Circle kOwnCircle{kLensSize / 2.0, kLensSize / 2.0, 0.95 * kLensSize / 2, kLensSize,
                        kLensSize};

cv::Vec3d Direction(int x, int y) {
  const double theta = y * CV_PI / (kHeight - 1);
  const double phi = 2 * CV_PI - 2 * CV_PI * x / kWidth;
  return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

cv::Mat SphereMap() {
  cv::Mat sphere(kHeight, kWidth, CV_32FC3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) sphere.at<cv::Vec3f>(y, x) = Direction(x, y);
  }
  return sphere;
}

// Equidistant lenses: lens 0 looks along +X, lens 1 along -X. The position of a direction in the
// lens picture, in pixels.
cv::Point2d Project(const cv::Vec3d& v, int lens, const Circle& c) {
  const double axis = lens == 0 ? v[0] : -v[0];
  const double t = std::acos(std::clamp(axis, -1.0, 1.0));
  const double u = lens == 0 ? v[1] : -v[1];
  const double w = v[2];
  const double n = std::hypot(u, w);
  const double rho = t / kHalfField * c.radius;
  return n < 1e-12 ? cv::Point2d(c.cx, c.cy) : cv::Point2d(c.cx + rho * u / n, c.cy + rho * w / n);
}

cv::Mat FisheyeMap(int lens, const Circle& c) {
  cv::Mat map(kHeight, kWidth, CV_32FC2);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const cv::Point2d p = Project(Direction(x, y), lens, c);
      map.at<cv::Vec2f>(y, x) = {static_cast<float>(p.x / c.width),
                                 static_cast<float>(p.y / c.height)};
    }
  }
  return map;
}

// Lens 0's weight ramps from 0 to 1 across the band around the seam circle x = 0. A band of 0
// leaves a gap instead, where neither lens has weight.
std::vector<cv::Mat> Weights(double band = kBand) {
  cv::Mat w0(kHeight, kWidth, CV_32FC1);
  cv::Mat w1(kHeight, kWidth, CV_32FC1);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double along = Direction(x, y)[0];
      const double s = band > 0 ? std::clamp(0.5 + along / std::sin(band) * 0.5, 0.0, 1.0)
                                : (along > 0.2 ? 1 : 0);
      w0.at<float>(y, x) = static_cast<float>(s);
      w1.at<float>(y, x) = band > 0 ? static_cast<float>(1 - s) : (along < -0.2 ? 1.0f : 0.0f);
    }
  }
  return {w0, w1};
}

// A smooth coloured scene, seen by lens `lens` with its brightness times `gain`.
cv::Mat Render(int lens, double gain) {
  cv::Mat image(kLensSize, kLensSize, CV_8UC3);
  for (int y = 0; y < kLensSize; ++y) {
    for (int x = 0; x < kLensSize; ++x) {
      const double dx = x - kOwnCircle.cx;
      const double dy = y - kOwnCircle.cy;
      const double t = std::hypot(dx, dy) / kOwnCircle.radius * kHalfField;
      const double n = std::max(std::hypot(dx, dy), 1e-12);
      const double u = std::sin(t) * dx / n;
      const double w = std::sin(t) * dy / n;
      const cv::Vec3d v(lens == 0 ? std::cos(t) : -std::cos(t), lens == 0 ? u : -u, w);
      for (int k = 0; k < 3; ++k) {
        const double value = 120 + 50 * std::sin(3 * v[1] + k) * std::cos(2 * v[2] - k) + 20 * k;
        image.at<cv::Vec3b>(y, x)[k] = cv::saturate_cast<uchar>(value * gain);
      }
    }
  }
  return image;
}

struct Fixture {
  ColorAdjustment adjustment;
  std::vector<cv::Mat> maps{FisheyeMap(0, kOwnCircle), FisheyeMap(1, kOwnCircle)};

  explicit Fixture(int mode, double band = kBand) {
    adjustment.setSphereMap(SphereMap());
    adjustment.setBlendAlphas(Weights(band));
    adjustment.setFisheyeMaps(maps);
    adjustment.setAdjustMode(mode);
  }

  cv::Mat Gains(const std::vector<cv::Mat>& images) {
    adjustment.calcGainMaps(images);
    cv::Mat gains;
    adjustment.getGainMap(gains);
    return gains;
  }
};

// Mean colour of lens `lens` on the seam circle, through its map, times its gains.
cv::Vec3d SeamMean(const cv::Mat& image, const cv::Mat& map, const cv::Mat& gains, int lens) {
  cv::Vec3d sum(0, 0, 0);
  int count = 0;
  for (int y = 10; y < kHeight - 10; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (std::abs(Direction(x, y)[0]) > 0.02) continue;
      const cv::Vec2f p = map.at<cv::Vec2f>(y, x);
      cv::Mat pixel;
      cv::getRectSubPix(image, {1, 1}, {p[0] * kLensSize - 0.5f, p[1] * kLensSize - 0.5f}, pixel);
      const cv::Vec3b c = pixel.at<cv::Vec3b>(0);
      const cv::Vec3f g = gains.at<cv::Vec3f>(lens * kHeight + y, x);
      for (int k = 0; k < 3; ++k) sum[k] += c[k] * g[k];
      ++count;
    }
  }
  return sum / count;
}

double LargestDeviationFromOne(const cv::Mat& gains) {
  return cv::norm(gains - cv::Scalar::all(1), cv::NORM_INF);
}

TEST(ColorAdjustment, RampGainsBalanceADarkerLens) {
  Fixture f(1);
  const std::vector<cv::Mat> images{Render(0, 1.0), Render(1, 0.85)};
  const cv::Mat gains = f.Gains(images);
  ASSERT_EQ(gains.size(), cv::Size(kWidth, 2 * kHeight));
  const cv::Vec3d a = SeamMean(images[0], f.maps[0], gains, 0);
  const cv::Vec3d b = SeamMean(images[1], f.maps[1], gains, 1);
  const cv::Vec3d raw_b =
      SeamMean(images[1], f.maps[1], cv::Mat(gains.size(), CV_32FC3, cv::Scalar::all(1)), 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(a[k] / b[k], 1, 0.02) << k;
    EXPECT_GT(b[k], raw_b[k] * 1.05) << k;  // the darker lens is brightened
  }
  // On its own axis, far from the seam, a lens keeps a gain of 1.
  EXPECT_EQ(gains.at<cv::Vec3f>(kHeight / 2, 0), cv::Vec3f(1, 1, 1));
  EXPECT_EQ(gains.at<cv::Vec3f>(kHeight + kHeight / 2, kWidth / 2), cv::Vec3f(1, 1, 1));
}

// Nothing to correct leaves every gain at 1: the seam agrees, it is black, there is no
// overlap, the input type is not measured, or the mode computes nothing.
// The ramp gains of a fixed scene, recorded from the plain per-column loops: a faster form of
// the pass must give the same floats.
TEST(ColorAdjustment, RampGainsKeepTheirValuesToTheBit) {
  Fixture f(1);
  const cv::Mat gains = f.Gains({Render(0, 1.0), Render(1, 0.85)});
  ASSERT_TRUE(gains.isContinuous());
  EXPECT_GT(LargestDeviationFromOne(gains), 0.02);
  EXPECT_EQ(support::Digest(gains), 191945179739501358ull);
}

TEST(ColorAdjustment, NothingToCorrectGivesUnitGains) {
  const cv::Mat scene = Render(0, 1.0);
  const cv::Mat black = cv::Mat::zeros(kLensSize, kLensSize, CV_8UC3);
  const cv::Mat grey(kLensSize, kLensSize, CV_8UC1, cv::Scalar(90));
  const struct {
    const char* what;
    int mode;
    double band;
    std::vector<cv::Mat> images;
    double tolerance;
  } cases[] = {
      // The two lenses sample the one scene at other pixels.
      {"equal lenses", 1, kBand, {Render(0, 0.9), Render(1, 0.9)}, 2e-3},
      {"black overlap", 1, kBand, {black, black}, 1e-6},
      {"no overlap", 1, 0, {scene, Render(1, 0.5)}, 1e-6},
      {"one-channel 8-bit input", 1, kBand, {grey, grey * 0.5}, 1e-6},
      {"mode 0", 0, kBand, {scene, Render(1, 0.5)}, 1e-6},
      {"mode 3", 3, kBand, {scene, Render(1, 0.5)}, 1e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.mode, c.band);
    EXPECT_LT(LargestDeviationFromOne(f.Gains(c.images)), c.tolerance);
  }
}

// With one 16-bit channel only channel 0 is measured; the others follow the bare ramp.
TEST(ColorAdjustment, SixteenBitInputIsMeasuredInItsOneChannel) {
  Fixture f(1);
  std::vector<cv::Mat> images(2);
  for (int i = 0; i < 2; ++i) {
    cv::Mat channels[3];
    cv::split(Render(i, i == 0 ? 1.0 : 0.8), channels);
    channels[1].convertTo(images[i], CV_16UC1, 40);
  }
  const cv::Mat gains = f.Gains(images);
  const int seam_row = kHeight / 2;
  int x = 0;
  while (std::abs(Direction(x, seam_row)[0]) > 0.02) ++x;
  const cv::Vec3f g0 = gains.at<cv::Vec3f>(seam_row, x);
  const cv::Vec3f g1 = gains.at<cv::Vec3f>(kHeight + seam_row, x);
  EXPECT_LT(g0[0], 0.97f);
  EXPECT_GT(g1[0], 1.03f);
  EXPECT_NEAR(g0[1], 2, 0.1);
  EXPECT_NEAR(g1[2], 2, 0.1);
}

// The channels a one-channel input lacks carry the bare ramp: in the rotated panorama lens 0's gain
// is 1 down to row H / K, K = 1 / ((1 - rampRatio) / 2), and then rises by 4 / H a row whatever the
// ratio; lens 1 mirrors it. Rotated back, the ramp is linear in the rotated row, so the bilinear
// return is exact: row Y = acos(x) (H - 1) / pi of the direction's x, the axis of lens 0.
TEST(ColorAdjustment, RampStartsAtItsRatioAndRisesByAFixedSlope) {
  std::vector<cv::Mat> images(2);
  for (int i = 0; i < 2; ++i) {
    cv::Mat channels[3];
    cv::split(Render(i, i == 0 ? 1.0 : 0.8), channels);
    channels[1].convertTo(images[i], CV_16UC1, 40);
  }
  for (const float ratio : {0.5f, 0.6f, 0.3f}) {
    SCOPED_TRACE(ratio);
    Fixture f(1);
    f.adjustment.setRampRatio(ratio);
    const cv::Mat gains = f.Gains(images);
    const double start = kHeight * (1 - ratio) * 0.5;
    int checked = 0;
    double worst = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double row = std::acos(Direction(x, y)[0]) * (kHeight - 1) / CV_PI;
        // Both taps of the return inside the rising part of one lens's ramp.
        const double from_top = row, from_bottom = kHeight - 1 - row;
        for (int lens = 0; lens < 2; ++lens) {
          const double t = lens == 0 ? from_top : from_bottom;
          const double other = lens == 0 ? from_bottom : from_top;
          if (t < start + 1.5 || other < 1.5) continue;
          const double expected = 1 + 4.0 / kHeight * (t - start);
          for (const int k : {1, 2}) {
            const double g = gains.at<cv::Vec3f>(lens * kHeight + y, x)[k];
            worst = std::max(worst, std::abs(g - expected));
          }
          ++checked;
        }
      }
    }
    EXPECT_GT(checked, 10000);
    EXPECT_LT(worst, 2e-4);
  }
}

TEST(ColorAdjustment, EdgeGainsGrowBeyondNineTenthsOfTheRadius) {
  hqc::CameraOffset offset;
  offset.SetOffset(support::kPairOffsetV1);
  std::vector<float> cx, cy, r;
  ASSERT_TRUE(offset.GetLensCircles(cx, cy, r));
  std::vector<int32_t> widths, heights;
  ASSERT_TRUE(offset.GetImageSizes(widths, heights));
  ColorAdjustment adjustment;
  adjustment.setCameraOffset(offset);
  adjustment.setSphereMap(SphereMap());
  adjustment.setBlendAlphas(Weights());
  const std::vector<cv::Mat> maps{FisheyeMap(0, {cx[0], cy[0], r[0], widths[0], heights[0]}),
                                  FisheyeMap(1, {cx[1], cy[1], r[1], widths[0], heights[0]})};
  adjustment.setFisheyeMaps(maps);
  adjustment.setAdjustMode(1);
  adjustment.setEdgeGainEnable(true);
  const cv::Mat black = cv::Mat::zeros(64, 128, CV_8UC3);
  adjustment.calcGainMaps({black, black});
  cv::Mat gains;
  adjustment.getGainMap(gains);
  // Lens 0's axis (+X) is at x = 0 on the middle row; its rim at 100 degrees is x = 311.
  EXPECT_NEAR(gains.at<cv::Vec3f>(kHeight / 2, 0)[0], 1, 1e-6);
  const int rim = static_cast<int>(std::lround(kWidth * (1 - 100.0 / 360)));
  const double rho = std::acos(Direction(rim, kHeight / 2)[0]) / kHalfField;
  EXPECT_NEAR(gains.at<cv::Vec3f>(kHeight / 2, rim)[1], 1 + (rho - 0.9), 1e-3);
  EXPECT_NEAR(gains.at<cv::Vec3f>(kHeight + kHeight / 2, kWidth / 2)[2], 1, 1e-6);

  // Without circles there are no edge gains.
  ColorAdjustment bare;
  bare.setSphereMap(SphereMap());
  bare.setBlendAlphas(Weights());
  bare.setFisheyeMaps(maps);
  bare.setEdgeGainEnable(true);
  bare.calcGainMaps({black, black});
  bare.getGainMap(gains);
  EXPECT_LT(LargestDeviationFromOne(gains), 1e-6);
}

// Rim weights of a frame smaller than the lens picture: frame positions scale up into the picture,
// where the circles are measured.
TEST(ColorAdjustment, RimWeightsFollowTheLensCircles) {
  hqc::CameraOffset offset;
  offset.SetOffset(support::kPairOffsetV1);
  std::vector<float> cx, cy, r;
  ASSERT_TRUE(offset.GetLensCircles(cx, cy, r));
  std::vector<int32_t> widths, heights;
  ASSERT_TRUE(offset.GetImageSizes(widths, heights));
  constexpr int kScale = 8;
  const int width = widths[0] / kScale;
  const int height = heights[0] / kScale;
  ColorAdjustment adjustment;
  adjustment.init(support::kPairOffsetV1, width, height);
  cv::Mat weights(height, width, CV_32FC1, cv::Scalar(-1));
  adjustment.fillRimWeightMap(weights);
  for (int lens = 0; lens < 2; ++lens) {
    SCOPED_TRACE(lens);
    const double x0 = cx[lens] / kScale;
    const double y0 = cy[lens] / kScale;
    const double radius = r[lens] / kScale;
    EXPECT_FLOAT_EQ(weights.at<float>(static_cast<int>(y0), static_cast<int>(x0)), 1);
    const int x = static_cast<int>(x0);
    const int y = static_cast<int>(y0 + 0.85 * radius);
    const double rho = std::hypot((x - x0) * kScale, (y - y0) * kScale) / r[lens];
    EXPECT_NEAR(weights.at<float>(y, x), std::pow(2.0, rho - 0.7), 1e-4);
  }
}

TEST(ColorAdjustment, RefusesSetUpsItCannotUse) {
  ColorAdjustment adjustment;
  adjustment.setSphereMap(SphereMap());
  const std::vector<cv::Mat> weights = Weights();
  adjustment.setBlendAlphas({weights[0]});
  cv::Mat gains;
  adjustment.getGainMap(gains);
  EXPECT_TRUE(gains.empty());
  adjustment.setBlendAlphas({weights[0], weights[1](cv::Rect(0, 0, 100, 100)).clone()});
  adjustment.getGainMap(gains);
  EXPECT_TRUE(gains.empty());
  adjustment.setBlendAlphas(weights);
  adjustment.setFisheyeMaps({FisheyeMap(0, kOwnCircle)});
  adjustment.setAdjustMode(1);
  adjustment.calcGainMaps({Render(0, 1), Render(1, 0.5)});
  adjustment.calcGainMaps({Render(0, 1)});
  adjustment.getGainMap(gains);
  EXPECT_LT(LargestDeviationFromOne(gains), 1e-6);
}

// The helpers that no pipeline calls take what their callers hand them: images that do not fit
// one another, or maps of another type or size, leave the outputs alone (before, their rows were
// read and written past their bytes).
TEST(ColorAdjustment, HelpersLeaveInputsThatDoNotFitAlone) {
  const cv::Mat a(40, 30, CV_8UC3, cv::Scalar::all(10));
  const cv::Mat b(40, 30, CV_8UC3, cv::Scalar::all(20));
  const cv::Mat mask(40, 30, CV_8UC1, cv::Scalar(1));
  ColorAdjustment adjustment;
  double mean_a[4] = {};
  double mean_b[4] = {};
  adjustment.calcMeanColors(a, b, mask, mean_a, mean_b, 255);
  EXPECT_EQ(mean_a[0], 10);
  EXPECT_EQ(mean_b[2], 20);
  std::vector<cv::Vec3b> list_a, list_b;
  adjustment.collectSamples(a, b, mask, list_a, list_b, -3, 2, 255);
  EXPECT_EQ(list_a.size(), 5u * 30);

  const cv::Mat large(4000, 4000, CV_8UC1, cv::Scalar(1));
  const struct {
    const char* what;
    cv::Mat b, mask;
  } unfit[] = {
      {"a larger second image", cv::Mat(4000, 4000, CV_8UC3, cv::Scalar::all(20)), large},
      {"a larger mask", b, large},
      {"a mask of another type", b, cv::Mat(40, 30, CV_16UC1, cv::Scalar(1))},
      {"a second image of another type", cv::Mat(40, 30, CV_8UC1, cv::Scalar(20)), mask},
  };
  for (const auto& c : unfit) {
    SCOPED_TRACE(c.what);
    const cv::Mat small_a(20, 10, CV_8UC3, cv::Scalar::all(10));
    std::fill_n(mean_a, 4, 7.0);
    adjustment.calcMeanColors(small_a, c.b, c.mask, mean_a, mean_b, 255);
    EXPECT_EQ(mean_a[0], 0);
    list_a.clear();
    adjustment.collectSamples(small_a, c.b, c.mask, list_a, list_b, 0, 4000, 255);
    EXPECT_TRUE(list_a.empty());
    ColorAdjustment::calcStripMeanColors(small_a, c.b, mean_a, mean_b, 255);
    EXPECT_EQ(mean_b[0], 0);
  }
  std::vector<unsigned short> words_a, words_b;
  adjustment.collectSamples(cv::Mat(20, 10, CV_16UC1, cv::Scalar(1)), large, large, words_a,
                            words_b, 0, 4000, 255);
  EXPECT_TRUE(words_a.empty());

  // The rim weights need the strip set-up.
  adjustment.init(support::kPairOffsetV1, 760, 380);
  for (const cv::Mat& given : {cv::Mat(), cv::Mat(512, 1024, CV_8UC1, cv::Scalar(3)),
                               cv::Mat(100, 100, CV_32FC3, cv::Scalar::all(3))}) {
    cv::Mat map = given.clone();
    adjustment.fillSphereMap(map);
    adjustment.mirrorMapX(map);
    adjustment.fillRimWeightMap(map);
    EXPECT_EQ(cv::norm(map, given, cv::NORM_INF), 0);
  }
  cv::Mat sphere(512, 1024, CV_32FC3, cv::Scalar::all(3));
  adjustment.fillSphereMap(sphere);
  EXPECT_NEAR(sphere.at<cv::Vec3f>(0, 0)[2], 1, 1e-6);
  // A grid of one row lies on the pole, one of one column on the first meridian: no angle is a
  // division by zero.
  for (const cv::Size grid : {cv::Size(8, 1), cv::Size(1, 5), cv::Size(1, 1)}) {
    SCOPED_TRACE(grid);
    adjustment.setSphereMap(cv::Mat(grid, CV_32FC3, cv::Scalar(0, 0, 1)));
    cv::Mat map(grid, CV_32FC3, cv::Scalar::all(3));
    adjustment.fillSphereMap(map);
    EXPECT_TRUE(cv::checkRange(map));
    for (int y = 0; y < grid.height; ++y) {
      const double theta = grid.height > 1 ? y * CV_PI / (grid.height - 1) : 0;
      for (int x = 0; x < grid.width; ++x) {
        const double phi = 2 * CV_PI - (grid.width > 1 ? x * 2 * CV_PI / (grid.width - 1) : 0);
        const cv::Vec3f d = map.at<cv::Vec3f>(y, x);
        EXPECT_NEAR(d[0], std::cos(phi) * std::sin(theta), 1e-6);
        EXPECT_NEAR(d[1], std::sin(phi) * std::sin(theta), 1e-6);
        EXPECT_NEAR(d[2], std::cos(theta), 1e-6);
      }
    }
  }
}

// The exposure gains of two completely overlapping 8-bit images solve the gain-compensation
// normal equations, worked out here by Cramer's rule; inputs that do not fit give no gains.
TEST(ColorAdjustment, ExposureGainsOfImagesThatFitAndOfOthers) {
  cv::Mat a(8, 8, CV_8UC1);
  cv::RNG(3).fill(a, cv::RNG::UNIFORM, 40, 90);
  cv::Mat b(12, 10, CV_8UC1, cv::Scalar(200));
  b(cv::Rect(0, 0, 8, 8)).setTo(120);
  const double i01 = cv::mean(a)[0], i10 = 120, n = 64;
  const double p = 200 * n + 0.02 * i01 * i01 * n, q = -0.02 * i01 * i10 * n,
               r = 200 * n + 0.02 * i10 * i10 * n, det = p * r - q * q;
  const cv::Mat gains = ColorAdjustment::calcExposureGains(a, b);
  ASSERT_EQ(gains.size(), cv::Size(1, 2));
  ASSERT_EQ(gains.type(), CV_64FC1);
  EXPECT_NEAR(gains.at<double>(0), (200 * n * r - q * 200 * n) / det, 1e-12);
  EXPECT_NEAR(gains.at<double>(1), (p * 200 * n - q * 200 * n) / det, 1e-12);

  const struct {
    const char* what;
    cv::Mat a, b;
  } unfit[] = {
      {"a smaller second image", a, cv::Mat(4, 4, CV_8UC1, cv::Scalar(1))},
      {"a second image of 16 bits", a, cv::Mat(8, 8, CV_16UC1, cv::Scalar(1))},
      {"images of three channels", cv::Mat(8, 8, CV_8UC3), cv::Mat(8, 8, CV_8UC3)},
      {"empty images", cv::Mat(), cv::Mat()},
      {"an empty first image", cv::Mat(0, 8, CV_8UC1), b},
  };
  for (const auto& c : unfit) {
    SCOPED_TRACE(c.what);
    cv::Mat result;
    EXPECT_NO_THROW(result = ColorAdjustment::calcExposureGains(c.a, c.b));
    EXPECT_TRUE(result.empty());
  }
}

// A refused set-up keeps what the one before it made: the strips of a good init, and the
// panorama state, which a sphere map of another size drops until it is set up again.
TEST(ColorAdjustment, RefusedOrResizedSetUpsLeaveNoStaleState) {
  constexpr int kFrameWidth = 760;
  constexpr int kFrameHeight = 380;
  cv::Mat frame(kFrameHeight, kFrameWidth, CV_8UC3);
  cv::RNG rng(11);
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) {
      const double scale = x < kFrameWidth / 2 ? 1.0 : 0.85;
      for (int k = 0; k < 3; ++k) {
        frame.at<cv::Vec3b>(y, x)[k] =
            cv::saturate_cast<uchar>((100 + 25 * k + rng.uniform(-8, 8)) * scale);
      }
    }
  }
  support::LogCapture log;
  ColorAdjustment good;
  good.init(support::kPairOffsetV1, kFrameWidth, kFrameHeight);
  cv::Mat expected = frame.clone();
  good.adjust(expected);
  ASSERT_GT(cv::norm(expected, frame, cv::NORM_INF), 0);
  const struct {
    const char* what;
    const char* offset;
    int width, height;
  } refused[] = {
      {"one lens", support::kSingleOffsetV1, kFrameWidth, kFrameHeight},
      {"no offset", "", kFrameWidth, kFrameHeight},
      {"a frame width of 0", support::kPairOffsetV1, 0, kFrameHeight},
      {"a negative frame height", support::kPairOffsetV1, kFrameWidth, -1},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    ColorAdjustment adjustment;
    adjustment.init(support::kPairOffsetV1, kFrameWidth, kFrameHeight);
    adjustment.init(c.offset, c.width, c.height);
    cv::Mat adjusted = frame.clone();
    adjustment.adjust(adjusted);
    EXPECT_EQ(cv::norm(adjusted, expected, cv::NORM_INF), 0);
  }

  Fixture f(1);
  ASSERT_TRUE(f.adjustment.isSetUp());
  cv::Mat larger;
  cv::resize(SphereMap(), larger, {2 * kWidth, kHeight}, 0, 0, cv::INTER_NEAREST);
  f.adjustment.setSphereMap(larger);
  EXPECT_FALSE(f.adjustment.isSetUp());
  cv::Mat gains;
  f.adjustment.getGainMap(gains);
  EXPECT_TRUE(gains.empty());
  f.adjustment.calcGainMaps({Render(0, 1.0), Render(1, 0.85)});
  f.adjustment.getGainMap(gains);
  EXPECT_TRUE(gains.empty());
  // The same size again keeps the set-up.
  Fixture same(1);
  same.adjustment.setSphereMap(SphereMap());
  EXPECT_TRUE(same.adjustment.isSetUp());
  EXPECT_EQ(same.Gains({Render(0, 1.0), Render(1, 0.85)}).size(), cv::Size(kWidth, 2 * kHeight));
}

TEST(ColorAdjustment, GainTablesOfADarkerLens) {
  Fixture f(2);
  testing::internal::CaptureStdout();
  f.adjustment.calcGainMaps({Render(0, 1.0), Render(1, 0.85)});
  testing::internal::GetCapturedStdout();
  const auto left = f.adjustment.getLeftLut();
  const auto right = f.adjustment.getRightLut();
  ASSERT_EQ(left.size(), 256u);
  ASSERT_EQ(right.size(), 256u);
  // Lens 1's table lifts a mid level by about 1/0.85 relative to lens 0's.
  EXPECT_NEAR(static_cast<double>(right[100][0]) / left[100][0], 1 / 0.85, 0.03);
  EXPECT_EQ(left[100][0], left[100][2]);
}

// A frame whose right half is 10% darker, side by side in the layout of the pair offset.
TEST(ColorAdjustment, SeamStripsHalveABrightnessStep) {
  constexpr int kFrameWidth = 760;
  constexpr int kFrameHeight = 380;
  cv::Mat frame(kFrameHeight, kFrameWidth, CV_8UC3);
  cv::RNG rng(9);
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) {
      const double scale = x < kFrameWidth / 2 ? 1.0 : 0.9;
      for (int k = 0; k < 3; ++k) {
        frame.at<cv::Vec3b>(y, x)[k] =
            cv::saturate_cast<uchar>((110 + 20 * k + rng.uniform(-8, 8)) * scale);
      }
    }
  }
  const auto half_mean = [&](const cv::Mat& image, int half) {
    cv::Mat lab;
    cv::cvtColor(image(cv::Rect(half * kFrameWidth / 2, 0, kFrameWidth / 2, kFrameHeight)), lab,
                 cv::COLOR_BGR2Lab);
    return cv::mean(lab)[0];
  };
  const double before = half_mean(frame, 0) - half_mean(frame, 1);
  ColorAdjustment adjustment;
  adjustment.init(support::kPairOffsetV1, kFrameWidth, kFrameHeight);
  support::LogCapture log;
  adjustment.adjust(frame);
  const double after = half_mean(frame, 0) - half_mean(frame, 1);
  EXPECT_GT(before, 5);
  EXPECT_LT(std::abs(after), before / 2);
  EXPECT_TRUE(log.Contains("adjustment time:"));

  // A frame of another size is left alone, and so is one whose strips are black.
  cv::Mat other(100, 200, CV_8UC3, cv::Scalar(10, 20, 30));
  const cv::Mat other_copy = other.clone();
  adjustment.adjust(other);
  EXPECT_EQ(cv::norm(other, other_copy, cv::NORM_INF), 0);
  cv::Mat black = cv::Mat::zeros(kFrameHeight, kFrameWidth, CV_8UC3);
  adjustment.adjust(black);
  EXPECT_EQ(cv::countNonZero(black.reshape(1)), 0);

  // Lens 0's seam strip lies near its rim: with that ring black, its strip mean is 0, and the
  // bright rest of its half must not be scaled by a ratio over 0.
  cv::Mat ring(kFrameHeight, kFrameWidth, CV_8UC3, cv::Scalar(90, 100, 110));
  cv::circle(ring, {kFrameWidth / 4, kFrameHeight / 2}, kFrameHeight / 2, cv::Scalar::all(0), 60);
  const cv::Vec3b centre = ring.at<cv::Vec3b>(kFrameHeight / 2, kFrameWidth / 4);
  adjustment.adjust(ring);
  const cv::Vec3b adjusted = ring.at<cv::Vec3b>(kFrameHeight / 2, kFrameWidth / 4);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(adjusted[k], centre[k], 2) << k;

  // An offset of one lens sets nothing up.
  ColorAdjustment single;
  single.init(support::kSingleOffsetV1, kFrameWidth, kFrameHeight);
  cv::Mat untouched = frame.clone();
  single.adjust(untouched);
  EXPECT_EQ(cv::norm(untouched, frame, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace tvq
