/*
 * Runs the blenders for planar YUV, raw mosaic and BGR input on a synthetic scene. The scene
 * supplies both a fisheye frame and the panorama it should become, so a blend is judged by its
 * PSNR against that panorama. Speed and flow type are set before init; raw development parameters
 * must be present before a raw blend, and outputs must be allocated by the caller. Other tests
 * look at what reaches the inner template blender, at refused input, and at belt masks compared
 * point by point with the fisheye masks they come from.
 */
#include "stitch/seamless/seamless_blender_formats.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "stitch/template/scene.h"
#include "support/log_capture.h"
#include "vision/isp/common/raw_type.h"
#include "vision/isp/curve/tone_curve.h"

namespace tvq::stitcher {
namespace {

using testing::Compare;
using testing::PairGeometry;
using testing::PlanarYuv;
using testing::RenderScene;

// cv::Size takes the width first: the panoramas have 400 rows and 800 columns.
const cv::Size kMap(800, 400);

// Opens the template blender to the checks.
template <typename Base>
class Open : public Base {
 public:
  using Base::calcFisheyeValidMasks;
  using Base::leftFish2LineMap;
  using Base::rightFish2LineMap;
  using Base::templateBlender;
};

// The scene's panorama, rounded to 8 bits.
cv::Mat Panorama8(const testing::Scene& scene) {
  cv::Mat pano;
  scene.pano.convertTo(pano, CV_8UC3);
  return pano;
}

// A 16-bit mosaic of a picture whose channel c is colour c (0 red, 1 green, 2 blue).
cv::Mat Mosaic(const cv::Mat& picture, int raw_type) {
  const uint32_t code = hqc::isp::FilterCodeFromRawType(raw_type);
  cv::Mat raw(picture.size(), CV_16UC1);
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      // The code packs a 2 x 2 tile with two bits per cell: at y = 1, x = 0 the shift is 4, so
      // bits 4 and 5 name the colour.
      const int colour = (code >> (4 * (y % 2) + 2 * (x % 2))) & 3;
      // Scaling by 256 spreads 8 bits over 16: 255 becomes 65280, still under the white level of
      // 65535. The raw test divides by 256 again before comparing.
      raw.at<uint16_t>(y, x) = static_cast<uint16_t>(picture.at<cv::Vec3b>(y, x)[colour] * 256);
    }
  }
  return raw;
}

// The raw type here has to match the one passed to Mosaic, which is 1 in these tests, or the
// colours would be developed from the wrong cells.
hqc::DngImageParams Params() {
  hqc::DngImageParams params;
  params.rawType = 1;
  params.whiteLevel = 65535;
  return params;
}

// ASSERT_EQ needs a function returning void, hence no result. A failed init ends only this helper,
// and the calling test runs on.
template <typename Blender>
void Init(Blender& blender, const PairGeometry& geometry) {
  blender.setSpeed(0);
  blender.setOptFlowType(kFlowDense);
  ASSERT_EQ(blender.init(geometry.Offset()).code, 0);
}

TEST(SeamlessBlenderFormats, PlanarYuvBlendsEveryPlaneOfTheScene) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kMap, kMap);
  const std::vector<cv::Mat> reference = PlanarYuv(Panorama8(scene));
  Open<SeamlessBlenderYUV420P> blender;
  Init(blender, geometry);
  const std::vector<cv::Mat> planes = PlanarYuv(scene.fisheye);
  for (const bool frame : {false, true}) {
    SCOPED_TRACE(frame);
    std::vector<cv::Mat> out;
    // Planes need not share one size, so each output takes that of its own reference plane.
    for (const cv::Mat& plane : reference) out.emplace_back(plane.size(), CV_8UC1, cv::Scalar(0));
    ASSERT_EQ(frame ? blender.blendFrame(planes, out) : blender.blendImage(planes, out), 0);
    // Planes are scored one by one, so an error in one cannot be averaged away by the other two.
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(p);
      EXPECT_GE(Compare(out[p], reference[p]).psnr, 30);
    }
  }
  // The logo becomes the three planes of the template blender of this format.
  cv::Mat logo(8, 16, CV_8UC3, cv::Scalar(10, 20, 30));
  // This comes after init because the logo is handed on to the template blender, which has to
  // exist by then.
  blender.setLogoImage(logo);
  EXPECT_EQ(blender.templateBlender->logoImages.size(), 3u);
}

TEST(SeamlessBlenderFormats, RawMosaicIsDevelopedAndBlendedIntoTheScene) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kMap, kMap);
  SeamlessBlenderRaw blender;
  blender.setBlenderType(RAW_CPU);
  Init(blender, geometry);
  blender.setDngImageParams(Params());
  const cv::Mat raw = Mosaic(scene.fisheye, 1);
  for (const bool frame : {false, true}) {
    SCOPED_TRACE(frame);
    cv::Mat out(kMap, CV_16UC3, cv::Scalar::all(0));
    ASSERT_EQ(frame ? blender.blendFrame(raw, out) : blender.blendImage(raw, out), 0);
    cv::Mat scaled;
    out.convertTo(scaled, CV_64F, 1.0 / 256);
    EXPECT_GE(Compare(scaled, scene.pano).psnr, 30);
  }
  // The belts are sampled from the tone-mapped grey: brighter than the linear grey of the scene,
  // by the encoding's lift of mid-tones.
  cv::Mat left, right;
  blender.getBeltImages(left, right);
  ASSERT_EQ(left.type(), CV_8UC1);
  cv::Mat grey;
  cv::cvtColor(scene.fisheye, grey, cv::COLOR_BGR2GRAY);
  // The mask leaves out zero pixels, which would pull the mean down; the belt's mean below is
  // taken the same way.
  const double linear = cv::mean(grey, grey > 0)[0];
  const double belt = cv::mean(left, left > 0)[0];
  // ToneEncode is fed values from 0 to 1, so the mean is divided by 255 and the result scaled
  // back.
  const double encoded = 255 * hqc::isp::ToneEncode(linear / 255);
  // The encoding is not linear, so the mean of encoded pixels is not the encoding of the mean.
  // Passing the halfway point is enough: for a linear mean of 100 and an encoded one of 160, the
  // belt must exceed 130.
  EXPECT_GT(belt, linear + 0.5 * (encoded - linear));
}

TEST(SeamlessBlenderFormats, RawBlendRefusesWhatItCannotDevelopOrWrite) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kMap, kMap);
  const cv::Mat raw = Mosaic(scene.fisheye, 1);
  hqc::DngImageParams dark = Params();
  dark.whiteLevel = 1000;
  // Black at 2000 above white at 1000 leaves no positive range to scale the samples by.
  for (float& black : dark.blackLevel) black = 2000;
  const struct {
    const char* name;
    bool init;
    const hqc::DngImageParams* params;
    int output_type;
    const char* message;
  } cases[] = {
      {"before init", false, nullptr, CV_16UC3, "hqc: failed to preprocess raw"},
      {"without parameters", true, nullptr, CV_16UC3, "hqc: failed to preprocess raw"},
      {"white below black", true, &dark, CV_16UC3, "hqc: failed to preprocess raw"},
      {"8-bit output", true, nullptr, CV_8UC3, "hqc: output is empty, init output image first. "},
  };
  const hqc::DngImageParams good = Params();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeamlessBlenderRaw blender;
    if (c.init) Init(blender, geometry);
    if (c.params) blender.setDngImageParams(*c.params);
    // The 8-bit case gets good parameters here, so the output type is the only thing left to
    // refuse.
    if (c.output_type != CV_16UC3) blender.setDngImageParams(good);
    cv::Mat map;
    blender.getFish2SphereMap(map);
    // A deep copy is needed: the fetched matrix can share memory with the blender, and refinement
    // would then change both sides of the later comparison.
    const cv::Mat before = map.clone();
    // Capturing starts after the set-up, so messages from init cannot satisfy the check.
    support::LogCapture log;
    cv::Mat out(kMap, c.output_type, cv::Scalar::all(7));
    EXPECT_EQ(blender.blendImage(raw, out), -1);
    EXPECT_TRUE(log.Contains(c.message));
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 7), 0);
    if (c.output_type != CV_16UC3) {
      // The refinement ran before the output was looked at.
      cv::Mat after;
      blender.getFish2SphereMap(after);
      EXPECT_GT(cv::norm(after, before, cv::NORM_INF), 0.0);
    }
  }
  SeamlessBlenderRaw blender;
  Init(blender, geometry);
  blender.setDngImageParams(good);
  // Everything else is in order here; the blender does not allocate a missing output itself.
  cv::Mat empty;
  EXPECT_EQ(blender.blendImage(raw, empty), -1);
}

TEST(SeamlessBlenderFormats, NeuralBlendFillsOnlyTheSeamBandFromTheNeuralPicture) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kMap, kMap);
  cv::Mat out(kMap, CV_8UC3, cv::Scalar::all(0));
  // One flat colour serves as a marker: pixels close to it in the result can be traced to the
  // neural picture.
  const cv::Mat ai(3240, 180, CV_8UC3, cv::Scalar(1, 254, 3));
  SeamlessBlenderBGR blender;
  EXPECT_EQ(blender.blendImageAI(scene.fisheye, scene.fisheye, ai, out), -1);
  blender.setBlendZoneFlag(true);
  Init(blender, geometry);
  cv::Mat plain(kMap, CV_8UC3, cv::Scalar::all(0));
  ASSERT_EQ(blender.blendImageWithNotSetImage(scene.fisheye, plain), 0);
  ASSERT_EQ(blender.blendImageAI(scene.fisheye, scene.fisheye, ai, out), 0);
  cv::Mat alpha;
  blender.getLeftAlpha(alpha);
  cv::Mat from_ai;
  // Bilinear samples of the flat picture, truncated.
  cv::inRange(out, cv::Scalar(0, 252, 2), cv::Scalar(1, 254, 3), from_ai);
  // Only the first 400 rows of alpha are taken, to match the picture's height. Values between 0.05
  // and 0.95 mark where both lenses contribute.
  const cv::Mat band =
      (alpha.rowRange(0, kMap.height) > 0.05) & (alpha.rowRange(0, kMap.height) < 0.95);
  // Covering half of the band is enough, but the next check allows no marked pixel outside it.
  EXPECT_GT(cv::countNonZero(from_ai), cv::countNonZero(band) / 2);
  EXPECT_EQ(cv::countNonZero(from_ai & ~band), 0);
  // Elsewhere the picture is the lenses' own: the scene, as the plain blend shows it.
  cv::Mat pano = Panorama8(scene), plain_rest = plain.clone();
  // Blacking out the same pixels in all three pictures makes them equal there, so the scores
  // reflect only the rest.
  pano.setTo(cv::Scalar::all(0), from_ai);
  plain_rest.setTo(cv::Scalar::all(0), from_ai);
  out.setTo(cv::Scalar::all(0), from_ai);
  EXPECT_GE(Compare(out, pano).psnr, 30);
  EXPECT_GE(Compare(plain_rest, pano).psnr, 30);
  // An output the blender cannot write into is refused.
  EXPECT_EQ(blender.blendImageAI(scene.fisheye, scene.fisheye, ai, cv::noArray()), -1);
}

TEST(SeamlessBlenderFormats, CubeMapsOfBothPlaneKindsReachTheTemplateBlender) {
  const std::vector<cv::Mat> y = {cv::Mat(4, 4, CV_32FC2, cv::Scalar::all(0.25))};
  const std::vector<cv::Mat> uv = {cv::Mat(2, 2, CV_32FC2, cv::Scalar::all(0.5))};
  const std::vector<int> table = {3, 1};
  Open<SeamlessBlenderYUV420P> blender;
  blender.setYUVCube2PanoMaps(y, uv, table);  // before init: kept, nothing to forward to
  Init(blender, PairGeometry());
  // The call is repeated now that a template blender exists to receive the maps.
  blender.setYUVCube2PanoMaps(y, uv, table);
  auto& tb = *blender.templateBlender;
  ASSERT_EQ(tb.cubeFaceMapSets.size(), 2u);
  // Equal data pointers prove that the maps are shared, not copied. Set 0 holds the y maps and set
  // 1 the uv maps, and the y set is also the current one.
  EXPECT_EQ(tb.cubeFaceMapSets[0][0].data, y[0].data);
  EXPECT_EQ(tb.cubeFaceMapSets[1][0].data, uv[0].data);
  EXPECT_EQ(tb.cubeFaceMaps[0].data, y[0].data);
  EXPECT_EQ(tb.cubeFaceTable, table);
}

TEST(SeamlessBlenderFormats, ValidBeltMasksFollowTheTemplateFisheyeMasks) {
  // A lens type whose usable picture is cut at top and bottom: the template blender has masks.
  PairGeometry geometry;
  geometry.lens_type = 76;
  // The camera code is built from the same 76 as the lens type, so the two have to change
  // together.
  geometry.camera_code = 3072 + 76;
  Open<SeamlessBlenderBGR> blender;
  blender.setMapBuildMode(1);
  Init(blender, geometry);
  std::vector<cv::Mat> fisheye;
  blender.calcFisheyeMaskv(fisheye, 100, 100, 0.0f, -1.0f);
  ASSERT_EQ(fisheye.size(), 2u);
  std::vector<cv::Mat> valid;
  blender.calcFisheyeValidMasks(valid, blender.leftFish2LineMap.cols,
                                blender.leftFish2LineMap.rows);
  ASSERT_EQ(valid.size(), 2u);
  for (int lens = 0; lens < 2; ++lens) {
    SCOPED_TRACE(lens);
    const cv::Mat& map = lens == 0 ? blender.leftFish2LineMap : blender.rightFish2LineMap;
    ASSERT_EQ(map.size(), valid[lens].size());
    // Where the mask is zero, or set, all around the mapped point, the belt pixel must follow.
    int cut = 0, kept = 0, wrong = 0;
    for (int r = 0; r < map.rows; ++r) {
      for (int c = 0; c < map.cols; ++c) {
        const cv::Vec2f p = map.at<cv::Vec2f>(r, c);
        // The negated test also catches NaN, since comparisons with it are false. Such a belt
        // pixel has no source and must be masked out.
        if (!(p[0] > 0 && p[0] <= 1 && p[1] > 0 && p[1] <= 1)) {
          wrong += valid[lens].at<uchar>(r, c) != 0;
          continue;
        }
        // Positions scale to the 100 x 100 mask. At p = 1 the index is 100, just past the end, but
        // the clipped window still keeps columns 98 and 99.
        const int x = static_cast<int>(p[0] * 100), y = static_cast<int>(p[1] * 100);
        const cv::Rect window = cv::Rect(x - 2, y - 2, 5, 5) & cv::Rect(0, 0, 100, 100);
        const cv::Mat around = fisheye[lens](window);
        // Only windows that are all zero or all set give a verdict. Mixed ones lie on the mask's
        // edge, where resampling may go either way, and are skipped.
        const int set = cv::countNonZero(around > 0);
        if (set == 0) {
          ++cut;
          wrong += valid[lens].at<uchar>(r, c) != 0;
        } else if (set == window.area()) {
          ++kept;
          wrong += valid[lens].at<uchar>(r, c) != 255;
        }
      }
    }
    // Without pixels of both kinds, a count of zero wrong ones would prove nothing.
    EXPECT_GT(cut, 0);
    EXPECT_GT(kept, 0);
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace tvq::stitcher
