#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "geometry/bilinear_samplers.h"
#include "geometry/mat33.h"
#include "scene.h"
#include "stitch/template/pass_support.h"
#include "stitch/template/plain_blend_wide.h"
#include "stitch/template/template_blender_formats.h"
#include "support/digest.h"
#include "support/log_capture.h"

namespace tvq::stitcher {
namespace {

using testing::Compare;
using testing::PairGeometry;
using testing::RenderScene;

const cv::Size kMap(512, 256);
const cv::Size kPano(512, 256);

std::shared_ptr<TemplateBlenderBGR> InitBlender(const PairGeometry& geometry,
                                                int arrangement = kArrangeSideBySide) {
  auto blender = std::make_shared<TemplateBlenderBGR>();
  blender->setBlenderType(0);
  blender->setMapSize(kMap.width, kMap.height);
  blender->setFisheyeArrangeType(arrangement);
  EXPECT_EQ(blender->init(geometry.Offset()).code, 0);
  return blender;
}

// The two lens halves of a side-by-side picture, or the picture turned into one lens above the
// other.
std::vector<cv::Mat> Arranged(const cv::Mat& side_by_side, int arrangement) {
  const int half = side_by_side.cols / 2;
  const cv::Mat left = side_by_side.colRange(0, half);
  const cv::Mat right = side_by_side.colRange(half, side_by_side.cols);
  if (arrangement == kArrangeSeparate) return {left.clone(), right.clone()};
  if (arrangement == kArrangeStacked) {
    cv::Mat stacked;
    cv::vconcat(left, right, stacked);
    return {stacked, stacked};
  }
  return {side_by_side, side_by_side};
}

TEST(TemplateBlend, PanoramaMatchesTheAnalyticSceneInEveryArrangement) {
  const struct {
    const char* name;
    PairGeometry geometry;
    int arrangement;
  } cases[] = {
      {"side by side", {}, kArrangeSideBySide},
      {"one above the other", {}, kArrangeStacked},
      {"separate images", {}, kArrangeSeparate},
      {"tilted lenses", {{{4, -3, 178}, {-5, 2, 3}}}, kArrangeSideBySide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scene = RenderScene(c.geometry, kPano, kMap);
    auto blender = InitBlender(c.geometry, c.arrangement);
    const auto inputs = Arranged(scene.fisheye, c.arrangement);
    cv::Mat out(kPano, CV_8UC3, cv::Scalar::all(7));
    ASSERT_EQ(blender->blendImage(inputs[0], inputs[1], out), 0);
    const auto e = Compare(out, scene.pano);
    EXPECT_GE(e.psnr, 45);
    EXPECT_LE(e.max, 3);
    EXPECT_LE(e.mean, 0);
    EXPECT_GE(e.mean, -1);
  }
}

TEST(TemplateBlend, PlanesOfOneAndTwoChannelsBlendLikeTheirChannels) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kPano, kMap);
  std::vector<cv::Mat> planes;
  cv::split(scene.fisheye, planes);
  cv::Mat uv;
  cv::merge(std::vector<cv::Mat>{planes[1], planes[2]}, uv);
  std::vector<cv::Mat> reference;
  cv::split(scene.pano, reference);
  cv::Mat reference_uv;
  cv::merge(std::vector<cv::Mat>{reference[1], reference[2]}, reference_uv);

  TemplateBlenderNV12 blender;
  blender.setMapSize(kMap.width, kMap.height);
  ASSERT_EQ(blender.init(geometry.Offset()).code, 0);
  std::vector<cv::Mat> outputs = {cv::Mat(kPano, CV_8UC1), cv::Mat(kPano, CV_8UC2)};
  ASSERT_EQ(blender.blendImage(std::vector<cv::Mat>{planes[0], uv}, outputs), 0);
  for (const auto& [ours, exact] :
       {std::pair{outputs[0], reference[0]}, {outputs[1], reference_uv}}) {
    const auto e = Compare(ours, exact);
    EXPECT_GE(e.psnr, 45);
    EXPECT_LE(e.max, 3);
  }
}

cv::Mat Rotation(float yaw_z, float pitch_y, float roll_x) {
  std::array<float, 9> m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  hqc::RotateAroundZ(yaw_z, m);
  hqc::RotateAroundY(pitch_y, m);
  hqc::RotateAroundX(roll_x, m);
  return cv::Mat(3, 3, CV_32F, m.data()).clone();
}

TEST(TemplateBlend, RotationTurnsThePanorama) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kPano, kMap);
  auto blender = InitBlender(geometry);
  cv::Mat plain(kPano, CV_8UC3);
  ASSERT_EQ(blender->blendImage(scene.fisheye, plain), 0);

  blender->setRotation(Rotation(0, 0, 0));
  cv::Mat identity(kPano, CV_8UC3);
  ASSERT_EQ(blender->blendImage(scene.fisheye, identity), 0);
  EXPECT_GE(Compare(identity, plain).psnr, 50);

  // A yaw of 90 degrees moves every direction a quarter turn in longitude, so column c shows what
  // column c - width / 4 showed.
  blender->setRotation(Rotation(90, 0, 0));
  cv::Mat yawed(kPano, CV_8UC3);
  ASSERT_EQ(blender->blendImage(scene.fisheye, yawed), 0);
  cv::Mat rolled;
  cv::hconcat(plain.colRange(kPano.width * 3 / 4, kPano.width),
              plain.colRange(0, kPano.width * 3 / 4), rolled);
  EXPECT_GE(Compare(yawed, rolled).psnr, 40);
}

TEST(TemplateBlend, GeneralRotationMatchesTheRotatedScene) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kPano, kMap);
  auto blender = InitBlender(geometry);
  const cv::Mat r = Rotation(30, 20, -15);
  blender->setRotation(r);
  cv::Mat out(kPano, CV_8UC3);
  ASSERT_EQ(blender->blendImage(scene.fisheye, out), 0);
  // The scene's channels are closed forms of the direction: B = 128 + 90 x and G = 128 + 80 z,
  // here of the rotated direction of every pixel.
  double worst = 0;
  for (int row = 1; row < kPano.height - 1; ++row) {
    for (int col = 0; col < kPano.width; ++col) {
      const double theta = row * CV_PI / (kPano.height - 1);
      const double phi = 2 * CV_PI - col * 2 * CV_PI / kPano.width;
      const cv::Vec3d d(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta),
                        std::cos(theta));
      cv::Mat rd = cv::Mat(cv::Matx33d(r)) * cv::Mat(d);
      const cv::Vec3d v(rd);
      worst = std::max({worst, std::abs(out.at<cv::Vec3b>(row, col)[0] - (128 + 90 * v[0])),
                        std::abs(out.at<cv::Vec3b>(row, col)[1] - (128 + 80 * v[2]))});
    }
  }
  EXPECT_LE(worst, 3);
}

TEST(TemplateBlend, FlatLensesGiveTheLinearRampAtTheEquator) {
  const PairGeometry geometry;
  auto blender = InitBlender(geometry);
  cv::Mat frame(geometry.height, geometry.width, CV_8UC3);
  frame.colRange(0, geometry.width / 2).setTo(cv::Scalar::all(100));
  frame.colRange(geometry.width / 2, geometry.width).setTo(cv::Scalar::all(200));
  cv::Mat out(kPano, CV_8UC3);
  ASSERT_EQ(blender->blendImage(frame, out), 0);

  const float e = blender->blendAngle / 2;
  const int equator = (kMap.height - 1) / 2;
  cv::Mat left, right;
  blender->getLeftAlpha(left);
  blender->getRightAlpha(right);
  for (int col = 0; col < kPano.width; ++col) {
    SCOPED_TRACE(col);
    // Lens 0 looks along +x: the angle off its axis at the equator is the longitude.
    const double longitude = 360.0 - col * 360.0 / kMap.width;
    const double off_axis = std::min(longitude, 360 - longitude);
    const double alpha = std::clamp(1 - (off_axis - (90 - e)) / (2 * e), 0.0, 1.0);
    EXPECT_NEAR(out.at<cv::Vec3b>(equator, col)[0], 100 * alpha + 200 * (1 - alpha), 2);
    EXPECT_NEAR(left.at<float>(equator, col), alpha, 1e-3);
    EXPECT_NEAR(left.at<float>(equator, col) + right.at<float>(equator, col), 1.0, 1e-6);
  }
}

TEST(TemplateBlend, ColourAdjustmentKeepsThePictureAndShrinksTheSeamStep) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kPano, kMap);
  cv::Mat darker(geometry.height, geometry.width, CV_8UC3, cv::Scalar(150, 140, 160));
  darker.colRange(geometry.width / 2, geometry.width) *= 0.8;

  auto plain = InitBlender(geometry);
  auto adjusted = std::make_shared<TemplateBlenderBGR>();
  adjusted->setBlenderType(0);
  adjusted->setMapSize(kMap.width, kMap.height);
  adjusted->setColorAdjustEnable(true);
  adjusted->setColorAdjustMode(0);
  ASSERT_TRUE(adjusted->colorAdjustEnable);
  ASSERT_EQ(adjusted->init(geometry.Offset()).code, 0);

  cv::Mat a(kPano, CV_8UC3), b(kPano, CV_8UC3);
  ASSERT_EQ(plain->blendImage(scene.fisheye, a), 0);
  ASSERT_EQ(adjusted->blendImage(scene.fisheye, b), 0);
  EXPECT_GE(Compare(b, a).psnr, 35);
  EXPECT_LE(Compare(b, a).max, 12);

  // Across the seam at longitude 90 degrees, beside the blend band.
  const auto step = [&](const cv::Mat& pano) {
    const int seam = kPano.width / 4;
    const int band = static_cast<int>(kPano.width * 12.0 / 360.0);
    const cv::Rect lens0(seam - band - 4, kPano.height / 3, 4, kPano.height / 3);
    const cv::Rect lens1(seam + band, kPano.height / 3, 4, kPano.height / 3);
    return std::abs(cv::mean(pano(lens0))[0] - cv::mean(pano(lens1))[0]) +
           std::abs(cv::mean(pano(lens0))[1] - cv::mean(pano(lens1))[1]);
  };
  ASSERT_EQ(plain->blendImage(darker, a), 0);
  ASSERT_EQ(adjusted->blendImage(darker, b), 0);
  EXPECT_LT(step(b), 0.7 * step(a));
}

}  // namespace
}  // namespace tvq::stitcher

namespace tvq::stitcher {
namespace {

// At the map's own size, every pixel is exactly the mean that the samplers give at its entry.
// The coverage taps are the truncations of x, x + 1, y and y + 1 in float: just below a whole
// number the sum can round up to the next one, and the second tap is then two past the first.
TEST(TemplateBlend, CoverageTapsTruncateTheFloatSums) {
  const float below_two = std::nextafter(2.0f, 0.0f);
  cv::Mat columns(1, 4, CV_8UC1), rows(4, 1, CV_8UC1), five(1, 5, CV_8UC1);
  for (int k = 0; k < 5; ++k) {
    five.at<uchar>(0, k) = static_cast<uchar>(1 << k);
    if (k == 4) break;
    columns.at<uchar>(0, k) = static_cast<uchar>(1 << k);
    rows.at<uchar>(k, 0) = static_cast<uchar>(1 << k);
  }
  const struct {
    const cv::Mat& mask;
    float x, y;
    int bits;
  } cases[] = {
      {columns, 1.5f, 0, 0b0110},
      {columns, below_two, 0, 0b1010},
      {columns, 3.5f, 0, 0b1001},
      {columns, 4.25f, 0, 0b0011},
      {rows, 0, 1.5f, 0b0110},
      {rows, 0, below_two, 0b1010},
      {rows, 0, 3.5f, 0b1000},
      {rows, 0.5f, 2.0f, 0b1100},
      // Past an int's range, where the conversion to int had no defined value: 3e9 is a multiple
      // of five columns, and a row that far out is the last or the first.
      {five, 3e9f, 0, 0b00011},
      {five, -3e9f, 0, 0b00011},
      {rows, 0, 1e30f, 0b1000},
      {rows, 0, -1e30f, 0b0011},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::CoverageBits(c.mask, c.x, c.y), c.bits) << c.x << ", " << c.y;
  }
}

// The bilinear rule written out apart from the blender's samplers: the coordinate wraps or is
// clamped, taps by truncation, and the four weights in single precision in their fixed order.
struct Taps {
  int x0, x1, y0, y1;
  float w00, w01, w10, w11;  // (y0, x0), (y0, x1), (y1, x0), (y1, x1)
};

float Clamped(float v, int n) {
  if (static_cast<float>(n - 1) <= v) v = static_cast<float>(n - 1);
  return v > 0 ? v : 0.0f;  // a NaN becomes 0 too
}

float Wrapped(float v, int n) {
  const auto size = static_cast<float>(n);
  if (v < 0) v = std::fmod(v, size) + size;
  if (v >= size) v = std::fmod(v, size);
  return v == size ? 0.0f : v;
}

Taps TapsAt(float x, float y, cv::Size size, bool wrap_x) {
  x = wrap_x ? Wrapped(x, size.width) : Clamped(x, size.width);
  y = Clamped(y, size.height);
  Taps t{};
  t.x0 = static_cast<int>(x);
  t.y0 = static_cast<int>(y);
  t.x1 = wrap_x ? (t.x0 + 1 == size.width ? 0 : t.x0 + 1) : std::min(t.x0 + 1, size.width - 1);
  t.y1 = std::min(t.y0 + 1, size.height - 1);
  const float a = (1 - x) + static_cast<float>(t.x0);
  const float b = (1 - y) + static_cast<float>(t.y0);
  t.w00 = a * b;
  t.w01 = b - t.w00;
  t.w10 = a - t.w00;
  t.w11 = ((1 - a) - b) + t.w00;
  return t;
}

template <typename T>
float TapSum(const cv::Mat& image, const Taps& t, int channel) {
  const auto at = [&](int row, int column) {
    return static_cast<float>(image.ptr<T>(row)[column * image.channels() + channel]);
  };
  return t.w00 * at(t.y0, t.x0) + t.w01 * at(t.y0, t.x1) + t.w10 * at(t.y1, t.x0) +
         t.w11 * at(t.y1, t.x1);
}

// Each output pixel of a map-sized panorama lies on a map position (column c, row r); there the
// lenses whose coverage bits are set and whose alpha is positive give their sample of the lens
// picture, weighted by the alpha, and the pixel is the mean rounded by adding one half.
TEST(TemplateBlend, MapSizedOutputIsTheSampledMeanToTheBit) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kPano, kMap);
  auto blender = InitBlender(geometry);
  cv::Mat out(kMap, CV_8UC3);
  ASSERT_EQ(blender->blendImage(scene.fisheye, out), 0);
  const cv::Mat alpha = blender->getBlendAlpha();
  const cv::Mat map = blender->getFisheye2SphereMap();
  const cv::Mat mask = blender->lensMask;
  ASSERT_EQ(mask.type(), CV_8UC1);
  int differing = 0, blended = 0;
  for (int r = 0; r < kMap.height; r += 3) {
    for (int c = 0; c < kMap.width; c += 3) {
      const int x1 = c + 1 == mask.cols ? 0 : c + 1;
      const int y1 = std::min(r + 1, mask.rows - 1);
      const int bits = mask.at<uint8_t>(r, c) | mask.at<uint8_t>(r, x1) | mask.at<uint8_t>(y1, c) |
                       mask.at<uint8_t>(y1, x1);
      float sum[3] = {}, weight = 0;
      int lenses = 0;
      for (int k = 0; k < 2; ++k) {
        if (!(bits & (1 << k))) continue;
        const cv::Mat lens_alpha = alpha(blender->lensRects[k]);
        const float w =
            TapSum<float>(lens_alpha, TapsAt(float(c), float(r), lens_alpha.size(), true), 0);
        if (!(w > 0)) continue;
        const cv::Mat lens_map = map(blender->lensRects[k]);
        const Taps at_map = TapsAt(float(c), float(r), lens_map.size(), true);
        const float u = TapSum<float>(lens_map, at_map, 0);
        const float v = TapSum<float>(lens_map, at_map, 1);
        const cv::Size picture = scene.fisheye.size();
        const Taps at_picture = TapsAt(u * static_cast<float>(picture.width),
                                       v * static_cast<float>(picture.height), picture, false);
        for (int ch = 0; ch < 3; ++ch) {
          const auto p = static_cast<uint8_t>(TapSum<uint8_t>(scene.fisheye, at_picture, ch));
          sum[ch] += static_cast<float>(p) * w;
        }
        weight += w;
        ++lenses;
      }
      blended += lenses == 2;
      if (!(weight > 0)) weight = 1;
      for (int ch = 0; ch < 3; ++ch) {
        differing += out.at<cv::Vec3b>(r, c)[ch] != static_cast<int>(sum[ch] / weight + 0.5f);
      }
    }
  }
  EXPECT_GT(blended, 100);  // the seam band, where both lenses take part
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace tvq::stitcher

namespace tvq::stitcher {
namespace {

// Fine noise, so that every tap of every sample shows in the result.
cv::Mat Noise(cv::Size size, int type, uint64_t seed) {
  cv::Mat noise(size, type);
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
  return noise;
}

// The plain blend's bytes, on the map's own grid (with a width that is no multiple of the
// vector widths), off it, and rotated, for every output type it serves.
TEST(TemplateBlend, PlainBlendKeepsItsBytes) {
  const struct {
    const char* name;
    cv::Size map;
    cv::Size output;
    int type;
    bool rotated;
    int frame_width;  // narrower than two circles: the lenses reach past the picture's sides
    uint64_t digest;
  } cases[] = {
      {"on the grid", kMap, kMap, CV_8UC3, false, 512, 0xff0ed69ca66adc70ull},
      {"odd map width", {509, 255}, {509, 255}, CV_8UC3, false, 512, 0x8344acd29e5166ceull},
      {"off the grid", kMap, {300, 157}, CV_8UC3, false, 512, 0x3e118d3138be04ccull},
      {"rotated", kMap, kMap, CV_8UC3, true, 512, 0x690b75b49ea4db14ull},
      {"16-bit", kMap, kMap, CV_16UC3, false, 512, 0x36bde0e98a3c420dull},
      {"lenses cut off", kMap, kMap, CV_8UC3, false, 400, 0x433afd75b745b11full},
      {"16-bit, lenses cut off", kMap, kMap, CV_16UC3, false, 400, 0x5cd1e95857ad2da7ull},
      {"16-bit grey", kMap, kMap, CV_16UC1, false, 400, 0x688e7fe88b754c82ull},
      {"two pixels past a run", {130, 66}, {130, 66}, CV_8UC3, false, 400, 0xb3d8a4e80e3bfe19ull},
  };
  PairGeometry geometry;
  geometry.angles[0][0] = 4;
  geometry.angles[1][1] = -3;
  // Both forms of the BGR samples, where the processor has the wide one.
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide form" : "four-pixel form");
    internal::EnableWideBgrBlend(wide);
    ASSERT_EQ(internal::WideBgrBlendEnabled(), wide && internal::HasWideBgrBlend());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      PairGeometry lenses = geometry;
      lenses.width = c.frame_width;
      auto blender = std::make_shared<TemplateBlenderBGR>();
      blender->setBlenderType(0);
      blender->setMapSize(c.map.width, c.map.height);
      ASSERT_EQ(blender->init(lenses.Offset()).code, 0);
      if (c.rotated) blender->setRotation(Rotation(30, 20, -15));
      const cv::Mat frame = Noise({lenses.width, lenses.height}, c.type, 11);
      cv::Mat out(c.output, c.type, cv::Scalar::all(7));
      ASSERT_EQ(blender->blendImage(frame, out), 0);
      EXPECT_EQ(support::DigestAll({out}), c.digest) << std::hex << support::DigestAll({out});
    }

    // Each lens its own picture, a view into a wider one: rows are reached through the stride,
    // and each lens's circle meets its picture's right edge.
    SCOPED_TRACE("separate views");
    auto blender = InitBlender(geometry, kArrangeSeparate);
    const cv::Mat frame = Noise({geometry.width, geometry.height}, CV_8UC3, 14);
    const int half = geometry.width / 2;
    cv::Mat out(kMap, CV_8UC3, cv::Scalar::all(7));
    ASSERT_EQ(blender->blendImage(frame.colRange(0, half), frame.colRange(half, 2 * half), out), 0);
    EXPECT_EQ(support::DigestAll({out}), 0x258d7fef1d60d835ull)
        << std::hex << support::DigestAll({out});
  }
  internal::EnableWideBgrBlend(true);

  // NV12 planes at the map's size, with the lenses inside the picture and reaching past it.
  const struct {
    int frame_width;
    uint64_t digest;
  } nv12_cases[] = {{512, 0x5152d5e5140709fdull}, {400, 0x435fe68c8cc2c533ull}};
  for (const auto& c : nv12_cases) {
    SCOPED_TRACE(::testing::Message() << "NV12 planes of a frame " << c.frame_width << " wide");
    PairGeometry lenses = geometry;
    lenses.width = c.frame_width;
    TemplateBlenderNV12 nv12;
    nv12.setMapSize(kMap.width, kMap.height);
    ASSERT_EQ(nv12.init(lenses.Offset()).code, 0);
    const cv::Mat y = Noise({lenses.width, lenses.height}, CV_8UC1, 12);
    const cv::Mat uv = Noise({lenses.width, lenses.height}, CV_8UC2, 13);
    std::vector<cv::Mat> planes = {cv::Mat(kMap, CV_8UC1), cv::Mat(kMap, CV_8UC2)};
    ASSERT_EQ(nv12.blendImage(std::vector<cv::Mat>{y, uv}, planes), 0);
    EXPECT_EQ(support::DigestAll(planes), c.digest) << std::hex << support::DigestAll(planes);
  }
}

// A map entry or an alpha: mostly from [low, high), at times a value that no calibration gives.
float Drawn(std::mt19937& random, float low, float high) {
  constexpr float kOdd[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -0.0f,
                            0.0f,
                            1.0f,
                            1e30f,
                            std::numeric_limits<float>::denorm_min()};
  if (std::uniform_int_distribution<int>(0, 9)(random) == 0) {
    return kOdd[std::uniform_int_distribution<size_t>(0, std::size(kOdd) - 1)(random)];
  }
  return std::uniform_real_distribution<float>(low, high)(random);
}

struct RowLoopCase {
  const char* name;
  cv::Size map;
  cv::Size picture;  // lens k's is k columns and 2k rows larger
  bool views;        // pictures inside larger ones, with a longer stride
  int lenses;
  float reach;  // map entries mostly within this of 0.5; beyond 0.5 they leave the picture
  bool flat;    // one value everywhere: a sample truncates to it or to one below by the last bit
                // of its sum, so a sum taken in another order shows
  cv::Size cut = {};  // lens regions this much smaller than the map: samples wrap inside them
};

// alphaBlend on the map's grid, and for three channels the colour-gain pass, against the general
// row loop, on maps, alphas, gains and a mask drawn at random, with one picture per lens.
template <typename E, int N>
void ExpectRowLoopBytes(const RowLoopCase& c, std::mt19937& random) {
  const int type = CV_MAKETYPE(cv::DataType<E>::depth, N);
  const cv::Size map = c.map;
  TemplateBlenderBGR blender;
  blender.setMapSize(map.width, map.height);
  blender.lensRects.clear();
  for (int k = 0; k < c.lenses; ++k) {
    blender.lensRects.emplace_back(0, k * map.height, map.width - c.cut.width,
                                   map.height - c.cut.height);
  }
  cv::Mat maps(std::max(c.lenses, 1) * map.height, map.width, CV_32FC2);
  cv::Mat alphas(maps.size(), CV_32FC1);
  cv::Mat gains(maps.size(), CV_32FC3);
  for (int r = 0; r < maps.rows; ++r) {
    for (int col = 0; col < maps.cols; ++col) {
      const float low = 0.5f - c.reach, high = 0.5f + c.reach;
      maps.at<cv::Vec2f>(r, col) = {Drawn(random, low, high), Drawn(random, low, high)};
      alphas.at<float>(r, col) = Drawn(random, -0.5f, 1.5f);
      for (int ch = 0; ch < 3; ++ch) gains.at<cv::Vec3f>(r, col)[ch] = Drawn(random, 0.5f, 1.5f);
    }
  }
  blender.lensMask.create(map, CV_8UC1);
  cv::randu(blender.lensMask, 0, 256);  // bits of lenses past the count too
  std::vector<cv::Mat> pictures;
  for (int k = 0; k < std::max(c.lenses, 2); ++k) {
    const cv::Size size(c.picture.width + k, c.picture.height + 2 * k);
    cv::Mat whole(size + (c.views ? cv::Size(5, 3) : cv::Size()), type);
    if (c.flat) {
      whole = cv::Scalar::all(sizeof(E) == 1 ? 107 : 40007);
    } else {
      cv::randu(whole, 0, sizeof(E) == 1 ? 256 : 65536);
    }
    pictures.push_back(c.views ? whole(cv::Rect({2, 1}, size)) : whole);
  }
  const cv::Mat none;
  cv::Mat ours(map, type);
  cv::randu(ours, 0, 256);
  cv::Mat loop = ours.clone();
  ASSERT_EQ(blender.alphaBlend(pictures, ours, maps, alphas, none, none, none, map.width,
                               map.height, c.lenses),
            0);
  const internal::PassFrame frame(blender, loop, none, blender.lensMask, map.width, map.height);
  const auto views = internal::ViewsOf(pictures, maps, alphas, none, blender.lensRects, c.lenses);
  // Placed by the caller, the loop samples the maps and alphas at every pixel by the rule.
  const auto on_entries = [](int r, int col, float& x, float& y) {
    x = static_cast<float>(col);
    y = static_cast<float>(r);
  };
  internal::BlendRows<E, N>(
      frame, loop, views, c.lenses, [](float p, float) { return p; },
      internal::TruncatingStore<E, N>(), on_entries);
  EXPECT_EQ(cv::norm(ours, loop, cv::NORM_INF), 0);

  if constexpr (N == 3) {
    SCOPED_TRACE("colour gains");
    ASSERT_EQ(blender.alphaBlendWithColorGain(pictures, ours, maps, alphas, none, gains, none, none,
                                              map.width, map.height, c.lenses),
              0);
    const auto gained_views =
        internal::ViewsOf(pictures, maps, alphas, gains, blender.lensRects, c.lenses);
    internal::BlendRows<E, N>(
        frame, loop, gained_views, c.lenses, [](float p, float g) { return std::max(p * g, 0.0f); },
        internal::RoundingStore<E, N>(), on_entries);
    EXPECT_EQ(cv::norm(ours, loop, cv::NORM_INF), 0);
  }
}

// On the map's own grid the plain blend goes through runs of pixels, four or eight lens samples
// at once; its bytes are those of the loop that places, weighs and samples one pixel at a time,
// whatever the maps and alphas hold: positions outside the picture or not finite, alphas zero,
// negative or not finite, coverage bits of lenses that are not there, pictures narrower than a
// vector, and lens regions smaller than the output. An entry is then its own sample only while
// its neighbours are finite.
TEST(TemplateBlend, PlainBlendOnTheGridIsTheRowLoopOnAnyInput) {
  const RowLoopCase cases[] = {
      {"inside the pictures", {259, 16}, {200, 150}, false, 2, 0.45f, false},
      {"flat pictures", {259, 16}, {200, 150}, false, 2, 0.45f, true},
      {"a run and a few pixels", {133, 7}, {61, 47}, false, 2, 0.7f, false},
      {"narrower than a vector", {3, 5}, {2, 3}, false, 2, 0.7f, false},
      {"pictures of one pixel", {19, 4}, {1, 1}, false, 2, 0.7f, false},
      {"views with a longer stride", {37, 6}, {29, 13}, true, 2, 0.7f, false},
      {"one lens", {40, 5}, {9, 9}, false, 1, 0.7f, false},
      {"three lenses", {40, 5}, {9, 9}, true, 3, 0.7f, false},
      {"no lens", {20, 3}, {9, 9}, false, 0, 0.7f, false},
      {"lens regions smaller than the output", {40, 9}, {9, 9}, false, 2, 0.7f, false, {3, 2}},
  };
  std::mt19937 random(29);
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide form" : "four-pixel form");
    internal::EnableWideBgrBlend(wide);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ExpectRowLoopBytes<uchar, 1>(c, random);
      ExpectRowLoopBytes<uchar, 2>(c, random);
      ExpectRowLoopBytes<uchar, 3>(c, random);
      ExpectRowLoopBytes<ushort, 1>(c, random);
      ExpectRowLoopBytes<ushort, 3>(c, random);
    }
  }
  internal::EnableWideBgrBlend(true);
}

// A caller's weight of infinity, or one whose products pass the float range, leaves the mean of a
// pixel no number or past an int, which has no int of its own: its elements are 0, on the map's
// grid (a run of four pixels and the three after it) and off it. A finite weight gives the lens.
TEST(TemplateBlend, AMeanPastAnIntStoresZero) {
  const cv::Size map(7, 3);
  const struct {
    const char* weight;
    float alpha;
    bool lens_value;
  } cases[] = {
      {"finite", 3.0f, true},
      {"infinite", std::numeric_limits<float>::infinity(), false},
      {"finite, with products past the float range", 1e38f, false},
  };
  const struct {
    int type;
    double value;
  } pictures[] = {{CV_8UC3, 200}, {CV_16UC1, 40000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weight);
    TemplateBlenderBGR blender;
    blender.setMapSize(map.width, map.height);
    blender.lensRects = {{0, 0, map.width, map.height}, {0, map.height, map.width, map.height}};
    blender.lensMask = cv::Mat(map, CV_8UC1, cv::Scalar(0b11));
    const cv::Mat maps(2 * map.height, map.width, CV_32FC2, cv::Scalar(0.5, 0.5));
    cv::Mat alphas(2 * map.height, map.width, CV_32FC1, cv::Scalar(0));
    alphas(blender.lensRects[0]) = c.alpha;
    for (const auto& picture : pictures) {
      const std::vector<cv::Mat> lenses(
          2, cv::Mat(5, 5, picture.type, cv::Scalar::all(picture.value)));
      for (const int width : {map.width, 2 * map.width}) {
        SCOPED_TRACE(::testing::Message() << "type " << picture.type << ", width " << width);
        cv::Mat out(map.height, width, picture.type, cv::Scalar::all(1));
        const cv::Mat none;
        ASSERT_EQ(blender.alphaBlend(lenses, out, maps, alphas, none, none, none, map.width,
                                     map.height, 2),
                  0);
        const cv::Mat expected(out.size(), out.type(),
                               cv::Scalar::all(c.lens_value ? picture.value : 0));
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
      }
    }
  }
}

}  // namespace
}  // namespace tvq::stitcher
