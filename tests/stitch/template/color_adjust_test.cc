#include "stitch/template/color_adjust.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scene.h"
#include "stitch/template/template_blender_formats.h"

namespace tvq {
namespace {

using stitcher::testing::PairGeometry;

PairGeometry Type27() {
  PairGeometry geometry;
  geometry.lens_type = 27;
  geometry.camera_code = 3072 + 27;
  return geometry;
}

double Ease(double t) {
  return t <= 0.5 ? 0.5 * std::pow(2 * t, 1.2) : 1 - 0.5 * std::pow(2 * (1 - t), 1.2);
}

TEST(TemplateColorAdjust, AngleWeightAndGainMapsFollowTheirCurves) {
  // Directions with x from -1 to 1 along one row.
  const int n = 41;
  cv::Mat sphere(1, n, CV_32FC3);
  for (int c = 0; c < n; ++c) {
    const double x = -1 + 2.0 * c / (n - 1);
    sphere.at<cv::Vec3f>(0, c) = cv::Vec3f(x, std::sqrt(1 - x * x), 0);
  }
  ColorAdjust adjust;
  adjust.setOffset(Type27().Offset());
  ASSERT_EQ(adjust.lensType, 27);
  adjust.setSphereMap(sphere);
  adjust.init();
  for (int c = 0; c < n; ++c) {
    SCOPED_TRACE(c);
    const double x = sphere.at<cv::Vec3f>(0, c)[0];
    const double a = 2 * std::acos(-x) / CV_PI;
    const auto ramp = [](double s) { return std::min(1.0, std::max(0.0, s - 0.5) * 2.5); };
    const auto brighten = [](double s) { return s <= 0.8 ? 1 : 2 * (s - 0.8) * (s - 0.8) + 1; };
    EXPECT_NEAR(adjust.angleMap.at<float>(0, c), a, 1e-4);
    EXPECT_NEAR(adjust.weightMaps[0].at<cv::Vec3f>(0, c)[1], Ease(ramp(2 - a)), 1e-4);
    EXPECT_NEAR(adjust.weightMaps[1].at<cv::Vec3f>(0, c)[2], Ease(ramp(a)), 1e-4);
    EXPECT_NEAR(adjust.luminanceGainMaps[0].at<cv::Vec3f>(0, c)[0], brighten(2 - a), 1e-4);
    EXPECT_NEAR(adjust.luminanceGainMaps[1].at<cv::Vec3f>(0, c)[0], brighten(a), 1e-4);
  }
  EXPECT_NEAR(adjust.luminanceGainMaps[0].at<cv::Vec3f>(0, 0)[0], 3.88, 1e-4);
  EXPECT_NEAR(adjust.luminanceGainMaps[1].at<cv::Vec3f>(0, n / 2)[0], 1.08, 1e-4);

  // Before any estimate the colour gains are 0: gain maps are 1 - w.
  cv::Mat gains;
  adjust.getGainMap(gains);
  ASSERT_EQ(gains.rows, 2);
  EXPECT_NEAR(gains.at<cv::Vec3f>(1, 0)[0], 1 - adjust.weightMaps[1].at<cv::Vec3f>(0, 0)[0], 1e-6);
}

TEST(TemplateColorAdjust, BlenderOfTheDarkRimTypesUsesIt) {
  stitcher::TemplateBlenderBGR blender;
  blender.setBlenderType(0);
  blender.setMapSize(400, 200);
  ASSERT_EQ(blender.init(Type27().Offset()).code, 0);
  ASSERT_NE(blender.colorAdjust, nullptr);
  EXPECT_EQ(blender.templateAlpha.size(), cv::Size(400, 400));
  EXPECT_EQ(blender.fisheyeToPanoMap.size(), cv::Size(200, 400));

  // A flat frame blends to the flat value times the luminance gain of the lens there.
  const cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(100));
  cv::Mat out(200, 400, CV_8UC3);
  ASSERT_EQ(blender.blendImage(frame, out), 0);
  EXPECT_NEAR(out.at<cv::Vec3b>(100, 0)[0], 100, 1);    // lens 0's axis: gain 1
  EXPECT_NEAR(out.at<cv::Vec3b>(100, 100)[0], 108, 1);  // x = 0: gain 1.08

  // The rim gain in fisheye space is handed out once.
  cv::Mat rim;
  blender.calcFisheyeLuminaceCompensateAlpha(rim, 200, 100, false);
  ASSERT_EQ(rim.size(), cv::Size(200, 100));
  double lo, hi;
  cv::minMaxLoc(rim, &lo, &hi);
  EXPECT_GT(hi, 1.05);
  blender.calcFisheyeLuminaceCompensateAlpha(rim, 200, 100, false);
  cv::minMaxLoc(rim, &lo, &hi);
  EXPECT_EQ(hi, 1.0);

  // A second init with another lens type drops the adjuster and its maps.
  ASSERT_EQ(blender.init(PairGeometry().Offset()).code, 0);
  EXPECT_EQ(blender.colorAdjust, nullptr);
  EXPECT_TRUE(blender.templateAlpha.empty());
  EXPECT_TRUE(blender.fisheyeToPanoMap.empty());
}

TEST(TemplateColorAdjust, GainsOfADarkBeltStayFinite) {
  stitcher::TemplateBlenderBGR blender;
  blender.setMapSize(720, 360);
  ASSERT_EQ(blender.init(Type27().Offset()).code, 0);
  ASSERT_NE(blender.colorAdjust, nullptr);
  cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(0));
  frame.colRange(256, 512).setTo(cv::Scalar::all(90));
  blender.colorAdjust->estimateGains(frame);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(blender.colorAdjust->colorGains[0][c], 1.0f);
  frame.setTo(cv::Scalar::all(60));
  frame.colRange(256, 512).setTo(cv::Scalar::all(90));
  blender.colorAdjust->estimateGains(frame);
  EXPECT_NEAR(blender.colorAdjust->colorGains[0][0], 1.5, 0.05);
}

TEST(TemplateColorAdjust, ColourGainsOfAnyLensType) {
  // The lens pair's own type has no luminance gains, yet its belts still measure colour.
  stitcher::TemplateBlenderBGR blender;
  blender.setMapSize(720, 360);
  ASSERT_EQ(blender.init(PairGeometry().Offset()).code, 0);
  const cv::Mat map = blender.getFisheye2SphereMap();
  ColorAdjust adjust;
  adjust.setOffset(PairGeometry().Offset());
  ASSERT_NE(adjust.lensType, 27);
  adjust.setSphereMap(blender.getSphereMap());
  adjust.setAlphas({blender.leftAlpha, blender.rightAlpha});
  adjust.setFisheye2SphereMaps({map.rowRange(0, 360), map.rowRange(360, 720)});
  adjust.init();
  EXPECT_TRUE(adjust.luminanceGainMaps.empty());
  cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(60));
  frame.colRange(256, 512).setTo(cv::Scalar::all(90));
  adjust.estimateGains(frame);
  EXPECT_NEAR(adjust.colorGains[0][1], 1.5, 0.05);
  EXPECT_EQ(adjust.colorGains[1][1], 1.0f);
}

// Fisheye maps that are not two floats an entry leave the belts zero, where the belts used to
// read them as such, past the end of their rows.
TEST(TemplateColorAdjust, FisheyeMapsOfAnotherTypeLeaveTheBeltsZero) {
  stitcher::TemplateBlenderBGR blender;
  blender.setMapSize(720, 360);
  ASSERT_EQ(blender.init(PairGeometry().Offset()).code, 0);
  const cv::Mat map = blender.getFisheye2SphereMap();
  const struct {
    const char* what;
    cv::Mat first, second;
  } cases[] = {
      {"one float", cv::Mat(360, 720, CV_32FC1, cv::Scalar(0.5)), map.rowRange(360, 720)},
      {"bytes", map.rowRange(0, 360), cv::Mat(360, 720, CV_8UC1, cv::Scalar(5))},
      {"empty", cv::Mat(), map.rowRange(360, 720)},
  };
  cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(60));
  frame.colRange(256, 512).setTo(cv::Scalar::all(90));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ColorAdjust adjust;
    adjust.setOffset(PairGeometry().Offset());
    adjust.setSphereMap(blender.getSphereMap());
    adjust.setFisheye2SphereMaps({c.first, c.second});
    adjust.init();
    ASSERT_EQ(adjust.mapBelts.size(), 2u);
    EXPECT_EQ(cv::countNonZero(adjust.mapBelts[0].reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(adjust.mapBelts[1].reshape(1)), 0);
    adjust.estimateGains(frame);
    EXPECT_EQ(adjust.colorGains[0], cv::Vec3f::all(1));
  }
}

// Sizes that no sphere map has are refused and keep the set-up, where a negative one made init
// raise OpenCV's error and a huge one exhausted memory.
TEST(TemplateColorAdjust, SizesOfNoSphereMapAreRefused) {
  const cv::Mat sphere(64, 128, CV_32FC3, cv::Scalar(-1, 0, 0));
  const struct {
    const char* what;
    int columns, rows;
    bool taken;
  } cases[] = {
      {"negative", -5, -5, false},  {"no rows", 128, 0, false},
      {"no columns", 0, 64, false}, {"belts past int", 1 << 20, 64, false},
      {"widest", 278063, 64, true}, {"one column past", 278064, 64, false},
      {"smallest", 1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ColorAdjust adjust;
    adjust.setSphereMap(sphere);
    adjust.setSize(c.columns, c.rows);
    EXPECT_EQ(adjust.width, c.taken ? c.columns : 128);
    EXPECT_EQ(adjust.height, c.taken ? c.rows : 64);
    if (c.taken) continue;
    EXPECT_NO_THROW(adjust.init());
    EXPECT_EQ(adjust.beltWidth, 128);
    EXPECT_EQ(adjust.beltHeight, 128 / 36);
  }
}

}  // namespace
}  // namespace tvq
