/*
 * Drives the raw blender and its colour adjuster with synthetic 16-bit Bayer frames and checks the
 * output against known scenes, hand-picked values or numpy. Most end-to-end cases take one path:
 * an 8-bit side-by-side picture is turned into a mosaic, the blender is given its type, map size
 * and DNG parameters, then init and blendImage run in that order. The refusal cases prefill their
 * outputs with a marker value or size, so a rejected call can be seen to have written nothing. The
 * remaining cases call the gain, mask and clipping helpers directly on small matrices.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <limits>

#include "scene.h"
#include "stitch/template/color_adjustment_raw.h"
#include "stitch/template/template_blender_raw.h"
#include "support/log_capture.h"
#include "vision/isp/common/raw_type.h"

namespace tvq::stitcher {
namespace {

using testing::Compare;
using testing::PairGeometry;
using testing::RenderScene;

const cv::Size kMap(512, 256);

// A 16-bit mosaic of a picture whose channel c is colour c (0 red, 1 green, 2 blue).
cv::Mat Mosaic(const cv::Mat& picture, int raw_type) {
  // The code packs two bits of colour for each site of the 2x2 cell. The shift is 0 at (0,0), 2 at
  // x=1, 4 at y=1 and 6 at (1,1). The colour indexes a three-channel pixel, so it has to be 0, 1
  // or 2.
  const uint32_t code = hqc::isp::FilterCodeFromRawType(raw_type);
  cv::Mat raw(picture.size(), CV_16UC1);
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      const int colour = (code >> (4 * (y % 2) + 2 * (x % 2))) & 3;
      // Scaling by 256 spreads 8-bit values over the 16-bit range without overflow: 255 becomes
      // 65280, still below the white level of 65535 used here.
      raw.at<uint16_t>(y, x) = static_cast<uint16_t>(picture.at<cv::Vec3b>(y, x)[colour] * 256);
    }
  }
  return raw;
}

// Black levels keep the defaults of the struct; white is the full 16-bit range, to match the scale
// of the mosaics.
hqc::DngImageParams Params(int raw_type) {
  hqc::DngImageParams params;
  params.rawType = raw_type;
  params.whiteLevel = 65535;
  return params;
}

// Parameters are set before init. A failed init is recorded but doesn't stop the helper, so the
// caller still gets a blender.
std::unique_ptr<TemplateBlenderRaw> RawBlender() {
  auto blender = std::make_unique<TemplateBlenderRaw>();
  blender->setBlenderType(13);
  blender->setMapSize(kMap.width, kMap.height);
  blender->setDngImageParams(Params(1));
  EXPECT_EQ(blender->init(PairGeometry().Offset()).code, 0);
  return blender;
}

TEST(TemplateRawBlend, MosaicPairBecomesTheSceneInCameraColours) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kMap, kMap);
  auto blender = RawBlender();
  // The demosaicer is renewed when the Bayer pattern changes between frames.
  for (int raw_type : {1, 2}) {
    SCOPED_TRACE(raw_type);
    // The same blender handles both patterns, so state kept from the first frame would spoil the
    // second.
    blender->setDngImageParams(Params(raw_type));
    cv::Mat out(kMap, CV_16UC3, cv::Scalar::all(0));
    ASSERT_EQ(blender->blendImage(Mosaic(scene.fisheye, raw_type), out), 0);
    cv::Mat scaled;
    // Dividing by 256 undoes the scaling of the mosaic, so the result is compared with the 8-bit
    // panorama in its own units.
    out.convertTo(scaled, CV_64F, 1.0 / 256);
    // A PSNR bound rather than equality, because demosaicing and remapping both interpolate.
    EXPECT_GE(Compare(scaled, scene.pano).psnr, 38);
  }
}

TEST(TemplateRawBlend, RefusesFramesItCannotDevelop) {
  const cv::Mat raw(256, 512, CV_16UC1, cv::Scalar(1000));
  {
    // No DNG parameters are given here: init still succeeds, and the lack shows only when a frame
    // is blended.
    TemplateBlenderRaw blender;
    blender.setMapSize(kMap.width, kMap.height);
    ASSERT_EQ(blender.init(PairGeometry().Offset()).code, 0);
    support::LogCapture log;
    cv::Mat out(64, 128, CV_16UC3, cv::Scalar::all(7));
    EXPECT_EQ(blender.blendImage(raw, out), -1);
    EXPECT_TRUE(log.Contains("hqc: no DNG parameters set"));
    EXPECT_TRUE(log.Contains("hqc: failed to preprocess raw. "));
    // Flattened to one channel, the buffer must still hold 7 everywhere, so the failed call wrote
    // no pixel.
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 7), 0);
  }
  auto blender = RawBlender();
  {
    support::LogCapture log;
    // This buffer has memory, yet the "output is empty" message is expected: an 8-bit output that
    // isn't of the map's size is turned down the same way.
    cv::Mat out(64, 128, CV_8UC3);
    EXPECT_EQ(blender->blendImage(raw, out), -1);
    EXPECT_TRUE(log.Contains("hqc: output is empty, init output image first. "));
  }
  // White minus black is 0 in the first case and -1000 in the second, so neither leaves a range to
  // normalise by.
  const struct {
    const char* name;
    float white;
    float black;
  } levels[] = {{"white equal to black", 4000, 4000}, {"white below black", 3000, 4000}};
  for (const auto& c : levels) {
    SCOPED_TRACE(c.name);
    hqc::DngImageParams params = Params(1);
    params.whiteLevel = c.white;
    for (float& black : params.blackLevel) black = c.black;
    blender->setDngImageParams(params);
    cv::Mat rgb;
    // Preprocessing is called directly, so the result can't come from a later stage of blending.
    EXPECT_EQ(blender->rawPreprocess(raw, rgb), -1);
  }
}

// Covers the four outcomes in one 2x2 image: 40000 * 2 = 80000 saturates to 65535, a gain of 0
// gives 0, a gain a hair above 1 rounds back to 40000, and the unmasked pixel keeps 40000 although
// its gain is 2.
TEST(TemplateRawBlend, GainMapAppliesWhereTheMaskIsSet) {
  TemplateBlenderRaw blender;
  cv::Mat image(2, 2, CV_16UC3, cv::Scalar::all(40000));
  cv::Mat gain(2, 2, CV_32FC1, cv::Scalar(2.0));
  gain.at<float>(0, 1) = 0;
  gain.at<float>(1, 0) = 1.0000001f;
  cv::Mat mask(2, 2, CV_8UC1, cv::Scalar(255));
  mask.at<uchar>(1, 1) = 0;
  blender.applyGainMapOnFisheye(gain, image, mask);
  EXPECT_EQ(image.at<cv::Vec3w>(0, 0), cv::Vec3w::all(65535));
  EXPECT_EQ(image.at<cv::Vec3w>(0, 1), cv::Vec3w::all(0));
  EXPECT_EQ(image.at<cv::Vec3w>(1, 0), cv::Vec3w::all(40000));
  EXPECT_EQ(image.at<cv::Vec3w>(1, 1), cv::Vec3w::all(40000));

  support::LogCapture log;
  // Three rows against a two-row gain map: the mismatch is logged and the image stays as it was.
  cv::Mat other(3, 2, CV_16UC3, cv::Scalar::all(5));
  blender.applyGainMapOnFisheye(gain, other, mask);
  EXPECT_TRUE(log.Contains("invalid input"));
  EXPECT_EQ(other.at<cv::Vec3w>(0, 0), cv::Vec3w::all(5));
}

TEST(TemplateRawBlend, RawColourAdjustmentMatchesTheLensesInTheOverlap) {
  const PairGeometry geometry;
  for (const double darker : {1.0, 0.9}) {
    SCOPED_TRACE(darker);
    cv::Mat picture(256, 512, CV_8UC3, cv::Scalar(150, 150, 150));
    // The right half of the frame belongs to the second lens; at 0.9 it holds 135 against 150.
    picture.colRange(256, 512).setTo(cv::Scalar::all(150 * darker));
    auto blender = std::make_unique<TemplateBlenderRaw>();
    blender->setBlenderType(13);
    blender->setMapSize(kMap.width, kMap.height);
    blender->setDngImageParams(Params(1));
    blender->setColorAdjustEnable(true);
    blender->setColorAdjustMode(5);
    ASSERT_EQ(blender->init(geometry.Offset()).code, 0);
    ASSERT_NE(blender->colorAdjustmentRaw, nullptr);
    cv::Mat out(kMap, CV_16UC3);
    ASSERT_EQ(blender->blendImage(Mosaic(picture, 1), out), 0);
    const cv::Mat& gains = blender->colorGainMap;
    // The gain maps of the two lenses are stacked: rows 0 to 255 for the first, 256 to 511 for the
    // second.
    ASSERT_EQ(gains.size(), cv::Size(kMap.width, 2 * kMap.height));
    EXPECT_TRUE(cv::checkRange(gains));
    // In the overlap at longitude 90 degrees both lenses, gained, give the same colour.
    const double v0 = 150, v1 = 150 * darker;
    for (int dx = -2; dx <= 2; ++dx) {
      // Column 128 of 512 is a quarter turn, and row 128 of 256 is the equator. Two columns on
      // either side are checked as well.
      const int x = kMap.width / 4 + dx;
      const int y = kMap.height / 2;
      const double g0 = gains.at<cv::Vec3f>(y, x)[1];
      const double g1 = gains.at<cv::Vec3f>(y + kMap.height, x)[1];
      // For 150 against 135 the second gain has to be about 1.11 times the first; the remaining
      // difference may be 2% of 150, or 3 levels.
      EXPECT_LT(std::abs(v0 * g0 - v1 * g1) / v0, 0.02) << dx;
      // Equal lenses need gains of 1 as well, since a common factor on both would pass the ratio
      // check above.
      if (darker == 1.0) {
        EXPECT_NEAR(g0, 1, 0.01);
        EXPECT_NEAR(g1, 1, 0.01);
      }
    }
  }
}

TEST(TemplateRawBlend, RawGainsStayFiniteWhereNoLensSees) {
  PairGeometry narrow;  // 82-degree lenses leave most of the sphere unseen
  narrow.lens_type = 63;
  narrow.camera_code = 3072 + 63;
  auto blender = std::make_unique<TemplateBlenderRaw>();
  blender->setBlenderType(13);
  blender->setMapSize(kMap.width, kMap.height);
  blender->setDngImageParams(Params(1));
  blender->setColorAdjustEnable(true);
  blender->setColorAdjustMode(5);
  ASSERT_EQ(blender->init(narrow.Offset()).code, 0);
  const cv::Mat picture(256, 512, CV_8UC3, cv::Scalar::all(140));
  cv::Mat out(kMap, CV_16UC3);
  ASSERT_EQ(blender->blendImage(Mosaic(picture, 1), out), 0);
  // Without this, an empty map could slip through the range check, which looks only for NaN and
  // infinite entries.
  ASSERT_FALSE(blender->colorGainMap.empty());
  EXPECT_TRUE(cv::checkRange(blender->colorGainMap));
}

// The masks read maps and bands of their own types only (before, others were read past their
// bytes).
TEST(TemplateRawBlend, MasksOfInputsOfAnotherKindAreLeftAlone) {
  const cv::Mat ones(40, 60, CV_32FC1, cv::Scalar(7));
  // The value 7 is one the accepted call doesn't produce, so a refused call shows as an unchanged
  // mask.
  cv::Mat mask = ones.clone();
  ColorAdjustmentRaw::calcValidMask(cv::Mat(40, 60, CV_8UC2, cv::Scalar::all(1)), mask);
  ColorAdjustmentRaw::calcValidMask(cv::Mat(40, 60, CV_32FC1, cv::Scalar(1)), mask);
  EXPECT_EQ(cv::norm(mask, ones, cv::NORM_INF), 0);
  ColorAdjustmentRaw::calcValidMask(cv::Mat(40, 60, CV_32FC2, cv::Scalar(1, 1)), mask);
  EXPECT_EQ(cv::countNonZero(mask != 1), 0);

  const cv::Mat band(40, 60, CV_16UC1, cv::Scalar(100));
  const cv::Mat kept(3, 3, CV_8UC1, cv::Scalar(5));
  for (const cv::Mat& other :
       {cv::Mat(20, 30, CV_16UC1, cv::Scalar(100)), cv::Mat(40, 60, CV_8UC1, cv::Scalar(100))}) {
    cv::Mat similar = kept.clone();
    ColorAdjustmentRaw::calcSimilarityMask(band, other, similar);
    // Both argument orders are tried, so the check can't rest on the first band alone.
    ColorAdjustmentRaw::calcSimilarityMask(other, band, similar);
    EXPECT_EQ(cv::norm(similar, kept, cv::NORM_INF), 0);
  }
  // Starts empty: with matching bands the call allocates the mask itself, and identical values
  // count as similar (255).
  cv::Mat similar;
  ColorAdjustmentRaw::calcSimilarityMask(band, band, similar);
  EXPECT_EQ(similar.at<uchar>(20, 30), 255);
}

TEST(TemplateRawBlend, RawAdjusterTakesExactlyTwoLenses) {
  ColorAdjustmentRaw adjuster(65535, 195, false);
  const cv::Mat map(64, 128, CV_32FC2, cv::Scalar(0.25, 0.5));
  const cv::Mat ones(64, 128, CV_32FC1, cv::Scalar(1));
  adjuster.setTemplates({map, map, map}, {ones, ones, ones}, {ones, ones, ones});
  const cv::Mat image(64, 128, CV_16UC3, cv::Scalar::all(100));
  // The 1x1 size is the marker: a successful call would resize it to the panorama's width and
  // twice its height.
  cv::Mat gains(1, 1, CV_32FC3, cv::Scalar::all(3));
  EXPECT_FALSE(adjuster.calcGainMaps({image, image, image}, gains));
  EXPECT_EQ(gains.size(), cv::Size(1, 1));

  // Two lenses whose templates are not of one panorama are not read as one (before, the second
  // lens's were read past their ends).
  const cv::Mat small_map(32, 64, CV_32FC2, cv::Scalar(0.25, 0.5));
  const cv::Mat small_ones(32, 64, CV_32FC1, cv::Scalar(1));
  const struct {
    const char* what;
    std::vector<cv::Mat> maps, alphas;
  } unfit[] = {
      {"a smaller second map", {map, small_map}, {ones, ones}},
      {"a smaller second weight", {map, map}, {ones, small_ones}},
      {"a smaller first map and weight", {small_map, map}, {small_ones, ones}},
  };
  // The ramps fit in each case, so the refusal comes from the maps and weights. In the last case
  // the first lens's map and weight agree with each other but not with the second lens.
  for (const auto& c : unfit) {
    SCOPED_TRACE(c.what);
    ColorAdjustmentRaw pair(65535, 195, true);
    pair.setTemplates(c.maps, c.alphas, {ones, ones});
    EXPECT_FALSE(pair.calcGainMaps({image, image}, gains));
    EXPECT_EQ(gains.size(), cv::Size(1, 1));
  }
}

// Empty inputs and angles whose bands have no width or pass half the panorama are refused, the
// gains untouched (before, an empty input was read as a black lens, and an angle of NaN or past
// the float range was converted to int unchecked).
TEST(TemplateRawBlend, EmptyInputsAndAnglesOfNoBandAreRefused) {
  const cv::Mat map(64, 128, CV_32FC2, cv::Scalar(0.25, 0.5));
  const cv::Mat half(64, 128, CV_32FC1, cv::Scalar(0.5));
  const cv::Mat image(64, 128, CV_16UC3, cv::Scalar::all(1000));
  const float inf = std::numeric_limits<float>::infinity();
  // 128 columns: a band is (angle - 180) * 128 / 360 columns, 1 from 182.8125 and 64 up to
  // 360 + 2.8125 (exclusive).
  const struct {
    const char* what;
    float angle;
    std::vector<cv::Mat> inputs;
    bool taken;
  } cases[] = {
      {"empty first", 195, {cv::Mat(0, 0, CV_16UC3), image}, false},
      {"empty second", 195, {image, cv::Mat(0, 0, CV_16UC3)}, false},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), {image, image}, false},
      {"infinite", inf, {image, image}, false},
      {"minus infinite", -inf, {image, image}, false},
      {"past the float range of int", 1e30f, {image, image}, false},
      {"below a column", 182.8f, {image, image}, false},
      {"one column", 182.8125f, {image, image}, true},
      {"half the panorama", 362.8f, {image, image}, true},
      {"past half", 362.8125f, {image, image}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ColorAdjustmentRaw adjuster(65535, 195, true);
    adjuster.setTemplates({map, map}, {half, half}, {half, half});
    // Overwrites the 195 given to the constructor after the templates are set, so the angle has to
    // be read when the gains are calculated. For example, 182.8 gives 0.996 columns, truncated to
    // 0 and refused, while 362.8 gives 64.996, truncated to 64 and taken.
    adjuster.angle = c.angle;
    cv::Mat gains(1, 1, CV_32FC3, cv::Scalar::all(3));
    EXPECT_EQ(adjuster.calcGainMaps(c.inputs, gains), c.taken);
    EXPECT_EQ(gains.size(), c.taken ? cv::Size(128, 128) : cv::Size(1, 1));
  }
}

// A ramp that is not a float weight of the panorama's size fades nothing, as one of another size
// does (before, an empty ramp stopped the process inside OpenCV and one of another type raised
// its error through calcGainMaps).
TEST(TemplateRawBlend, RampsOfAnotherKindFadeNothing) {
  const cv::Mat map(64, 128, CV_32FC2, cv::Scalar(0.25, 0.5));
  const cv::Mat half(64, 128, CV_32FC1, cv::Scalar(0.5));
  // The lenses differ by a factor of two, so there is a correction for the ramp to fade.
  const std::vector<cv::Mat> inputs = {cv::Mat(64, 128, CV_16UC3, cv::Scalar::all(1000)),
                                       cv::Mat(64, 128, CV_16UC3, cv::Scalar::all(2000))};
  const auto gainsWith = [&](const cv::Mat& ramp, cv::Mat& gains) {
    ColorAdjustmentRaw adjuster(65535, 195, true);
    adjuster.setTemplates({map, map}, {half, half}, {ramp, ramp});
    // Stays false if the call throws, so the caller's assertion fails too.
    bool done = false;
    EXPECT_NO_THROW(done = adjuster.calcGainMaps(inputs, gains));
    return done;
  };
  cv::Mat unfaded, faded;
  // A 1x1 ramp has the wrong size and is ignored, which gives the baseline without fading.
  ASSERT_TRUE(gainsWith(cv::Mat(1, 1, CV_32FC1, cv::Scalar(0.5)), unfaded));
  ASSERT_TRUE(gainsWith(cv::Mat(64, 128, CV_32FC1, cv::Scalar(0.5)), faded));
  // The two references must differ, or the comparisons below would prove nothing.
  ASSERT_GT(cv::norm(faded, unfaded, cv::NORM_INF), 0);
  cv::Mat threeChannels;
  // A three-channel float ramp is also accepted and, with equal channels, fades just like the
  // one-channel ramp.
  ASSERT_TRUE(gainsWith(cv::Mat(64, 128, CV_32FC3, cv::Scalar::all(0.5)), threeChannels));
  EXPECT_EQ(cv::norm(threeChannels, faded, cv::NORM_INF), 0);
  const struct {
    const char* what;
    cv::Mat ramp;
  } cases[] = {
      {"empty", cv::Mat()},
      {"bytes", cv::Mat(64, 128, CV_8UC1, cv::Scalar(1))},
      {"two floats", cv::Mat(64, 128, CV_32FC2, cv::Scalar::all(0.5))},
      {"doubles", cv::Mat(64, 128, CV_64FC3, cv::Scalar::all(0.5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat gains;
    ASSERT_TRUE(gainsWith(c.ramp, gains));
    EXPECT_EQ(cv::norm(gains, unfaded, cv::NORM_INF), 0);
  }
}

}  // namespace
}  // namespace tvq::stitcher

namespace tvq::stitcher {
namespace {

// Compares the C++ result bit for bit with numpy's float32 arithmetic, where rint sends ties to
// the even neighbour.
TEST(TemplateRawBlend, GainAndClipMatchesNumpy) {
  cv::Mat rgb(64, 96, CV_16UC3);
  // The fixed seed repeats the same pixels on every run; the upper bound is exclusive, so values
  // reach 65535.
  cv::RNG(11).fill(rgb, cv::RNG::UNIFORM, 0, 65536);
  rgb.at<cv::Vec3w>(0, 0) = {1, 3, 5};  // products that land on .5
  const float factor[3] = {1.5f, 0.5f, 2.5f};
  // The clip level is itself a tie: clipped values of 60000.5 round to 60000, where rounding half
  // up would give 60001.
  const float white = 60000.5f;
  // The gain works in place, so numpy needs a copy of the pixels from before the call.
  const cv::Mat input = rgb.clone();
  applyGainAndClip(rgb, factor, white);
  support::TempDir dir;
  support::WriteFile(dir / "in.raw",
                     {reinterpret_cast<const char*>(input.data), input.total() * input.elemSize()});
  support::CommandOutput({support::kPython, "-c",
                          "import sys, numpy as np\n"
                          "v = np.fromfile(sys.argv[1], np.uint16).reshape(-1, 3)\n"
                          "f = np.array([1.5, 0.5, 2.5], np.float32)\n"
                          "m = np.minimum(v.astype(np.float32) * f, np.float32(60000.5))\n"
                          "np.clip(np.rint(m), 0, 65535).astype(np.uint16).tofile(sys.argv[2])\n",
                          dir / "in.raw", dir / "out.raw"});
  const std::string expected = support::ReadFile(dir / "out.raw");
  // Checked first because memcmp reads this many bytes from both buffers.
  ASSERT_EQ(expected.size(), rgb.total() * rgb.elemSize());
  EXPECT_EQ(std::memcmp(expected.data(), rgb.data, expected.size()), 0);
  // The ties by hand: 1 * 1.5 = 1.5 gives 2, 3 * 0.5 = 1.5 gives 2, and 5 * 2.5 = 12.5 gives 12,
  // not 13.
  EXPECT_EQ(rgb.at<cv::Vec3w>(0, 0), cv::Vec3w(2, 2, 12));
}

}  // namespace
}  // namespace tvq::stitcher
