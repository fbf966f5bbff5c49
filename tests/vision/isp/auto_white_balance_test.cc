#include "vision/isp/white_balance/auto_white_balance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>

#include "fixtures.h"
#include "support/log_capture.h"
#include "vision/isp/common/raw_type.h"

namespace hqc::isp {
namespace {

constexpr float kCast[3] = {0.5F, 1, 0.7F};

// A textured grey scene seen through a cast: red and blue respond by `cast` relative to green.
cv::Mat CastScene(int rows, int cols, const float cast[3], int lo, int hi) {
  const cv::Mat grey = isp_test::FromNumpy(
      "rng = np.random.default_rng(3)\n"
      "y, x = np.mgrid[0:rows, 0:cols]\n"
      "v = 0.5 + 0.25 * np.sin(x / 9.0) * np.cos(y / 13.0) + 0.2 * rng.random((rows, cols))\n"
      "v = " +
          std::to_string(lo) + " + v * " + std::to_string(hi - lo) +
          "\n"
          "sys.stdout.buffer.write(v.astype(np.float32).tobytes())\n",
      rows, cols, CV_32FC1);
  cv::Mat bgr;
  cv::merge(std::vector<cv::Mat>{grey * cast[2], grey, grey * cast[0]}, bgr);
  bgr.convertTo(bgr, CV_16UC3);
  return bgr;
}

cv::Mat MosaicOf(const cv::Mat& bgr, int raw_type) {
  return isp_test::MosaicInNumpy(bgr, raw_type);
}

RawParams Params(int raw_type, float black = 0, float white = 65535) {
  RawParams params;
  params.rawType = raw_type;
  for (float& level : params.blackLevel) level = black;
  params.whiteLevel = white;
  return params;
}

void ExpectRatios(const float ratios[3], const float expected[3], float tolerance) {
  EXPECT_NEAR(ratios[0], expected[0], expected[0] * tolerance);
  EXPECT_EQ(ratios[1], 1);
  EXPECT_NEAR(ratios[2], expected[2], expected[2] * tolerance);
}

TEST(RawAutoWhiteBalance, EstimatorsFindACastOnAGreyScene) {
  const cv::Mat scene = CastScene(640, 640, kCast, 2000, 50000);
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    SCOPED_TRACE(raw_type);
    const cv::Mat raw = MosaicOf(scene, raw_type);
    const RawParams params = Params(raw_type);
    float blocks[3] = {0, 0, 0}, grey[3] = {0, 0, 0}, highlight[3] = {0, 0, 0};
    ASSERT_TRUE(RawAutoWhiteBalancing(raw, params, blocks).ok());
    ExpectRatios(blocks, kCast, 0.01F);
    ASSERT_TRUE(internal::RawGrayWorldCPU(raw, params, grey).ok());
    ExpectRatios(grey, kCast, 0.01F);
    // No green has clipped: the plain grey world.
    ASSERT_TRUE(internal::RawGrayWorldHighlightCPU(raw, params, highlight).ok());
    ExpectRatios(highlight, kCast, 0.01F);
  }
}

TEST(RawAutoWhiteBalance, TrimmingIgnoresOneStronglyColouredBlock) {
  cv::Mat scene = CastScene(512, 512, kCast, 2000, 40000);
  scene(cv::Rect(128, 128, 128, 128)).setTo(cv::Scalar(30000, 2000, 600));
  const cv::Mat raw = MosaicOf(scene, 1);
  float ratios[3];
  ASSERT_TRUE(RawAutoWhiteBalancing(raw, Params(1), ratios).ok());
  ExpectRatios(ratios, kCast, 0.01F);
  ASSERT_TRUE(BgrAutoWBAnalyze(scene, 65535, ratios).ok());
  ExpectRatios(ratios, kCast, 0.01F);
}

TEST(RawAutoWhiteBalance, ApplyingNeutralisesTheCast) {
  const cv::Mat scene = CastScene(512, 512, kCast, 2000, 30000);
  const RawParams params = Params(2, 0, 65535);
  cv::Mat balanced;
  ASSERT_TRUE(RawAutoWhiteBalancingApply(MosaicOf(scene, 2), balanced, params).ok());
  // Raw type 2: blue at (0, 0), red at (1, 1); both now match their green neighbours.
  double sums[4] = {};
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 512; ++x) sums[2 * (y % 2) + x % 2] += balanced.at<uint16_t>(y, x);
  }
  EXPECT_NEAR(sums[0] / sums[1], 1, 0.01);
  EXPECT_NEAR(sums[3] / sums[1], 1, 0.01);
}

TEST(RawAutoWhiteBalance, UnusableEstimatesAreRefused) {
  float ratios[3] = {7, 7, 7};
  // An interior of nothing: 256 rows leave no sample 128 in from every edge.
  const cv::Mat small(256, 400, CV_16UC1, cv::Scalar(1000));
  EXPECT_EQ(internal::RawGrayWorldCPU(small, Params(1), ratios).code, kInvalidParam);
  EXPECT_EQ(ratios[0], 7);
  EXPECT_EQ(RawAutoWhiteBalancing(small, Params(9), ratios).code, kInvalidParam);
  EXPECT_EQ(RawAutoWhiteBalancing(cv::Mat(6, 7, CV_16UC1), Params(1), ratios).code, kInvalidParam);
  support::LogCapture log;
  cv::UMat umat(8, 8, CV_16UC1);
  EXPECT_EQ(RawAutoWhiteBalancing(umat, Params(1), ratios).code, kUnsupported);
  EXPECT_TRUE(log.Contains("hqc: unsupported data type."));
  // Fewer than 8 rows: every block is empty and the estimate is (1, 1, 1).
  ASSERT_TRUE(
      RawAutoWhiteBalancing(cv::Mat(6, 40, CV_16UC1, cv::Scalar(100)), Params(1), ratios).ok());
  EXPECT_FLOAT_EQ(ratios[0], 1);
  EXPECT_FLOAT_EQ(ratios[2], 1);
}

TEST(RawAutoWhiteBalance, ClippedGreensPullTowardTheirRedBlueRatio) {
  // Grey world finds (0.5, 1, 0.7); cells with clipped green and red/blue 1 pull the result.
  cv::Mat scene = CastScene(512, 512, kCast, 2000, 20000);
  scene(cv::Rect(200, 200, 100, 100)).setTo(cv::Scalar(30000, 65535, 30000));
  const cv::Mat raw = MosaicOf(scene, 1);
  float grey[3], pulled[3];
  ASSERT_TRUE(internal::RawGrayWorldCPU(raw, Params(1), grey).ok());
  ASSERT_TRUE(internal::RawGrayWorldHighlightCPU(raw, Params(1), pulled).ok());
  const double v = grey[0], w = grey[2], s = 1;
  EXPECT_NEAR(pulled[0], (s * w + (s * s + 1) * v) / (s * s + 2), 1e-4);
  EXPECT_NEAR(pulled[2], (2 * w + s * v) / (s * s + 2), 1e-4);
}

TEST(BgrAutoWB, ApplicationStagesDivideByTheRatios) {
  const cv::Mat image = (cv::Mat_<cv::Vec3w>(1, 3) << cv::Vec3w(100, 50, 3),
                         cv::Vec3w(40000, 7, 11), cv::Vec3w(0, 0, 0));
  const float ratios[3] = {2, 1, 0.5F};
  cv::Mat out;
  ASSERT_TRUE(BgrAutoWBApply(image, out, 65535, ratios).ok());
  EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(200, 50, 1));
  EXPECT_EQ(out.at<cv::Vec3w>(0, 1), cv::Vec3w(65535, 7, 5));
  const float zero[3] = {0, 1, 1};
  EXPECT_EQ(BgrAutoWBApply(image, out, 65535, zero).code, kInvalidParam);
  EXPECT_EQ(UnderwaterAutoWBApply(image, out, 65535, zero).code, kInvalidParam);
  support::LogCapture log;
  EXPECT_EQ(BgrAutoWBApply(cv::Mat(2, 2, CV_8UC3), out, 255, ratios).code, kInvalidParam);
  EXPECT_TRUE(log.Contains("hqc: invalid input."));
  float estimate[3];
  EXPECT_EQ(BgrAutoWBAnalyze(cv::Mat(2, 2, CV_8UC3), 255, estimate).code, kInvalidParam);
  EXPECT_TRUE(log.Contains("hqc: input is invalid"));

  const cv::Mat grey(64, 64, CV_16UC3, cv::Scalar::all(20000));
  ASSERT_TRUE(BgrAutoWB(grey, out, 65535).ok());
  EXPECT_EQ(cv::norm(out, grey, cv::NORM_INF), 0);
}

TEST(BgrAutoWB, ApplicationsSaturateAtSixteenBitsWhateverTheMaximum) {
  // A maximum above the 16-bit range lets a doubled sample pass it: it must saturate, not wrap.
  const cv::Mat image(1, 1, CV_16UC3, cv::Scalar::all(60000));
  const float ratios[3] = {0.5F, 0.5F, 0.5F};
  for (const int max_value : {65536, 200000}) {
    SCOPED_TRACE(max_value);
    cv::Mat plain, underwater;
    ASSERT_TRUE(BgrAutoWBApply(image, plain, max_value, ratios).ok());
    EXPECT_EQ(plain.at<cv::Vec3w>(0, 0), cv::Vec3w(65535, 65535, 65535));
    ASSERT_TRUE(UnderwaterAutoWBApply(image, underwater, max_value, ratios).ok());
    EXPECT_EQ(underwater.at<cv::Vec3w>(0, 0), cv::Vec3w(65535, 65535, 65535));
  }
}

TEST(UnderwaterAutoWBApply, FadesInAndKeepsTheHueOfCompressedColours) {
  const float ratios[3] = {1, 1, 0.5F};
  cv::Mat out;
  const cv::Mat dark = (cv::Mat_<cv::Vec3w>(1, 2) << cv::Vec3w(5, 5, 5), cv::Vec3w(0, 0, 0));
  ASSERT_TRUE(UnderwaterAutoWBApply(dark, out, 1000, ratios).ok());
  EXPECT_EQ(out.at<cv::Vec3w>(0, 0)[0], 7);  // ⌊5 × 5 / 10⌋ + 10 × 5 / 10.
  EXPECT_EQ(out.at<cv::Vec3w>(0, 1), cv::Vec3w(0, 0, 0));
  // Blue doubled past 1.5 × the largest channel: compressed, with the mean kept.
  const cv::Mat bright = (cv::Mat_<cv::Vec3w>(1, 1) << cv::Vec3w(20000, 12000, 10000));
  ASSERT_TRUE(UnderwaterAutoWBApply(bright, out, 65535, ratios).ok());
  const cv::Vec3w result = out.at<cv::Vec3w>(0, 0);
  EXPECT_NEAR(result[0] + result[1] + result[2], 40000 + 12000 + 10000, 3);
  // Colour (t, u) of the gained pixel, scaled by 1 − (1 − √q)² toward that of the clipped one.
  const double t = 2 * 40000 - 10000 - 12000, u = 1.732058 * (10000 - 12000);
  const double tc = 2 * 30000 - 10000 - 12000, q = (tc * tc + u * u) / (t * t + u * u);
  const double f = 1 - (1 - std::sqrt(q)) * (1 - std::sqrt(q));
  EXPECT_NEAR(result[0], t * f / 3 + 62000 / 3.0, 1);
  EXPECT_NEAR(result[2] - result[1], 2 * u * f / 3.464116, 1);
  // A grey pixel pushed past the limit keeps its gained values.
  const float all_half[3] = {0.5F, 0.5F, 0.5F};
  ASSERT_TRUE(
      UnderwaterAutoWBApply(cv::Mat(1, 1, CV_16UC3, cv::Scalar::all(30000)), out, 65535, all_half)
          .ok());
  EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(60000, 60000, 60000));
}

TEST(BgrGrayWorldWB, BalancesTheInteriorAndCutsAtWhite) {
  const cv::Mat scene = CastScene(400, 400, kCast, 2000, 30000);
  cv::Mat image = scene.clone();
  ASSERT_TRUE(BgrGrayWorldWB(image, 65535).ok());
  const cv::Scalar means = cv::mean(image(cv::Rect(128, 128, 144, 144)));
  EXPECT_NEAR(means[0] / means[1], 1, 0.01);
  EXPECT_NEAR(means[2] / means[1], 1, 0.01);
  cv::Mat small(200, 200, CV_16UC3, cv::Scalar(5000, 4095, 100));
  ASSERT_TRUE(BgrGrayWorldWB(small, 4095).ok());  // No tile: only the cut at 4080.
  EXPECT_EQ(small.at<cv::Vec3w>(3, 3), cv::Vec3w(4080, 4080, 100));
  cv::UMat umat(4, 4, CV_16UC3);
  EXPECT_EQ(BgrGrayWorldWB(umat, 4095).code, kUnsupported);
}

TEST(BgrAutoLevels, StretchesEachChannelBetweenItsPercentiles) {
  cv::Mat image(16, 16, CV_16UC3);
  cv::randu(image, 0, 65536);
  cv::Mat expected = image.clone();
  ASSERT_TRUE(BgrAutoLevels(image, 0, 1, 65536).ok());
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int v = expected.at<cv::Vec3w>(y, x)[c];
        ASSERT_EQ(image.at<cv::Vec3w>(y, x)[c], v == 0 ? 0 : v - 1);
      }
    }
  }
  EXPECT_EQ(BgrAutoLevels(image, 0, 1, 3).code, kInvalidParam);
}

TEST(RawRegionSums, LeavesOutTilesNearSaturationAndAddsGreensWithoutOverflow) {
  const int black[4] = {0, 0, 0, 0};
  // Raw type 1 cells of red 1000, greens 40000 and 40000, blue 500: green sums to 80000, halved.
  cv::Mat raw(16, 16, CV_16UC1);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int k = 2 * (y % 2) + x % 2;
      raw.at<uint16_t>(y, x) = k == 0 ? 1000 : k == 3 ? 500 : 40000;
    }
  }
  const RegionSums sums = RawRegionSums(raw, {0, 0, 16, 16}, 0x94949494, black, 65520);
  EXPECT_FLOAT_EQ(sums.red, 0.001F + 64 * 1000);
  EXPECT_FLOAT_EQ(sums.green, 0.001F + 64 * 40000);
  EXPECT_FLOAT_EQ(sums.blue, 0.001F + 64 * 500);
  // Red near saturation in one cell of each tile leaves every tile out.
  for (int y = 0; y < 16; y += 8) {
    for (int x = 0; x < 16; x += 8) raw.at<uint16_t>(y, x) = 65510;
  }
  const RegionSums saturated = RawRegionSums(raw, {0, 0, 16, 16}, 0x94949494, black, 65520);
  EXPECT_FLOAT_EQ(saturated.red, 0.001F);
  EXPECT_FLOAT_EQ(saturated.green, 0.001F);
  // A region reaching past the image counts only what lies inside.
  const RegionSums cut = RawRegionSums(raw, {8, 8, 64, 64}, 0x94949494, black, 65520);
  EXPECT_FLOAT_EQ(cut.blue, 0.001F);  // Its one tile holds the near-saturated red.
  // Narrower than 8 samples: no whole tile.
  EXPECT_FLOAT_EQ(RawRegionSums(raw, {0, 0, 6, 16}, 0x94949494, black, 65520).blue, 0.001F);
}

// The region sums of a mosaic with four different black levels, against numpy's reading of the
// steps: black-corrected samples clipped to the white level, green halved per cell, whole 4 × 4
// tiles of the half-size image, and each colour tested for saturation against its own colour's
// black level. One sample of every tile lies near saturation, so the level decides which count.
TEST(RawRegionSums, MatchANumpyModelWithBlackLevelsPerPosition) {
  constexpr int kWhite16 = 4080;
  const int black[4] = {40, 130, 220, 310};
  cv::Mat raw(64, 72, CV_16UC1);
  cv::RNG rng(17);
  rng.fill(raw, cv::RNG::UNIFORM, 0, 2600);
  for (int y = 0; y < raw.rows; y += 8) {
    for (int x = 0; x < raw.cols; x += 8) {
      raw.at<uint16_t>(y + rng.uniform(0, 8), x + rng.uniform(0, 8)) =
          static_cast<uint16_t>(rng.uniform(kWhite16 - 400, kWhite16 + 60));
    }
  }
  const cv::Rect regions[] = {{0, 0, 72, 64}, {8, 16, 40, 32}, {2, 6, 30, 58}};
  std::string cases = "cases = [";
  std::vector<RegionSums> ours;
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    uint32_t filter = 0;
    ASSERT_TRUE(GetFilterFromRawType(raw_type, &filter).ok());
    for (const cv::Rect& r : regions) {
      ours.push_back(RawRegionSums(raw, r, filter, black, kWhite16));
      cases += "(" + std::to_string(filter) + ", " + std::to_string(r.x) + ", " +
               std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
               std::to_string(r.height) + "), ";
    }
  }
  cases += "]\n";
  const cv::Mat expected = isp_test::FromNumpy(cases + "W, black = " + std::to_string(kWhite16) +
                                                   ", [40, 130, 220, 310]\n"
                                                   R"(raw = images[0].astype(np.int64)
out = []
for f, x, y, w, h in cases:
    colour = [(f >> ((((k >> 1) << 1) & 14 | (k & 1)) << 1)) & 3 for k in range(4)]
    hr, hc = h // 2, w // 2
    cells = np.zeros((hr, hc, 3), np.int64)
    for k in range(4):
        sub = raw[y + (k >> 1):y + 2 * hr:2, x + (k & 1):x + 2 * hc:2]
        cells[..., colour[k]] += np.clip(sub - black[k], 0, W)
    cells[..., 1] >>= 1
    own = [black[colour.index(c)] for c in range(3)]
    sums = np.full(3, 0.001)
    for ti in range(0, hr - 3, 4):
        for tj in range(0, hc - 3, 4):
            tile = cells[ti:ti + 4, tj:tj + 4]
            if not any((tile[..., c] > W - own[c] - 25).any() for c in range(3)):
                sums += tile.reshape(-1, 3).sum(0)
    out.append(sums)
sys.stdout.buffer.write(np.array(out, np.float32).tobytes())
)",
                                               static_cast<int>(ours.size()), 3, CV_32FC1, {raw});
  int empty_regions = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "raw type " << i / 3 << ", region " << regions[i % 3]);
    EXPECT_EQ(ours[i].red, expected.at<float>(i, 0));
    EXPECT_EQ(ours[i].green, expected.at<float>(i, 1));
    EXPECT_EQ(ours[i].blue, expected.at<float>(i, 2));
    empty_regions += ours[i].green < 0.5F;
  }
  EXPECT_EQ(empty_regions, 0) << "every region keeps some tiles";
}

}  // namespace
}  // namespace hqc::isp
