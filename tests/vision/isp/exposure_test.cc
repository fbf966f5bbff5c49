#include "vision/isp/curve/exposure.h"

#include <gtest/gtest.h>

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
}

TEST(RawExposureComp, ScalesAboutBlackThroughTheTables) {
  const cv::Mat raw = (cv::Mat_<uint16_t>(2, 4) << 0, 64, 100, 3000, 65535, 40, 64, 64);
  cv::Mat out;
  ASSERT_TRUE(RawExposureComp(raw, out, Params(64, 4095), 2).ok());
  EXPECT_EQ(
      cv::norm(out, cv::Mat_<uint16_t>({2, 4}, {0, 64, 136, 4095, 4095, 16, 64, 64}), cv::NORM_INF),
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

// numpy's reading of the two gain-map rules, in double precision; samples within 0.01 of an
// integer are left out of the comparison, where float rounding may fall either way.
constexpr char kPythonGainMaps[] = R"(
def bilinear(plane, fy, fx):
    H, W = plane.shape
    y0, x0 = np.floor(fy).astype(int), np.floor(fx).astype(int)
    y1, x1 = np.minimum(H - 1, y0 + 1), np.minimum(W - 1, x0 + 1)
    u, v = fx - x0, fy - y0
    return ((1 - u) * (1 - v) * plane[y0, x0] + u * (1 - v) * plane[y0, x1]
            + (1 - u) * v * plane[y1, x0] + u * v * plane[y1, x1])
image, gain = images[0].astype(np.float64), images[1].astype(np.float64)
H = gain.shape[0] // 4
planes = [gain[k * H:(k + 1) * H] for k in range(4)]
if raw:
    planes = [p / (gain.min() - 1e-5) for p in planes]
    y, x = np.mgrid[0:rows:2, 0:cols:2].astype(np.float64)
    fy, fx = (y + 0.5) / (rows - 1) * (H - 1), (x + 0.5) / (cols - 1) * (gain.shape[1] - 1)
    value = np.empty((rows, cols))
    for k in range(4):
        dy, dx = k >> 1, k & 1
        s = image[dy::2, dx::2]
        value[dy::2, dx::2] = bilinear(planes[k], fy, fx) * (s - black[k]) + black[k] + 0.5
    out = np.clip(np.trunc(value), 0, int(white))
else:
    colours = [[1, 0, 2, 1], [0, 1, 1, 2], [2, 1, 1, 0], [1, 2, 0, 1]][raw_type]
    split = [None] * 3
    for k in range(4):
        i = 2 - colours[k]
        split[i] = planes[k] if split[i] is None else (split[i] + planes[k]) / 2
    y, x = np.mgrid[0:rows, 0:cols].astype(np.float64)
    fy, fx = y / (rows - 1) * (H - 1), x / (cols - 1) * (gain.shape[1] - 1)
    value = np.stack([bilinear(split[c], fy, fx) * image[..., c] + 0.5 for c in range(3)], -1)
    out = np.trunc(np.clip(value, 0, white))
frac = value - np.floor(value)
clear = (frac > 0.01) & (frac < 0.99)
out = np.where(clear, out, -1)
sys.stdout.buffer.write(out.astype(np.int32).tobytes())
)";

// Compares where numpy's answer is clear of a rounding boundary (marked -1 otherwise), and
// returns the share of samples that was.
double CompareWithModel(const cv::Mat& ours, const cv::Mat& model) {
  const cv::Mat flat_ours = ours.reshape(1, 1), flat_model = model.reshape(1, 1);
  int clear = 0, differ = 0;
  for (int i = 0; i < flat_model.cols; ++i) {
    const int expected = flat_model.at<int32_t>(i);
    if (expected < 0) continue;
    ++clear;
    differ += flat_ours.at<uint16_t>(i) != expected;
  }
  EXPECT_EQ(differ, 0) << "samples unlike numpy's";
  return static_cast<double>(clear) / flat_model.cols;
}

TEST(RawGainMap, InterpolatesEachPositionsPlaneLikeNumpy) {
  RawParams params = Params(0, 4095);
  const float black[4] = {64, 80, 96, 112};
  std::copy(black, black + 4, params.blackLevel);
  params.vignetteMap = VignetteMap();
  cv::Mat raw(46, 62, CV_16UC1);
  cv::RNG(8).fill(raw, cv::RNG::UNIFORM, 0, 3000);
  cv::Mat out;
  ASSERT_TRUE(RawGainMap(raw, out, params).ok());
  const cv::Mat model =
      isp_test::FromNumpy("raw, raw_type, white, black = True, 1, 4095, [64, 80, 96, 112]\n" +
                              std::string(kPythonGainMaps),
                          raw.rows, raw.cols, CV_32SC1, {raw, params.vignetteMap});
  EXPECT_GT(CompareWithModel(out, model), 0.95);
  EXPECT_GT(cv::countNonZero(model == 4095), 100) << "clipped at white";
  EXPECT_GT(cv::countNonZero(model == 0), 10) << "pushed below black, clipped at 0";
}

TEST(BgrGainMap, InterpolatesEachColoursPlaneLikeNumpy) {
  cv::Mat image(37, 53, CV_16UC3);
  cv::RNG(9).fill(image, cv::RNG::UNIFORM, 0, 40000);
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    SCOPED_TRACE(raw_type);
    RawParams params = Params(0, 60000);
    params.rawType = raw_type;
    params.vignetteMap = VignetteMap();
    cv::Mat out = image.clone();
    ASSERT_TRUE(BgrGainMap(out, params).ok());
    const cv::Mat model = isp_test::FromNumpy(
        "raw, raw_type, white = False, " + std::to_string(raw_type) + ", 60000\n" + kPythonGainMaps,
        image.rows, image.cols, CV_32SC3, {image, params.vignetteMap});
    EXPECT_GT(CompareWithModel(out, model), 0.95);
  }
}

}  // namespace
}  // namespace hqc::isp
