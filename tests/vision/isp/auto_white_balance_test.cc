#include "vision/isp/white_balance/auto_white_balance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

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

// A scene whose 4 × 4 blocks each have a cast of their own, red/green and blue/green per block in
// row-major order, and a brightness of their own. Blocks 4 and 9 hold the largest and smallest
// red ratio, blocks 7 and 14 the next ones; the blue extremes lie in other blocks (2, 5, then 8
// and 12). A patch of clipped blue and green with little red sits in block 10. The grid is cut as
// the estimators cut theirs, and 300 × 404 gives the last row and column of blocks more.
constexpr char kPythonBlockCasts[] = R"(
red = [0.50, 0.55, 0.48, 0.52, 3.00, 0.47, 0.53, 0.90, 0.51, 0.10, 0.49, 0.54, 0.46, 0.52, 0.30, 0.50]
blue = [0.70, 0.75, 3.00, 0.68, 0.72, 0.10, 0.74, 0.71, 1.20, 0.69, 0.73, 0.76, 0.40, 0.70, 0.72, 0.67]
light = [0.6, 0.9, 0.5, 0.5, 0.5, 0.7, 0.4, 1.0, 0.8, 0.6, 0.35, 0.55, 0.45, 0.75, 0.3, 0.65]
def grid(n):
    e = n // 8
    return [(2 * e * i, 2 * e if i < 3 else n - 6 * e) for i in range(4)]
rng = np.random.default_rng(5)
y, x = np.mgrid[0:rows, 0:cols]
v = 0.55 + 0.3 * np.sin(x / 7.0) * np.cos(y / 11.0) + 0.15 * rng.random((rows, cols))
out = np.zeros((rows, cols, 3))
for i, (y0, h) in enumerate(grid(rows)):
    for j, (x0, w) in enumerate(grid(cols)):
        b = 4 * i + j
        g = 40000 * light[b] * v[y0:y0 + h, x0:x0 + w]
        out[y0:y0 + h, x0:x0 + w] = np.stack([g * blue[b], g, g * red[b]], -1)
out[160:200, 220:260] = (65535, 65535, 4000)
sys.stdout.buffer.write(np.clip(np.rint(out), 0, 65535).astype(np.uint16).tobytes())
)";

// The block estimates of a colour image and of its mosaics by an independent reading: block sums
// over whole tiles free of values near saturation (8 × 8 pixels, or 4 × 4 cells of the half-size
// image of a mosaic), then the trimmed ratios. Beside them, what neighbouring rules would answer.
// Each row (the colour image, then raw types 0 to 3): red and blue ratio by the trimmed rule,
// then by each rule of kNeighbours in its order.
constexpr char kPythonTrimmedBlocks[] = R"(
f32 = np.float32
BLACK, WHITE16 = 256, 65520
COLOURS = [[1, 0, 2, 1], [0, 1, 1, 2], [2, 1, 1, 0], [1, 2, 0, 1]]
def grid(n):
    e = n // 8
    return [(2 * e * i, 2 * e if i < 3 else n - 6 * e) for i in range(4)]

def tiles(a, size):
    h, w = a.shape[0] // size, a.shape[1] // size
    a = a[:h * size, :w * size]
    return a.reshape(h, size, w, size, 3).transpose(0, 2, 1, 3, 4).reshape(h, w, size * size, 3)

def sums(t, limit, skip):
    keep = ~(t > limit).any(axis=(2, 3)) if skip else np.ones(t.shape[:2], bool)
    return (0.001 + t[keep].sum(axis=(0, 1)).astype(np.float64)).astype(np.float32)

def colour_blocks(image, skip=True):
    rgb = image[..., ::-1].astype(np.int64)
    return np.array([sums(tiles(rgb[y0:y0 + h, x0:x0 + w], 8), 65535 - 25, skip)
                     for y0, h in grid(image.shape[0]) for x0, w in grid(image.shape[1])])

def raw_blocks(raw, colour, skip=True):
    out = []
    for y0, h in grid(raw.shape[0]):
        for x0, w in grid(raw.shape[1]):
            cells = np.zeros((h // 2, w // 2, 3), np.int64)
            for k in range(4):
                sub = raw[y0 + (k >> 1):y0 + h // 2 * 2:2, x0 + (k & 1):x0 + w // 2 * 2:2]
                cells[..., colour[k]] += np.clip(sub.astype(np.int64) - BLACK, 0, WHITE16)
            cells[..., 1] >>= 1
            out.append(sums(tiles(cells, 4), WHITE16 - BLACK - 25, skip))
    return np.array(out)

def trimmed(blocks):
    total = [f32(0)] * 3
    for b in blocks:
        total = [total[c] + b[c] for c in range(3)]
    ratios = []
    for c in (0, 2):
        ratio = blocks[:, c] / blocks[:, 1]
        hi, lo = int(np.argmax(ratio)), int(np.argmin(ratio))
        ratios.append((total[c] - blocks[hi, c] - blocks[lo, c])
                      / (total[1] - blocks[hi, 1] - blocks[lo, 1]))
    return ratios

def neighbour(blocks, low=1, high=1, blue_by_red=False, mean=False):
    g = blocks[:, 1]
    ratios = []
    for c in (0, 2):
        order = np.argsort(blocks[:, 0 if blue_by_red else c] / g, kind='stable')
        kept = np.ones(16, bool)
        kept[order[:low]] = False
        kept[order[16 - high:]] = False
        part = blocks[kept, c] / g[kept]
        ratios.append(part.mean() if mean else blocks[kept, c].sum() / g[kept].sum())
    return ratios

out = []
for n, image in enumerate(images):
    blocks = (lambda skip: colour_blocks(image, skip) if n == 0 else
              raw_blocks(image, COLOURS[n - 1], skip))
    b = blocks(True)
    row = trimmed(b) + neighbour(b, 0, 0) + neighbour(b, 2, 2) + neighbour(b, 0, 1)
    row += neighbour(b, 1, 0) + neighbour(b, blue_by_red=True) + neighbour(b, mean=True)
    out.append(row + neighbour(blocks(False)))
sys.stdout.buffer.write(np.array(out, np.float32).tobytes())
)";

TEST(AutoWhiteBalance, BlockEstimatesFollowTheTrimmedRuleAndNoNeighbour) {
  constexpr const char* kNeighbours[] = {
      "no trimming",
      "two blocks trimmed at each end",
      "only the largest trimmed",
      "only the smallest trimmed",
      "blue trimmed by the red ratio",
      "the mean of block ratios",
      "tiles near saturation counted",
  };
  constexpr int kBlack = 256;
  const cv::Mat scene = isp_test::FromNumpy(kPythonBlockCasts, 300, 404, CV_16UC3);
  std::vector<cv::Mat> images = {scene};
  float ours[5][3];
  ASSERT_TRUE(BgrAutoWBAnalyze(scene, 65535, ours[0]).ok());
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    images.push_back(MosaicOf(scene, raw_type));
    ASSERT_TRUE(
        RawAutoWhiteBalancing(images.back(), Params(raw_type, kBlack), ours[raw_type + 1]).ok());
  }
  const int columns = 2 + 2 * static_cast<int>(std::size(kNeighbours));
  const cv::Mat model = isp_test::FromNumpy(kPythonTrimmedBlocks, 5, columns, CV_32FC1, images);
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(n == 0 ? std::string("colour image") : "raw type " + std::to_string(n - 1));
    const float* row = model.ptr<float>(n);
    EXPECT_NEAR(ours[n][0], row[0], row[0] * 1e-5);
    EXPECT_EQ(ours[n][1], 1);
    EXPECT_NEAR(ours[n][2], row[1], row[1] * 1e-5);
    for (size_t k = 0; k < std::size(kNeighbours); ++k) {
      const double off =
          std::max(std::abs(row[2 + 2 * k] / row[0] - 1), std::abs(row[3 + 2 * k] / row[1] - 1));
      EXPECT_GT(off, 0.01) << kNeighbours[k] << " would answer within 1 %";
    }
  }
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
  // Below 4 levels, and beyond the 65537 whose top of 65535 a sample holds, nothing changes.
  const cv::Mat before = image.clone();
  for (const int levels : {3, 65538, 1 << 20, INT32_MAX}) {
    SCOPED_TRACE(levels);
    EXPECT_EQ(BgrAutoLevels(image, 0, 1, levels).code, kInvalidParam);
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
  }
  ASSERT_TRUE(BgrAutoLevels(image, 0, 1, 65537).ok());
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
  // A white level below 0 saturates everything: nothing is counted, and nothing overflows.
  for (const int white16 : {-16, INT32_MIN}) {
    SCOPED_TRACE(white16);
    const RegionSums none = RawRegionSums(raw, {0, 0, 16, 16}, 0x94949494, black, white16);
    EXPECT_FLOAT_EQ(none.red, 0.001F);
    EXPECT_FLOAT_EQ(none.green, 0.001F);
    EXPECT_FLOAT_EQ(none.blue, 0.001F);
  }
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
