#include "vision/isp/curve/exposure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <opencv2/core.hpp>

#include "fixtures.h"
#include "vision/isp/curve/gain_map.h"

namespace hqc::isp {
namespace {

RawParams Params(float black, float white) {
  RawParams params;
  params.rawType = 1;
  for (float& level : params.blackLevel) level = black;
  params.whiteLevel = white;
  params.iso = 100;
  return params;
}

// A mosaic whose greens rise evenly from `lo` to `hi`, red and blue at `other`.
cv::Mat GreenRamp(int rows, int cols, int lo, int hi, int other) {
  cv::Mat raw(rows, cols, CV_16UC1);
  int n = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const bool green = (y + x) % 2 == 1;  // Raw type 1.
      raw.at<uint16_t>(y, x) =
          static_cast<uint16_t>(green ? lo + (hi - lo) * (n++ % 997) / 996 : other);
    }
  }
  return raw;
}

TEST(RawAutoExposure, BringsThePercentileToWhiteAndKeepsBlack) {
  const RawParams params = Params(64, 4095);
  const cv::Mat raw = GreenRamp(400, 400, 64, 1600, 64);
  RawParams out_params;
  cv::Mat out;
  ASSERT_TRUE(RawAutoExposure(raw, out, params, out_params, 0.01F).ok());
  int at_white = 0, sampled = 0;
  for (int y = 0; y < raw.rows; y += 4) {
    for (int x = 1; x < raw.cols; x += 4) {
      ++sampled;
      at_white += out.at<uint16_t>(y, x) == 4095;
    }
  }
  // At most 1 % of the sampled greens, plus one 16-value bin of them, reach white.
  EXPECT_LE(at_white, sampled / 100 + sampled * 16 / (1600 - 64 + 1) + 1);
  EXPECT_GT(at_white, 0);
  EXPECT_EQ(out.at<uint16_t>(0, 0), 64);  // Black stays.
  EXPECT_GT(out_params.iso, 200U);
  EXPECT_EQ(out_params.whiteLevel, params.whiteLevel);
}

TEST(RawAutoExposure, FollowsTheWorkedExample) {
  // All greens in bin 99 (1584 … 1599), clip 0: the white point is the bin's end, 1600.
  cv::Mat raw(8, 8, CV_16UC1, cv::Scalar(64));
  for (int y = 0; y < 8; ++y) {
    for (int x = (y + 1) % 2; x < 8; x += 2) raw.at<uint16_t>(y, x) = 1590;
  }
  const RawParams params = Params(64, 4095);
  RawParams out_params;
  cv::Mat out;
  ASSERT_TRUE(RawAutoExposure(raw, out, params, out_params, 0).ok());
  const float gain = (4095.0F - 64) / (1600 - 64);
  EXPECT_EQ(out_params.iso, static_cast<uint32_t>(100.0F * gain));
  EXPECT_EQ(out.at<uint16_t>(0, 1), static_cast<int>((1590 - 64) * gain + 64 + 0.5F));
  EXPECT_EQ(out.at<uint16_t>(0, 0), 64);
  // A bright image: gain below 1.001, an exact copy and the record unchanged.
  raw.setTo(4090);
  ASSERT_TRUE(RawAutoExposure(raw, out, params, out_params, 0.01F).ok());
  EXPECT_EQ(cv::norm(out, raw, cv::NORM_INF), 0);
  EXPECT_EQ(out_params.iso, 100U);
  // Greens in bin 2 put the white point at 48, the green black level: nothing to stretch.
  raw.setTo(40);
  raw.at<uint16_t>(0, 0) = 100;  // A red above black, which an endless gain would send to white.
  ASSERT_TRUE(RawAutoExposure(raw, out, Params(48, 4095), out_params, 0).ok());
  EXPECT_EQ(cv::norm(out, raw, cv::NORM_INF), 0);
  EXPECT_EQ(out_params.iso, 100U);
  // Greens in the first bin under a white level of 2^24: a gain of about 2^20, which a high
  // rating cannot hold; the rating saturates.
  raw.setTo(0);
  RawParams high = Params(0, 1 << 24);
  high.iso = 1u << 20;
  ASSERT_TRUE(RawAutoExposure(raw, out, high, out_params, 0).ok());
  EXPECT_EQ(out_params.iso, std::numeric_limits<uint32_t>::max());
}

TEST(RawExposureComp, ScalesAboutBlackThroughTheTables) {
  const cv::Mat raw = (cv::Mat_<uint16_t>(2, 4) << 0, 64, 100, 3000, 65535, 40, 64, 64);
  cv::Mat out;
  ASSERT_TRUE(RawExposureComp(raw, out, Params(64, 4095), 2).ok());
  EXPECT_EQ(
      cv::norm(out, cv::Mat_<uint16_t>({2, 4}, {0, 64, 136, 4095, 4095, 16, 64, 64}), cv::NORM_INF),
      0);
  // A white level past the samples' range caps at the largest sample, where it wrapped.
  ASSERT_TRUE(RawExposureComp(raw, out, Params(64, 1 << 24), 2).ok());
  EXPECT_EQ(cv::norm(out, cv::Mat_<uint16_t>({2, 4}, {0, 64, 136, 5936, 65535, 16, 64, 64}),
                     cv::NORM_INF),
            0);
  RawParams unknown = Params(64, 4095);
  unknown.rawType = 6;
  EXPECT_EQ(RawExposureComp(raw, out, unknown, 2).code, kInvalidParam);
  EXPECT_EQ(RawExposureComp(cv::Mat(2, 2, CV_16UC3), out, unknown, 2).code, kInvalidParam);
}

TEST(RawGainMap, AppliesNormalisedGainsAboveBlack) {
  RawParams params = Params(64, 4095);
  params.vignetteMap = cv::Mat(8, 3, CV_32FC1, cv::Scalar(1));
  const cv::Mat raw = (cv::Mat_<uint16_t>(2, 2) << 4000, 10, 64, 100);
  cv::Mat out;
  ASSERT_TRUE(RawGainMap(raw, out, params).ok());
  EXPECT_EQ(cv::norm(out, raw, cv::NORM_INF), 0);  // 3936 × 1.00001 + 64.5 → 4000.
  params.vignetteMap.rowRange(0, 2).setTo(2);
  params.vignetteMap.rowRange(2, 8).setTo(1.00001F);
  ASSERT_TRUE(RawGainMap(cv::Mat(2, 2, CV_16UC1, cv::Scalar(10)), out, params).ok());
  EXPECT_EQ(out.at<uint16_t>(0, 0), 0);  // 2 × (10 − 64) + 64.5 < 0.
  // A white level beyond the samples' range: the cap is 65535.
  params.whiteLevel = 100000;
  for (const float black : {0.0F, 64.0F}) {
    std::fill(params.blackLevel, params.blackLevel + 4, black);
    ASSERT_TRUE(RawGainMap(cv::Mat(2, 2, CV_16UC1, cv::Scalar(60000)), out, params).ok());
    EXPECT_EQ(out.at<uint16_t>(0, 0), 65535) << black;
  }
  // A smallest gain just above 0.00001 makes the others gains of about 10^5, and a bright sample's
  // product lies far beyond an int: it still caps at white.
  params.whiteLevel = 65535;
  std::fill(params.blackLevel, params.blackLevel + 4, 0.0F);
  params.vignetteMap = cv::Mat(4, 1, CV_32FC1, cv::Scalar(1));
  params.vignetteMap.at<float>(0, 0) = 0.00002F;
  ASSERT_TRUE(RawGainMap(cv::Mat(2, 2, CV_16UC1, cv::Scalar(60000)), out, params).ok());
  EXPECT_EQ(cv::norm(out, cv::Mat(2, 2, CV_16UC1, cv::Scalar(65535)), cv::NORM_INF), 0);
  params.vignetteMap = cv::Mat(8, 3, CV_32FC1, cv::Scalar(1));
  params.whiteLevel = 4095;
  std::fill(params.blackLevel, params.blackLevel + 4, 64.0F);
  params.vignetteMap = cv::Mat();
  ASSERT_TRUE(RawGainMap(raw, out, params).ok());
  EXPECT_EQ(cv::norm(out, raw, cv::NORM_INF), 0);
  params.vignetteMap = cv::Mat(8, 3, CV_64FC1, cv::Scalar(1));
  EXPECT_EQ(RawGainMap(raw, out, params).code, kInvalidParam);
}

TEST(BgrGainMap, ScalesEachColourByItsPlaneOnAView) {
  RawParams params = Params(0, 65535);
  // Raw type 1: red plane 0, greens planes 1 and 2 averaged, blue plane 3.
  cv::Mat map(12, 4, CV_32FC1);
  map.rowRange(0, 3).setTo(2);
  map.rowRange(3, 6).setTo(1);
  map.rowRange(6, 9).setTo(2);
  map.rowRange(9, 12).setTo(0.5F);
  params.vignetteMap = map;
  const std::vector<cv::Mat> planes = SplitGainMapPlanes(1, map);
  ASSERT_EQ(planes.size(), 3U);
  EXPECT_FLOAT_EQ(planes[0].at<float>(1, 1), 0.5F);
  EXPECT_FLOAT_EQ(planes[1].at<float>(1, 1), 1.5F);
  EXPECT_FLOAT_EQ(planes[2].at<float>(1, 1), 2);
  cv::Mat parent(20, 20, CV_16UC3, cv::Scalar(1000, 1000, 40000));
  cv::Mat view = parent(cv::Rect(2, 2, 9, 7));
  for (int pass = 0; pass < 2; ++pass) {  // The map is not changed by a call.
    view.setTo(cv::Scalar(1000, 1000, 40000));
    ASSERT_TRUE(BgrGainMap(view, params).ok());
    EXPECT_EQ(view.at<cv::Vec3w>(3, 4), cv::Vec3w(500, 1500, 65535));
  }
  EXPECT_EQ(parent.at<cv::Vec3w>(0, 0), cv::Vec3w(1000, 1000, 40000));
  params.rawType = 7;
  EXPECT_EQ(BgrGainMap(view, params).code, kInvalidParam);
}

// A vignette of four different planes, 5 × 7, rising from the centre by 1.2 to 2.1.
cv::Mat VignetteMap() {
  cv::Mat map(20, 7, CV_32FC1);
  for (int k = 0; k < 4; ++k) {
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) {
        const float r2 =
            static_cast<float>((y - 2) * (y - 2)) / 4 + static_cast<float>((x - 3) * (x - 3)) / 9;
        map.at<float>(5 * k + y, x) = 1.2F + 0.15F * static_cast<float>(k) + 0.45F * r2;
      }
    }
  }
  return map;
}

// numpy's reading of the two gain-map rules, step by step in single precision as the rules
// take them, so that every sample must agree exactly.
constexpr char kPythonGainMaps[] = R"(
f = np.float32
def bilinear(plane, fy, fx):
    H, W = plane.shape
    y0, x0 = np.floor(fy), np.floor(fx)
    iy0, ix0 = y0.astype(int), x0.astype(int)
    iy1, ix1 = np.minimum(H - 1, iy0 + 1), np.minimum(W - 1, ix0 + 1)
    u, v = fx - x0, fy - y0
    return ((f(1) - u) * (f(1) - v) * plane[iy0, ix0] + u * (f(1) - v) * plane[iy0, ix1]
            + (f(1) - u) * v * plane[iy1, ix0] + u * v * plane[iy1, ix1])
image, gain = images[0].astype(f), images[1]
H = gain.shape[0] // 4
top = min(white, 65535)
if raw:
    factor = f(1) / (gain.min() - f(1e-5))
    planes = [gain[k * H:(k + 1) * H] * factor for k in range(4)]
    y, x = np.mgrid[0:rows:2, 0:cols:2].astype(f)
    fy = (y + f(0.5)) / f(rows - 1) * f(H - 1)
    fx = (x + f(0.5)) / f(cols - 1) * f(gain.shape[1] - 1)
    out = np.empty((rows, cols), np.int64)
    for k in range(4):
        dy, dx = k >> 1, k & 1
        b = f(black[k])
        value = bilinear(planes[k], fy, fx) * (image[dy::2, dx::2] - b) + b + f(0.5)
        out[dy::2, dx::2] = np.clip(np.trunc(value).astype(np.int64), 0, int(top))
else:
    colours = [[1, 0, 2, 1], [0, 1, 1, 2], [2, 1, 1, 0], [1, 2, 0, 1]][raw_type]
    planes = [gain[k * H:(k + 1) * H] for k in range(4)]
    split = [None] * 3
    for k in range(4):
        i = 2 - colours[k]
        split[i] = planes[k] if split[i] is None else (split[i] + planes[k]) / f(2)
    y, x = np.mgrid[0:rows, 0:cols].astype(f)
    fy = y / f(rows - 1) * f(H - 1)
    fx = x / f(cols - 1) * f(gain.shape[1] - 1)
    value = np.stack([bilinear(split[c], fy, fx) * image[..., c] + f(0.5) for c in range(3)], -1)
    out = np.trunc(np.clip(value, f(0), f(top))).astype(np.int64)
sys.stdout.buffer.write(out.astype(np.int32).tobytes())
)";

// Every sample of ours, border rows and columns included, against numpy's.
void ExpectSameAsModel(const cv::Mat& ours, const cv::Mat& model) {
  cv::Mat widened;
  ours.convertTo(widened, CV_32S);
  const cv::Mat differs = cv::Mat(widened != model).reshape(1, model.rows);
  EXPECT_EQ(cv::countNonZero(differs), 0) << "samples unlike numpy's";
  for (int y = 0; y < differs.rows; ++y) {
    const int columns = cv::countNonZero(differs.row(y));
    if (columns > 0) ADD_FAILURE() << "row " << y << ": " << columns << " samples differ";
  }
}

TEST(RawGainMap, InterpolatesEachPositionsPlaneLikeNumpy) {
  const struct {
    float white;
    int highest_sample;
    bool below_black;  // Whether some samples are pushed down to 0.
  } cases[] = {{4095, 3000, true}, {65535, 60000, false}, {100000, 60000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.white);
    RawParams params = Params(0, c.white);
    const float black[4] = {64, 80, 96, 112};
    std::copy(black, black + 4, params.blackLevel);
    params.vignetteMap = VignetteMap();
    cv::Mat raw(46, 62, CV_16UC1);
    cv::RNG(8).fill(raw, cv::RNG::UNIFORM, 0, c.highest_sample);
    cv::Mat out;
    ASSERT_TRUE(RawGainMap(raw, out, params).ok());
    const cv::Mat model =
        isp_test::FromNumpy("raw, raw_type, white, black = True, 1, " + std::to_string(c.white) +
                                ", [64, 80, 96, 112]\n" + kPythonGainMaps,
                            raw.rows, raw.cols, CV_32SC1, {raw, params.vignetteMap});
    ExpectSameAsModel(out, model);
    const int top = static_cast<int>(std::min(c.white, 65535.0F));
    EXPECT_GT(cv::countNonZero(model == top), 100) << "clipped at white";
    if (c.below_black) {
      EXPECT_GT(cv::countNonZero(model == 0), 10) << "pushed below black, clipped at 0";
    }
  }
}

TEST(BgrGainMap, InterpolatesEachColoursPlaneLikeNumpy) {
  cv::Mat image(37, 53, CV_16UC3);
  cv::RNG(9).fill(image, cv::RNG::UNIFORM, 0, 40000);
  for (const float white : {60000.0F, 100000.0F}) {
    for (int raw_type = 0; raw_type < 4; ++raw_type) {
      SCOPED_TRACE(testing::Message() << "white " << white << ", raw type " << raw_type);
      RawParams params = Params(0, white);
      params.rawType = raw_type;
      params.vignetteMap = VignetteMap();
      cv::Mat out = image.clone();
      ASSERT_TRUE(BgrGainMap(out, params).ok());
      const cv::Mat model =
          isp_test::FromNumpy("raw, raw_type, white = False, " + std::to_string(raw_type) + ", " +
                                  std::to_string(white) + "\n" + kPythonGainMaps,
                              image.rows, image.cols, CV_32SC3, {image, params.vignetteMap});
      ExpectSameAsModel(out, model);
    }
  }
}

}  // namespace
}  // namespace hqc::isp
