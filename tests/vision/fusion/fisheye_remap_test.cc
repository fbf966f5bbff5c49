/*
 * Checks the YUV converters, the plane samplers, the InterpRemapToBGR variants and RegionRemapper
 * against fixed values, floating-point matrices and a slow per-pixel reference. A remap stretches
 * a map of normalised (u, v) points over the destination, samples each source plane at the point
 * found and writes BGR, leaving pixels without a seen point as they were. ReferenceRemap rebuilds
 * that path from the public samplers and converters, and the later tests demand exactly its bytes
 * from the direct functions and from a remapper that is called repeatedly. Tests that choose
 * between the narrow and wide blend forms change a switch shared by later tests, so they end by
 * setting it back to what the processor supports.
 */
#include "vision/fusion/fisheye_remap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/bilinear_samplers.h"
#include "support/log_capture.h"
#include "vision/fusion/fisheye_remap_wide.h"

namespace hqc {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// Gathers the three output pointers of a converter into one value. The converter writes in r, g, b
// order, whereas the pixels compared further down are stored b, g, r.
Rgb Convert(YuvToRgbFunction f, int y, int u, int v) {
  Rgb out{};
  f(y, u, v, &out.r, &out.g, &out.b);
  return out;
}

// Pins exact integer results, so a change of rounding in a converter shows up here even where the
// one-level tolerance of the next test would accept it.
TEST(YuvToRgb, FixedValues) {
  const struct {
    YuvToRgbFunction f;
    int y, u, v;
    // Expected values are listed b, g, r, the reverse of the members of Rgb. For BT.601 full
    // range, (81, 90, 240) gives r = 81 + 1.402 * 112 = 238, g = 81 + 0.344 * 38 - 0.714 * 112 =
    // 14 and b = 81 - 1.772 * 38 = 13.7, hence 14.
    int b, g, r;
  } cases[] = {
      {YuvToRgbBt601Limited, 16, 128, 128, 0, 0, 0},
      {YuvToRgbBt601Full, 16, 128, 128, 16, 16, 16},
      {YuvToRgbBt601Limited, 235, 128, 128, 255, 255, 255},
      {YuvToRgbBt601Limited, 81, 90, 240, 0, 0, 254},
      {YuvToRgbBt601Full, 81, 90, 240, 14, 14, 238},
      {YuvToRgbBt709Limited, 81, 90, 240, 0, 24, 255},
      {YuvToRgbBt709Full, 81, 90, 240, 10, 36, 255},
  };
  for (const auto& c : cases) {
    const Rgb out = Convert(c.f, c.y, c.u, c.v);
    EXPECT_EQ(out.b, c.b) << c.y << " " << c.u << " " << c.v;
    EXPECT_EQ(out.g, c.g);
    EXPECT_EQ(out.r, c.r);
  }
}

// Against the floating-point matrices: Kr, Kb of each standard, luma scale 255/219 and chroma
// 255/224 in limited range.
TEST(YuvToRgb, WithinOneLevelOfTheFloatingPointMatrices) {
  const struct {
    YuvToRgbFunction f;
    double kr, kb;
    bool limited;
  } cases[] = {{YuvToRgbBt601Limited, 0.299, 0.114, true},
               {YuvToRgbBt709Limited, 0.2126, 0.0722, true},
               {YuvToRgbBt601Full, 0.299, 0.114, false},
               {YuvToRgbBt709Full, 0.2126, 0.0722, false}};
  for (const auto& c : cases) {
    // The three luma weights sum to 1, so green's weight follows from the other two and the table
    // needs only kr and kb.
    const double kg = 1 - c.kr - c.kb;
    // Steps of 15 for luma and 17 for chroma both end exactly on 255, so the extremes are covered,
    // including codes outside the nominal limited range such as y = 0, where ys is negative.
    for (int y = 0; y < 256; y += 15) {
      for (int u = 0; u < 256; u += 17) {
        for (int v = 0; v < 256; v += 17) {
          const double ys = c.limited ? (y - 16) * 255.0 / 219 : y;
          const double cs = c.limited ? 255.0 / 224 : 1.0;
          const double pb = (u - 128) * cs, pr = (v - 128) * cs;
          const double r = ys + 2 * (1 - c.kr) * pr;
          const double b = ys + 2 * (1 - c.kb) * pb;
          // Green is solved from the luma equation ys = kr * r + kg * g + kb * b. It has to use r
          // and b before clamping; clipped values would shift green for saturated colours.
          const double g = (ys - c.kr * r - c.kb * b) / kg;
          // The converters return bytes, so the ideal value is clipped to 0..255 before the
          // comparison. Without this, a colour outside the gamut would miss the tolerance although
          // the byte is right.
          auto level = [](double x) { return std::clamp(x, 0.0, 255.0); };
          const Rgb out = Convert(c.f, y, u, v);
          ASSERT_NEAR(out.r, level(r), 1.0) << y << " " << u << " " << v;
          ASSERT_NEAR(out.g, level(g), 1.0) << y << " " << u << " " << v;
          ASSERT_NEAR(out.b, level(b), 1.0) << y << " " << u << " " << v;
        }
      }
    }
  }
}

// With one row and u = 0.0625 on four columns, the sample sits at 0.0625 * 4 = 0.25, a quarter of
// the way from 10 to 11, so the exact blend is 10.25. The three-channel sampler rounds at its
// steps and gives 11, while the single-channel one truncates to 10. Code that replaces either
// sampler must keep its own rounding.
TEST(PlaneSamplers, RoundStepwiseOrTruncate) {
  uint8_t packed[12], grey[4] = {10, 11, 12, 13};
  // Four pixels whose three channels are equal: 10, 11, 12 and 13, the same ramp as the grey row.
  for (int i = 0; i < 12; ++i) packed[i] = static_cast<uint8_t>(10 + i / 3);
  uint8_t out[3] = {0, 0, 0};
  BilinearSampleC3(packed, 4, 1, 12, 0.0625f, 0.5f, out);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[2], 11);
  uint8_t one = 0;
  BilinearSampleC1(grey, 4, 1, 4, 0.0625f, 0.5f, &one);
  EXPECT_EQ(one, 10);
  // u >= 1 lands on the last column, whose right neighbour is itself.
  BilinearSampleC1(grey, 4, 1, 4, 1.5f, 0.5f, &one);
  EXPECT_EQ(one, 13);
  // A plane of zero width has nothing to read, and the sampler must return without writing its
  // output. Callers therefore set their sample to a known value first.
  uint8_t untouched = 77;
  BilinearSampleC1(grey, 0, 1, 4, 0.5f, 0.5f, &untouched);
  EXPECT_EQ(untouched, 77);
}

// Each map entry is the same normalised point, so the whole destination samples one source
// position whatever its size.
cv::Mat UniformMap(int rows, int cols, float u, float v) {
  return cv::Mat(rows, cols, CV_32FC2, cv::Scalar(u, v));
}

// The number of channels comes from the plane and the byte order from the format: kBgr24 accepts a
// four-channel plane and kRgba32 a three-channel one. For the RGB-ordered formats, the first and
// third samples are swapped on the way to BGR.
TEST(InterpRemapToBGR, PackedOrdersAndUnseenPixels) {
  cv::Mat bgr(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat bgra(8, 8, CV_8UC4, cv::Scalar(10, 20, 30, 99));
  const struct {
    ePixelFormat format;
    cv::Mat plane;
    cv::Vec3b expected;
  } cases[] = {{ePixelFormat::kBgr24, bgr, {10, 20, 30}},
               {ePixelFormat::kRgb24, bgr, {30, 20, 10}},
               {ePixelFormat::kBgr24, bgra, {10, 20, 30}},
               {ePixelFormat::kRgba32, bgr, {30, 20, 10}}};
  for (const auto& c : cases) {
    // The destination is one row and one column larger than the map, so the map is stretched; the
    // pixel checked is the last one, which falls on the map's last entry.
    cv::Mat dst = cv::Mat::zeros(4, 6, CV_8UC3);
    ASSERT_TRUE(
        GetInterpRemapToBGR(c.format)(c.format, 1, 0, {c.plane}, UniformMap(3, 5, 0.5f, 0.5f), dst)
            .ok());
    EXPECT_EQ(dst.at<cv::Vec3b>(3, 5), c.expected);
  }
  // A point counts as seen only if both coordinates are greater than zero. Zero itself, a negative
  // value and NaN, for which the comparison is false, all leave the destination's 5s in place.
  for (const float u : {0.0f, -0.2f, NAN}) {
    cv::Mat dst(4, 6, CV_8UC3, cv::Scalar::all(5));
    ASSERT_TRUE(
        InterpRemapToBGRPacked(ePixelFormat::kBgr24, 1, 0, {bgr}, UniformMap(3, 5, u, 0.5f), dst)
            .ok());
    EXPECT_EQ(dst.at<cv::Vec3b>(2, 2), cv::Vec3b(5, 5, 5)) << u;
  }
}

// A picture plane that has rows but no columns holds no pixels: each of its samples stays 0, as
// the samplers leave it, on every form and through a remapper, and nothing is read from it.
TEST(InterpRemapToBGR, PlanesWithoutPixelsGiveZeros) {
  // The point is a seen one, so pixels are written rather than skipped: the prefilled 7s must turn
  // into the colour that zero samples give. For NV12 in full range that is green = 0 + 0.344 * 128
  // + 0.714 * 128 = 135, with red and blue clipped to 0.
  const cv::Mat map = UniformMap(3, 40, 0.5f, 0.5f);
  const struct {
    ePixelFormat format;
    std::vector<cv::Mat> src;
    cv::Vec3b expected;
  } layouts[] = {
      {ePixelFormat::kBgr24, {cv::Mat(6, 0, CV_8UC3)}, {0, 0, 0}},
      {ePixelFormat::kRgba32, {cv::Mat(6, 0, CV_8UC4)}, {0, 0, 0}},
      // Y, U and V of 0 in full range.
      {ePixelFormat::kNv12, {cv::Mat(6, 0, CV_8UC1), cv::Mat(3, 0, CV_8UC2)}, {0, 135, 0}},
  };
  for (const bool wide : {false, true}) {
    fusion_internal::EnableWideBlend(wide);
    for (const auto& layout : layouts) {
      SCOPED_TRACE(testing::Message()
                   << "wide " << wide << " format " << static_cast<int>(layout.format));
      // clone() gives the second image its own memory; a plain copy of the Mat would share pixels,
      // and the remapper's result could then hide behind the direct one.
      cv::Mat direct(4, 40, CV_8UC3, cv::Scalar::all(7)), kept = direct.clone();
      ASSERT_TRUE(
          GetInterpRemapToBGR(layout.format)(layout.format, 0, 0, layout.src, map, direct).ok());
      RegionRemapper remapper;
      ASSERT_TRUE(remapper.Remap(layout.format, 0, 0, layout.src, map, kept, 5).ok());
      const cv::Mat expected(direct.size(), CV_8UC3, layout.expected);
      EXPECT_EQ(cv::norm(direct, expected, cv::NORM_INF), 0);
      EXPECT_EQ(cv::norm(kept, expected, cv::NORM_INF), 0);
    }
  }
  // The switch outlives the test, so it is put back to what the processor supports before other
  // tests run.
  fusion_internal::EnableWideBlend(fusion_internal::HasWideBlend());
}

// A map that samples a horizontal ramp at the pixel centres gives the ramp back, within the
// rounding of the samplers, also from YUV planes.
TEST(InterpRemapToBGR, RegionFollowsTheMapInEveryLayout) {
  const int w = 64, h = 32;
  cv::Mat luma(h, w, CV_8UC1), chroma(h / 2, w / 2, CV_8UC2, cv::Scalar(128, 128));
  // Luma runs from 40 to 166 and chroma stays at the neutral 128, so in full range each output
  // channel equals luma and green can be compared with the ramp directly.
  for (int c = 0; c < w; ++c) luma.col(c).setTo(40 + 2 * c);
  cv::Mat u_plane(h / 2, w / 2, CV_8UC1, cv::Scalar(128)), v_plane = u_plane.clone();
  cv::Mat map(4, w, CV_32FC2);
  for (int r = 0; r < 4; ++r) {
    // u * w gives the column itself, with no half-pixel shift, so c / w would be the exact
    // position. The extra 0.01 keeps column 0 above zero, where it would otherwise be unseen, and
    // keeps float rounding from dropping a sample into the column before.
    for (int c = 0; c < w; ++c) map.at<cv::Vec2f>(r, c) = {(c + 0.01f) / w, 0.5f};
  }
  cv::Mat nv12(4, w, CV_8UC3), yuv420(4, w, CV_8UC3);
  ASSERT_TRUE(InterpRemapToBGRNv12(ePixelFormat::kNv12, 0, 0, {luma, chroma}, map, nv12).ok());
  ASSERT_TRUE(
      InterpRemapToBGRYuv420(ePixelFormat::kYuv420, 0, 0, {luma, u_plane, v_plane}, map, yuv420)
          .ok());
  for (int c = 0; c < w; ++c) {
    EXPECT_NEAR(nv12.at<cv::Vec3b>(2, c)[1], 40 + 2 * c, 1) << c;
    EXPECT_EQ(nv12.at<cv::Vec3b>(2, c), yuv420.at<cv::Vec3b>(2, c));
  }
}

// Each case must return the text of the first check that fails, log it with the function's prefix
// and write nothing. The planar case {y, y, y} is wrong in both columns and rows (8 against 16),
// and its expected text shows that columns are compared first.
TEST(InterpRemapToBGR, ChecksInOrderAndLeavesTheDestination) {
  const cv::Mat y(8, 8, CV_8UC1, cv::Scalar(50)), uv(4, 4, CV_8UC2), short_uv(3, 4, CV_8UC2),
      narrow_uv(4, 3, CV_8UC2);
  const cv::Mat map = UniformMap(2, 2, 0.5f, 0.5f);
  const struct {
    InterpRemapFunction f;
    ePixelFormat format;
    std::vector<cv::Mat> src;
    // cv::Size holds width before height, so {4, 1} is a single row and {1, 4} a single column.
    // Both are refused: the map's scale is a division by rows - 1 and cols - 1.
    cv::Size dst;
    const char* text;
  } cases[] = {
      {InterpRemapToBGRNv12,
       ePixelFormat::kNv21,
       {y, uv},
       {4, 4},
       "ePixelFormat::NV12 != src_format"},
      {InterpRemapToBGRNv12, ePixelFormat::kNv12, {y}, {4, 4}, "2 != src.size()"},
      {InterpRemapToBGRNv12,
       ePixelFormat::kNv12,
       {y, narrow_uv},
       {4, 4},
       "src[0].cols != 2 * src[1].cols"},
      {InterpRemapToBGRNv12,
       ePixelFormat::kNv12,
       {y, short_uv},
       {4, 4},
       "src[0].rows != 2 * src[1].rows"},
      {InterpRemapToBGRPacked,
       ePixelFormat::kBgr24,
       {y},
       {4, 4},
       "CV_8UC3 != src[0].type() && CV_8UC4 != src[0].type()"},
      {InterpRemapToBGRYuv420,
       ePixelFormat::kYuv420,
       {y, y, y},
       {4, 4},
       "src[0].cols != 2 * src[1].cols"},
      {InterpRemapToBGRNv12,
       ePixelFormat::kNv12,
       {y, uv},
       {4, 1},
       "1 == dst.rows || 1 == dst.cols"},
      {InterpRemapToBGRNv12,
       ePixelFormat::kNv12,
       {y, uv},
       {1, 4},
       "1 == dst.rows || 1 == dst.cols"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    support::LogCapture log;
    cv::Mat dst(c.dst, CV_8UC3, cv::Scalar::all(3));
    const Status status = c.f(c.format, 1, 0, c.src, map, dst);
    EXPECT_EQ(status.code, kInvalidParam);
    EXPECT_EQ(status.message, c.text);
    EXPECT_TRUE(log.Contains(std::string("hqc: InterpRemapToBGR: ") + c.text));
    // reshape(1) views the three channels as one wide single-channel image, which countNonZero
    // requires; a zero count means that no byte differs from the fill value.
    EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 3), 0);
  }
  // A format without a variant yields a null function, so a caller has to test the result before
  // calling it.
  EXPECT_EQ(GetInterpRemapToBGR(ePixelFormat::kNv21), nullptr);
  EXPECT_EQ(GetInterpRemapToBGR(ePixelFormat::kUnknown), nullptr);
  // No rows: nothing to sample, whatever the width, one column included.
  for (const int cols : {4, 1}) {
    cv::Mat empty(0, cols, CV_8UC3);
    EXPECT_TRUE(InterpRemapToBGRNv12(ePixelFormat::kNv12, 1, 0, {y, uv}, map, empty).ok()) << cols;
  }
}

// Each plane of the two YUV layouts is checked in its turn, and a refusal names the plane.
TEST(InterpRemapToBGR, YuvLayoutsNameThePlaneThatIsWrong) {
  const cv::Mat y(8, 8, CV_8UC1), c1(4, 4, CV_8UC1), c2(4, 4, CV_8UC2), small(2, 2, CV_8UC1);
  const cv::Mat map = UniformMap(2, 2, 0.5f, 0.5f);
  const struct {
    InterpRemapFunction f;
    ePixelFormat format;
    std::vector<cv::Mat> src;
    // The destination's type is part of each case because it is checked too. Its text is expected
    // only where the source planes are valid, as with {y, c2} and a four-channel destination.
    int dst_type;
    const char* text;
  } cases[] = {
      {InterpRemapToBGRNv12, ePixelFormat::kNv12, {c2, c2}, CV_8UC3, "CV_8UC1 != src[0].type()"},
      {InterpRemapToBGRNv12, ePixelFormat::kNv12, {y, c1}, CV_8UC3, "CV_8UC2 != src[1].type()"},
      {InterpRemapToBGRNv12, ePixelFormat::kNv12, {y, c2}, CV_8UC4, "dst.type() != CV_8UC3"},
      {InterpRemapToBGRYuv420,
       ePixelFormat::kNv12,
       {y, c1, c1},
       CV_8UC3,
       "ePixelFormat::YUV420 != src_format"},
      {InterpRemapToBGRYuv420, ePixelFormat::kYuv420, {y, c1}, CV_8UC3, "3 != src.size()"},
      {InterpRemapToBGRYuv420,
       ePixelFormat::kYuv420,
       {y, c2, c1},
       CV_8UC3,
       "CV_8UC1 != src[1].type()"},
      {InterpRemapToBGRYuv420,
       ePixelFormat::kYuv420,
       {y, c1, c2},
       CV_8UC3,
       "CV_8UC1 != src[2].type()"},
      {InterpRemapToBGRYuv420,
       ePixelFormat::kYuv420,
       {y, c1, small},
       CV_8UC3,
       "src[1].size() != src[2].size()"},
      {InterpRemapToBGRYuv420,
       ePixelFormat::kYuv420,
       {y, c1, c1},
       CV_8UC1,
       "dst.type() != CV_8UC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    support::LogCapture log;
    cv::Mat dst(4, 4, c.dst_type, cv::Scalar::all(3));
    const Status status = c.f(c.format, 1, 0, c.src, map, dst);
    EXPECT_EQ(status.code, kInvalidParam);
    EXPECT_EQ(status.message, c.text);
    EXPECT_TRUE(log.Contains(std::string("hqc: InterpRemapToBGR: ") + c.text));
  }
}

// The map is read as two floats an entry, so a map of any other type is refused by every variant
// and by the remapper, before a sample is taken; an empty map of any type is never read.
TEST(InterpRemapToBGR, RefusesAMapOfAnotherType) {
  const cv::Mat bgr(8, 8, CV_8UC3, cv::Scalar::all(90)), y(8, 8, CV_8UC1, cv::Scalar(90)),
      uv(4, 4, CV_8UC2, cv::Scalar::all(128)), u(4, 4, CV_8UC1, cv::Scalar(128));
  const struct {
    ePixelFormat format;
    std::vector<cv::Mat> src;
  } layouts[] = {{ePixelFormat::kBgr24, {bgr}},
                 {ePixelFormat::kNv12, {y, uv}},
                 {ePixelFormat::kYuv420, {y, u, u}}};
  // Values that a two-float reading would take as seen points.
  const cv::Mat maps[] = {
      cv::Mat(16, 16, CV_32FC1, cv::Scalar(0.5)), cv::Mat(16, 16, CV_8UC1, cv::Scalar(200)),
      cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(0.5)), cv::Mat(4, 4, CV_64FC2, cv::Scalar::all(0.5))};
  for (const auto& layout : layouts) {
    for (const cv::Mat& map : maps) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(layout.format) << " " << map.type());
      support::LogCapture log;
      // The destination is much wider than the maps, and filled with 3s so that a write made
      // before the refusal would be noticed.
      cv::Mat dst(16, 64, CV_8UC3, cv::Scalar::all(3));
      const Status status =
          GetInterpRemapToBGR(layout.format)(layout.format, 1, 0, layout.src, map, dst);
      EXPECT_EQ(status.code, kInvalidParam);
      EXPECT_EQ(status.message, "CV_32FC2 != map.type()");
      EXPECT_TRUE(log.Contains("hqc: InterpRemapToBGR: CV_32FC2 != map.type()"));
      // The same refusal has to come through the remapper, here on its first call, when it has no
      // earlier positions to fall back on.
      RegionRemapper remapper;
      EXPECT_EQ(remapper.Remap(layout.format, 1, 0, layout.src, map, dst).code, kInvalidParam);
      EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 3), 0);
    }
    // A default-constructed Mat is empty and its type is not CV_32FC2, yet the call succeeds:
    // emptiness takes precedence over the type check, and the destination is left alone.
    cv::Mat dst(16, 64, CV_8UC3, cv::Scalar::all(3));
    EXPECT_TRUE(
        GetInterpRemapToBGR(layout.format)(layout.format, 1, 0, layout.src, cv::Mat(), dst).ok());
    EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 3), 0);
  }
}

// Textured chroma through a map of the destination's own size, so that each pixel samples its
// map entry exactly: both layouts give what the plane samplers and the converter give pixel by
// pixel, for every range and encoding.
TEST(InterpRemapToBGR, YuvLayoutsConvertTheirOwnSamples) {
  const int w = 48, h = 24;
  cv::Mat luma(h, w, CV_8UC1), u_plane(h / 2, w / 2, CV_8UC1), v_plane(h / 2, w / 2, CV_8UC1);
  cv::RNG rng(21);
  // The upper bound of a uniform fill is exclusive, so luma covers 16 to 235 and chroma 40 to 215.
  rng.fill(luma, cv::RNG::UNIFORM, 16, 236);
  rng.fill(u_plane, cv::RNG::UNIFORM, 40, 216);
  rng.fill(v_plane, cv::RNG::UNIFORM, 40, 216);
  cv::Mat chroma;
  // merge puts U in the first channel and V in the second, the order in which the NV12 path hands
  // them to the converter.
  cv::merge(std::vector<cv::Mat>{u_plane, v_plane}, chroma);
  cv::Mat map(6, 10, CV_32FC2);
  // All points lie strictly inside (0, 1), so each destination pixel is seen and written, and the
  // images need no initial fill.
  rng.fill(map, cv::RNG::UNIFORM, 0.05, 0.95);
  // Indexed by range and then encode: range 0 is full and 1 limited, encode 0 is BT.601 and 1 is
  // BT.709.
  const YuvToRgbFunction converters[2][2] = {{YuvToRgbBt601Full, YuvToRgbBt709Full},
                                             {YuvToRgbBt601Limited, YuvToRgbBt709Limited}};
  for (const int range : {0, 1}) {
    for (const int encode : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "range " << range << " encode " << encode);
      cv::Mat nv12(map.size(), CV_8UC3), yuv420(map.size(), CV_8UC3);
      ASSERT_TRUE(
          InterpRemapToBGRNv12(ePixelFormat::kNv12, range, encode, {luma, chroma}, map, nv12).ok());
      ASSERT_TRUE(InterpRemapToBGRYuv420(ePixelFormat::kYuv420, range, encode,
                                         {luma, u_plane, v_plane}, map, yuv420)
                      .ok());
      int mismatches = 0;
      for (int r = 0; r < map.rows; ++r) {
        for (int c = 0; c < map.cols; ++c) {
          const cv::Vec2f uv = map.at<cv::Vec2f>(r, c);
          uint8_t y = 0, cb = 0, cr = 0;
          BilinearSampleC1(luma.data, w, h, luma.step, uv[0], uv[1], &y);
          // The same normalised point serves both plane sizes: multiplying by w / 2 and h / 2
          // instead of w and h lands on the matching chroma position, so the coordinates need no
          // halving.
          BilinearSampleC1(u_plane.data, w / 2, h / 2, u_plane.step, uv[0], uv[1], &cb);
          BilinearSampleC1(v_plane.data, w / 2, h / 2, v_plane.step, uv[0], uv[1], &cr);
          cv::Vec3b bgr;
          converters[range][encode](y, cb, cr, &bgr[2], &bgr[1], &bgr[0]);
          mismatches += yuv420.at<cv::Vec3b>(r, c) != bgr;
          uint8_t interleaved[2];
          // NV12 chroma is predicted with the two-channel sampler rather than with the two
          // single-channel results above, because samplers may round differently. For the same
          // reason the two layouts are each held to their own prediction, not to one another.
          BilinearSampleC2(chroma.data, w / 2, h / 2, chroma.step, uv[0], uv[1], interleaved);
          converters[range][encode](y, interleaved[0], interleaved[1], &bgr[2], &bgr[1], &bgr[0]);
          mismatches += nv12.at<cv::Vec3b>(r, c) != bgr;
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// The remap as a plain loop over the destination through the public samplers and converters:
// whatever form the row loop of the library takes, it must give these bytes.
cv::Mat ReferenceRemap(ePixelFormat format, int range, int encode, const std::vector<cv::Mat>& src,
                       const cv::Mat& map, const cv::Mat& before) {
  const YuvToRgbFunction converters[2][2] = {{YuvToRgbBt601Full, YuvToRgbBt709Full},
                                             {YuvToRgbBt601Limited, YuvToRgbBt709Limited}};
  // Only a range of exactly 1 selects limited, while any non-zero encode selects BT.709.
  const YuvToRgbFunction convert = converters[range == 1][encode != 0];
  // Starting from a copy of the earlier destination lets pixels with no seen point keep their old
  // bytes, which the comparison then checks as well.
  cv::Mat dst = before.clone();
  // Maps the first and last destination columns onto the first and last map columns: 37 map
  // columns over 101 pixels give 36 / 100 = 0.36, and pixel 100 lands on 36. The quotient is taken
  // in double and then narrowed to float; since bytes must match exactly, even this rounding
  // matters. The destination needs at least two rows and two columns, or the divisor is zero.
  const auto sx = static_cast<float>(static_cast<double>(map.cols - 1) / (dst.cols - 1));
  const auto sy = static_cast<float>(static_cast<double>(map.rows - 1) / (dst.rows - 1));
  for (int r = 0; r < dst.rows; ++r) {
    for (int i = 0; i < dst.cols; ++i) {
      cv::Vec2f uv(0, 0);
      tvq::stitcher::sampleBilinearWrapVec2f(
          map, cv::Vec2f(static_cast<float>(i) * sx, static_cast<float>(r) * sy), uv, 2);
      // Written as a negated "greater than" so that NaN is skipped too; testing for <= 0 would let
      // it through. Infinity passes and is left to the sampler, which keeps to the last row or
      // column.
      if (!(uv[0] > 0 && uv[1] > 0)) continue;
      auto sample = [&](PlaneSampler sampler, const cv::Mat& plane, uint8_t* out) {
        sampler(plane.data, plane.cols, plane.rows, plane.step, uv[0], uv[1], out);
      };
      // Zeros stand in when a sampler leaves its output untouched, as it does for a plane without
      // columns; they are then converted like any other samples.
      uint8_t s[4] = {0, 0, 0, 0};
      cv::Vec3b& out = dst.at<cv::Vec3b>(r, i);
      if (format == ePixelFormat::kNv12) {
        sample(BilinearSampleC1, src[0], &s[0]);
        sample(BilinearSampleC2, src[1], &s[1]);
        convert(s[0], s[1], s[2], &out[2], &out[1], &out[0]);
      } else if (format == ePixelFormat::kYuv420) {
        for (int k = 0; k < 3; ++k) sample(BilinearSampleC1, src[k], &s[k]);
        convert(s[0], s[1], s[2], &out[2], &out[1], &out[0]);
      } else {
        // The plane's channel count selects the sampler and the format selects only the order. A
        // fourth sample is read into s but does not reach the output.
        sample(src[0].channels() == 3 ? BilinearSampleC3 : BilinearSampleC4, src[0], s);
        const bool bgr = format == ePixelFormat::kBgr24 || format == ePixelFormat::kBgra32;
        out = bgr ? cv::Vec3b(s[0], s[1], s[2]) : cv::Vec3b(s[2], s[1], s[0]);
      }
    }
  }
  return dst;
}

// Every layout through a map with unseen entries, NaN, positions on and past the last column and
// row, stretched over destinations larger, smaller and odd in width, so that whole runs of pixels,
// their tails and the wrap at the map's edge all meet the pixel-by-pixel reference.
TEST(InterpRemapToBGR, EveryLayoutMatchesThePixelByPixelSamplers) {
  cv::RNG rng(39);
  const int w = 70, h = 46;
  // The packed pictures deliberately differ in size from the luma plane and from each other, which
  // a single-plane layout allows. The chroma planes must stay exactly half of luma in both
  // directions.
  cv::Mat luma(h, w, CV_8UC1), chroma(h / 2, w / 2, CV_8UC2), u_plane(h / 2, w / 2, CV_8UC1),
      v_plane(h / 2, w / 2, CV_8UC1), bgr(h + 1, w - 3, CV_8UC3), bgra(h - 5, w + 1, CV_8UC4);
  for (cv::Mat* plane : {&luma, &chroma, &u_plane, &v_plane, &bgr, &bgra}) {
    rng.fill(*plane, cv::RNG::UNIFORM, 0, 256);
  }
  cv::Mat map(9, 37, CV_32FC2);
  // About an eighth of the coordinates are negative and as many lie beyond 1, so unseen and
  // clamped samples are mixed along each row.
  rng.fill(map, cv::RNG::UNIFORM, -0.15, 1.15);
  // When the map is stretched, a special entry also affects pixels that blend it with its
  // neighbours. The entry in the last column, 36, matters most, since blending there wraps round
  // to column 0.
  map.at<cv::Vec2f>(2, 3) = {NAN, 0.5f};
  map.at<cv::Vec2f>(4, 0) = {1.0f, 1.0f};
  map.at<cv::Vec2f>(5, 36) = {0.5f, INFINITY};
  map.at<cv::Vec2f>(8, 12) = {0.0f, 0.4f};
  const struct {
    ePixelFormat format;
    std::vector<cv::Mat> src;
  } layouts[] = {
      {ePixelFormat::kNv12, {luma, chroma}}, {ePixelFormat::kYuv420, {luma, u_plane, v_plane}},
      {ePixelFormat::kBgr24, {bgr}},         {ePixelFormat::kRgb24, {bgr}},
      {ePixelFormat::kBgra32, {bgra}},       {ePixelFormat::kRgba32, {bgr(cv::Rect(3, 2, 50, 30))}},
  };
  // The first size gives a scale of exactly 1, so map entries are used unblended; {2, 2} is the
  // smallest destination the scale can be computed for.
  const cv::Size sizes[] = {map.size(), {101, 23}, {13, 3}, {203, 16}, {2, 2}};
  for (const auto& layout : layouts) {
    for (const cv::Size size : sizes) {
      for (const int range : {0, 1}) {
        for (const int encode : {0, 1}) {
          SCOPED_TRACE(testing::Message()
                       << "format " << static_cast<int>(layout.format) << " size " << size
                       << " range " << range << " encode " << encode);
          cv::Mat dst(size, CV_8UC3);
          // Random old contents, rather than one fill value, expose an unseen pixel that was
          // overwritten or that received a neighbour's bytes.
          rng.fill(dst, cv::RNG::UNIFORM, 0, 256);
          const cv::Mat expected =
              ReferenceRemap(layout.format, range, encode, layout.src, map, dst);
          ASSERT_TRUE(
              GetInterpRemapToBGR(layout.format)(layout.format, range, encode, layout.src, map, dst)
                  .ok());
          EXPECT_EQ(cv::norm(dst, expected, cv::NORM_INF), 0);
        }
      }
    }
  }
}

// The remapper keeps where pixels sample from one call to the next; each step changes one thing
// it must notice: the picture's values, the map's values in place, the picture's row stride, its
// layout, the destination size.
TEST(RegionRemapper, FollowsEveryChangeWithTheBytesOfTheVariants) {
  cv::RNG rng(41);
  cv::Mat map(9, 37, CV_32FC2);
  rng.fill(map, cv::RNG::UNIFORM, -0.15, 1.15);
  map.at<cv::Vec2f>(2, 3) = {NAN, 0.5f};
  map.at<cv::Vec2f>(4, 0) = {1.0f, 1.0f};
  map.at<cv::Vec2f>(5, 36) = {0.5f, INFINITY};
  const auto picture = [&rng](int rows, int cols, int type) {
    cv::Mat plane(rows, cols, type);
    rng.fill(plane, cv::RNG::UNIFORM, 0, 256);
    return plane;
  };
  // A 60-column window of this picture has rows 90 * 3 = 270 bytes apart instead of 180. Byte
  // offsets kept from the previous step would be wrong although the picture's size is unchanged.
  const cv::Mat wide = picture(40, 90, CV_8UC3);
  const struct {
    const char* change;
    ePixelFormat format;
    std::vector<cv::Mat> src;
    cv::Size size;
    bool edit_map;
  } steps[] = {
      {"first call", ePixelFormat::kBgr24, {picture(40, 60, CV_8UC3)}, map.size(), false},
      {"same geometry", ePixelFormat::kBgr24, {picture(40, 60, CV_8UC3)}, map.size(), false},
      {"map edited in place", ePixelFormat::kBgr24, {picture(40, 60, CV_8UC3)}, map.size(), true},
      {"row stride", ePixelFormat::kRgb24, {wide(cv::Rect(5, 0, 60, 40))}, map.size(), false},
      {"four bytes a pixel", ePixelFormat::kBgra32, {picture(40, 60, CV_8UC4)}, map.size(), false},
      {"destination size", ePixelFormat::kRgba32, {picture(40, 60, CV_8UC4)}, {150, 20}, false},
      {"planar layout",
       ePixelFormat::kNv12,
       {picture(40, 60, CV_8UC1), picture(20, 30, CV_8UC2)},
       {150, 20},
       false},
      {"packed again", ePixelFormat::kBgr24, {picture(40, 60, CV_8UC3)}, {150, 20}, false},
  };
  // One remapper serves all the steps, in order; a new one for each step would have no kept
  // positions, and nothing would be tested.
  RegionRemapper remapper;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change);
    if (step.edit_map) {
      // The edit keeps the map's address, size and type, and no version is passed, so only the
      // values themselves can reveal it.
      for (int c = 0; c < map.cols; c += 2) map.at<cv::Vec2f>(3, c) = {0.25f, 0.75f};
    }
    cv::Mat dst(step.size, CV_8UC3, cv::Scalar::all(7));
    const cv::Mat expected = ReferenceRemap(step.format, 1, 0, step.src, map, dst);
    ASSERT_TRUE(remapper.Remap(step.format, 1, 0, step.src, map, dst).ok());
    EXPECT_EQ(cv::norm(dst, expected, cv::NORM_INF), 0);
  }
  cv::Mat dst(map.size(), CV_8UC3);
  // Positions kept from earlier successful calls must not bypass the checks: a single-channel
  // plane under a packed format is still refused.
  EXPECT_EQ(remapper.Remap(ePixelFormat::kBgr24, 1, 0, {picture(40, 60, CV_8UC1)}, map, dst).code,
            kInvalidParam);
}

// A versioned map is compared again whenever its version or its data moves, so each of these
// steps must follow the map's values.
TEST(RegionRemapper, FollowsANewVersionOrAnotherMap) {
  cv::RNG rng(47);
  cv::Mat picture(40, 60, CV_8UC3), map(9, 37, CV_32FC2);
  rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
  rng.fill(map, cv::RNG::UNIFORM, 0.05, 0.95);
  // A deep copy, taken before the first map is edited. The two maps then differ in row 4 and,
  // after the edit, in row 2, so using positions of the wrong one changes the output.
  cv::Mat other = map.clone();
  for (int c = 0; c < other.cols; ++c) other.at<cv::Vec2f>(4, c) = {0.9f, 0.1f};
  const struct {
    const char* step;
    bool edit_in_place;
    // A pointer, so that a step sees edits made to the map after this table was built, and so that
    // two steps can present the very same data address.
    const cv::Mat* band;
    uint64_t version;
  } steps[] = {
      {"first call", false, &map, 5},
      {"same version", false, &map, 5},
      {"edited in place, new version", true, &map, 6},
      {"another map, same version", false, &other, 6},
      {"back to the first", false, &map, 6},
  };
  RegionRemapper remapper;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    if (step.edit_in_place) {
      for (int c = 0; c < map.cols; c += 3) map.at<cv::Vec2f>(2, c) = {0.3f, 0.6f};
    }
    cv::Mat dst(map.size(), CV_8UC3, cv::Scalar::all(7));
    const cv::Mat expected = ReferenceRemap(ePixelFormat::kBgr24, 1, 0, {picture}, *step.band, dst);
    ASSERT_TRUE(
        remapper.Remap(ePixelFormat::kBgr24, 1, 0, {picture}, *step.band, dst, step.version).ok());
    EXPECT_EQ(cv::norm(dst, expected, cv::NORM_INF), 0);
  }
}

// The packed layouts and NV12 through the four-lane forms and, where the processor has them, the
// wide ones, both directly and through a remapper.
TEST(InterpRemapToBGR, BothFormsMatchThePixelByPixelSamplers) {
  cv::RNG rng(43);
  cv::Mat bgr(47, 71, CV_8UC3), bgra(33, 52, CV_8UC4), luma(38, 58, CV_8UC1),
      chroma(19, 29, CV_8UC2), map(9, 37, CV_32FC2);
  for (cv::Mat* m : {&bgr, &bgra, &luma, &chroma}) rng.fill(*m, cv::RNG::UNIFORM, 0, 256);
  rng.fill(map, cv::RNG::UNIFORM, -0.15, 1.15);
  map.at<cv::Vec2f>(2, 3) = {NAN, 0.5f};
  map.at<cv::Vec2f>(4, 0) = {1.0f, 1.0f};
  map.at<cv::Vec2f>(6, 36) = {1.0f, 1.0f};
  const struct {
    ePixelFormat format;
    std::vector<cv::Mat> src;
  } layouts[] = {
      {ePixelFormat::kBgr24, {bgr}},
      {ePixelFormat::kRgb24, {bgr(cv::Rect(4, 1, 60, 45))}},
      {ePixelFormat::kBgra32, {bgra}},
      {ePixelFormat::kNv12, {luma, chroma}},
      {ePixelFormat::kNv12, {luma(cv::Rect(2, 2, 50, 34)), chroma(cv::Rect(1, 1, 25, 17))}}};
  for (const bool wide : {false, true}) {
    fusion_internal::EnableWideBlend(wide);
    for (const auto& layout : layouts) {
      for (const cv::Size size : {map.size(), cv::Size(203, 16), cv::Size(13, 3)}) {
        for (const int range : {0, 1}) {
          SCOPED_TRACE(testing::Message()
                       << "wide " << wide << " format " << static_cast<int>(layout.format)
                       << " size " << size << " range " << range);
          cv::Mat direct(size, CV_8UC3, cv::Scalar::all(9)), kept = direct.clone();
          const cv::Mat expected = ReferenceRemap(layout.format, range, 1, layout.src, map, direct);
          ASSERT_TRUE(
              GetInterpRemapToBGR(layout.format)(layout.format, range, 1, layout.src, map, direct)
                  .ok());
          RegionRemapper remapper;
          // The first call works the positions out and the second can use the kept ones. Unseen
          // pixels still hold their 9s after both, so one expected image fits either call.
          for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(remapper.Remap(layout.format, range, 1, layout.src, map, kept).ok());
          }
          EXPECT_EQ(cv::norm(direct, expected, cv::NORM_INF), 0);
          EXPECT_EQ(cv::norm(kept, expected, cv::NORM_INF), 0);
        }
      }
    }
  }
  fusion_internal::EnableWideBlend(fusion_internal::HasWideBlend());
}

// Planes that end where their memory ends, with odd strides and down to one chroma pixel, sampled
// at and past their last row and column, through maps whose lanes run one map column apart.
TEST(InterpRemapToBGR, PlanesEndingWithTheirMemoryMatchThePixelByPixelSamplers) {
  cv::RNG rng(53);
  // The plane is a header over the vector's memory and does not own it. Moving the struct keeps
  // the buffer and thus the pointer, but a copy's plane would still point into the source's
  // vector, and resizing the vector would leave the plane dangling.
  struct Owned {
    std::vector<uint8_t> bytes;
    cv::Mat plane;
  };
  const auto exact = [&rng](int rows, int cols, int type, size_t pad) {
    Owned o;
    const size_t row = static_cast<size_t>(cols) * CV_ELEM_SIZE(type);
    const size_t step = row + pad;
    // The last row has no padding, so the vector ends with the last sample. With 58 columns of one
    // byte, 38 rows and a pad of 3, the size is 37 * 61 + 58 = 2315 bytes. A wide load that runs
    // past the final pixel leaves the allocation's elements.
    o.bytes.resize(static_cast<size_t>(rows - 1) * step + row);
    for (auto& b : o.bytes) b = static_cast<uint8_t>(rng.uniform(0, 256));
    o.plane = cv::Mat(rows, cols, type, o.bytes.data(), step);
    return o;
  };
  const cv::Size lumas[] = {{2, 2}, {4, 2}, {2, 6}, {6, 4}, {58, 38}};
  for (const cv::Size luma_size : lumas) {
    for (const size_t pad : {size_t{0}, size_t{3}}) {
      const Owned luma = exact(luma_size.height, luma_size.width, CV_8UC1, pad);
      const Owned chroma = exact(luma_size.height / 2, luma_size.width / 2, CV_8UC2, pad);
      // One column fewer than luma, so the narrowest packed picture is a single pixel wide and its
      // right neighbour is itself.
      const Owned bgr = exact(luma_size.height, luma_size.width - 1, CV_8UC3, pad);
      const Owned bgra = exact(luma_size.height, luma_size.width, CV_8UC4, pad);
      for (const int map_cols : {1, 2, 31, 33, 40, 130}) {
        // Sized to the map exactly, seven rows of two floats an entry, so that reading beyond the
        // last entry also leaves the vector.
        std::vector<float> map_bytes(static_cast<size_t>(7) * map_cols * 2);
        cv::Mat map(7, map_cols, CV_32FC2, map_bytes.data());
        // No coordinate is below 0.6, so apart from the NaN entries the points are seen, and
        // roughly 43 percent of the coordinates fall past 1, onto the last row or column where an
        // overrun would happen.
        rng.fill(map, cv::RNG::UNIFORM, 0.6, 1.3);
        for (int c = 0; c < map_cols; c += 5) map.at<cv::Vec2f>(3, c) = {NAN, 0.7f};
        if (map_cols > 2) map.at<cv::Vec2f>(5, map_cols - 1) = {INFINITY, 1.0f};
        const struct {
          ePixelFormat format;
          std::vector<cv::Mat> src;
        } layouts[] = {{ePixelFormat::kNv12, {luma.plane, chroma.plane}},
                       {ePixelFormat::kBgr24, {bgr.plane}},
                       {ePixelFormat::kRgba32, {bgra.plane}}};
        for (const bool wide : {false, true}) {
          fusion_internal::EnableWideBlend(wide);
          for (const auto& layout : layouts) {
            // The width is at least 2 because one column is refused; from two map columns up, this
            // size gives a scale of 1, so neighbouring pixels are one map column apart. With a
            // single map column the scale is 0 and the whole row reads column 0.
            for (const cv::Size size : {cv::Size(std::max(2, map_cols), 7), cv::Size(131, 5)}) {
              for (const int encode : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << "wide " << wide << " luma " << luma_size << " pad " << pad
                             << " map " << map_cols << " format " << static_cast<int>(layout.format)
                             << " size " << size << " encode " << encode);
                cv::Mat dst(size, CV_8UC3);
                rng.fill(dst, cv::RNG::UNIFORM, 0, 256);
                cv::Mat kept = dst.clone();
                // The loop variable is passed as both range and encode, so the two rounds cover
                // full-range BT.601 and limited-range BT.709.
                const cv::Mat expected =
                    ReferenceRemap(layout.format, encode, encode, layout.src, map, dst);
                ASSERT_TRUE(GetInterpRemapToBGR(layout.format)(layout.format, encode, encode,
                                                               layout.src, map, dst)
                                .ok());
                // Created anew for each case: the maps all use version 3 and a later vector may
                // get the address of an earlier one, so a remapper carried over could take a new
                // map for the one it knows.
                RegionRemapper remapper;
                for (int k = 0; k < 2; ++k) {
                  ASSERT_TRUE(
                      remapper.Remap(layout.format, encode, encode, layout.src, map, kept, 3).ok());
                }
                EXPECT_EQ(cv::norm(dst, expected, cv::NORM_INF), 0);
                EXPECT_EQ(cv::norm(kept, expected, cv::NORM_INF), 0);
              }
            }
          }
        }
      }
    }
  }
  fusion_internal::EnableWideBlend(fusion_internal::HasWideBlend());
}

}  // namespace
}  // namespace hqc
