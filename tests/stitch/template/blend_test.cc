#include <gtest/gtest.h>

#include <array>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "geometry/bilinear_samplers.h"
#include "geometry/mat33.h"
#include "scene.h"
#include "stitch/template/plain_blend_wide.h"
#include "stitch/template/template_blender_formats.h"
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
TEST(TemplateBlend, MapSizedOutputIsTheSampledMeanToTheBit) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kPano, kMap);
  auto blender = InitBlender(geometry);
  cv::Mat out(kMap, CV_8UC3);
  ASSERT_EQ(blender->blendImage(scene.fisheye, out), 0);
  const cv::Mat alpha = blender->getBlendAlpha();
  const cv::Mat map = blender->getFisheye2SphereMap();
  int differing = 0;
  for (int r = 0; r < kMap.height; r += 3) {
    for (int c = 0; c < kMap.width; c += 3) {
      const int bits = blender->lensMaskBitsAt(static_cast<float>(c), static_cast<float>(r));
      float sum[3] = {}, weight = 0;
      for (int k = 0; k < 2; ++k) {
        if (!(bits & (1 << k))) continue;
        cv::Vec<float, 1> w(0.0f);
        sampleBilinearWrapF32(alpha(blender->lensRects[k]), {float(c), float(r)}, w, 1);
        if (!(w[0] > 0)) continue;
        cv::Vec2f uv(0, 0);
        sampleBilinearWrapVec2f(map(blender->lensRects[k]), {float(c), float(r)}, uv, 2);
        cv::Vec3b p(0, 0, 0);
        sampleBilinearClampNormVec3b(scene.fisheye, uv, p, 3);
        for (int ch = 0; ch < 3; ++ch) sum[ch] += p[ch] * w[0];
        weight += w[0];
      }
      if (!(weight > 0)) weight = 1;
      for (int ch = 0; ch < 3; ++ch) {
        differing += out.at<cv::Vec3b>(r, c)[ch] != static_cast<int>(sum[ch] / weight + 0.5f);
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace tvq::stitcher

namespace tvq::stitcher {
namespace {

// FNV-1a over the rows of every image, in order.
uint64_t Digest(const std::vector<cv::Mat>& images) {
  uint64_t hash = 14695981039346656037ull;
  for (const cv::Mat& image : images) {
    const size_t row_bytes = image.cols * image.elemSize();
    for (int r = 0; r < image.rows; ++r) {
      const uint8_t* p = image.ptr<uint8_t>(r);
      for (size_t k = 0; k < row_bytes; ++k) hash = (hash ^ p[k]) * 1099511628211ull;
    }
  }
  return hash;
}

// Fine noise, so that every tap of every sample shows in the result.
cv::Mat Noise(cv::Size size, int type, uint64_t seed) {
  cv::Mat noise(size, type);
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, type == CV_16UC3 ? 65536 : 256);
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
      EXPECT_EQ(Digest({out}), c.digest) << std::hex << Digest({out});
    }
  }
  internal::EnableWideBgrBlend(true);

  SCOPED_TRACE("NV12 planes");
  TemplateBlenderNV12 nv12;
  nv12.setMapSize(kMap.width, kMap.height);
  ASSERT_EQ(nv12.init(geometry.Offset()).code, 0);
  const cv::Mat y = Noise({geometry.width, geometry.height}, CV_8UC1, 12);
  const cv::Mat uv = Noise({geometry.width, geometry.height}, CV_8UC2, 13);
  std::vector<cv::Mat> planes = {cv::Mat(kMap, CV_8UC1), cv::Mat(kMap, CV_8UC2)};
  ASSERT_EQ(nv12.blendImage(std::vector<cv::Mat>{y, uv}, planes), 0);
  EXPECT_EQ(Digest(planes), 0x5152d5e5140709fdull) << std::hex << Digest(planes);
}

}  // namespace
}  // namespace tvq::stitcher
