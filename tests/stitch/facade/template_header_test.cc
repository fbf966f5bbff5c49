// A caller with the template facade's header alone calls every setter with the values that its
// headers name.
#include "stitch/facade/template_blender.h"

#include <gtest/gtest.h>

namespace {

using namespace tvq::stitcher;

// Reads the fields straight from the implementation without calling init, so it covers what the
// setters store and not what init makes of it. Calls with no check below only have to accept their
// arguments and return.
TEST(TemplateBlenderHeader, EverySetterTakesTheValuesItsHeadersName) {
  TemplateBlender blender(BGR_CPU, 0);
  blender.setMapBuildMode(2);
  blender.setBlendAngle(12.5f);
  blender.setTransformType(TRANSFORMTYPE::CUBE);
  blender.setColorAdjustEnable(true);
  blender.setColorAdjustMode(1);
  float reserved = 7.5f;
  blender.setReservedFloat(reserved);
  blender.setMapSize(64, 32);
  blender.setFisheyeArrangeType(kArrangeStacked);
  blender.setLargeSearchRange(true);
  blender.setAlternatePresetFlag(true);
  blender.setBlenderAngleOptimize(true);
  blender.setShiftedRange(true);
  blender.setTemplateMode(2);
  blender.setCalcAlphaAtInit(true);
  blender.setCalcMaskAtInit(true);
  const cv::Mat face(4, 4, CV_32FC2, cv::Scalar::all(0.5));
  blender.setCubeFaceMaps({face}, {0, 1, 2, 3, 4, 5});
  blender.setRotation(cv::Mat::eye(3, 3, CV_32F));
  blender.setLogoImage(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9)));
  blender.setColorGainMap(cv::Mat(32, 64, CV_32FC3, cv::Scalar::all(1)));
  // The list's type is spelled out so that the call names the form that takes a list of matrices;
  // an empty list must be accepted.
  blender.setAlpha(std::vector<cv::Mat>{});
  // A CPU blender has no CUDA flag, cube textures or DNG parameters: each says so or does nothing.
  blender.setCudaAsBlenderFlag(1);
  blender.setCube2PanoMaps(CudTextures{}, CudTextures{});
  blender.setDngImageParams(hqc::DngImageParams{});
  const cv::Mat map(64, 64, CV_32FC2, cv::Scalar(0.25f, 0.75f));
  blender.setFisheye2SphereMapForCalmtrack(map, kArrangeStacked);
  blender.setFisheye2SphereMap(map);

  // The numbers that the blenders take: 1 the cube image, 1 one lens above the other.
  const TemplateBlenderBase& impl = *blender.implementation();
  EXPECT_EQ(impl.mapBuildMode, 2);
  EXPECT_EQ(impl.blendAngle, 12.5f);
  EXPECT_EQ(impl.transformType, 1);
  EXPECT_TRUE(impl.colorAdjustEnable);
  EXPECT_EQ(impl.colorAdjustMode, 1);
  EXPECT_EQ(impl.reservedFloat, 7.5f);
  EXPECT_EQ(blender.getMapSize(), std::make_pair(64, 32));
  EXPECT_EQ(impl.fisheyeArrangeType, 1);
  EXPECT_TRUE(impl.largeSearchRange);
  EXPECT_TRUE(impl.alternatePreset);
  EXPECT_TRUE(impl.blenderAngleOptimize);
  EXPECT_TRUE(impl.shiftedRange);
  EXPECT_EQ(impl.templateMode, 2);
  EXPECT_TRUE(impl.calcAlphaAtInit);
  EXPECT_TRUE(impl.calcMaskAtInit);
  ASSERT_EQ(impl.cubeFaceMaps.size(), 1u);
  // The face's own buffer is expected, so the list keeps headers that share the caller's elements
  // and does not clone them.
  EXPECT_EQ(impl.cubeFaceMaps[0].data, face.data);
  EXPECT_EQ(impl.cubeFaceTable.size(), 6u);
}

TEST(TemplateBlenderHeader, RawBlenderDevelopsWithTheParametersItIsGiven) {
  TemplateBlender blender(RAW_CPU, 0);
  // A uniform single-channel mosaic. Its value of 400 lies below the white level of 1000 set
  // later, so no sample is above white.
  const cv::Mat mosaic(16, 16, CV_16UC1, cv::Scalar(400));
  cv::Mat developed;
  // Order matters here: without parameters the call fails with -1, and the same blender succeeds
  // once setDngImageParams has been called. No init is needed in between.
  EXPECT_EQ(blender.rawPreprocess(mosaic, developed), -1);  // no parameters yet
  hqc::DngImageParams params;
  params.whiteLevel = 1000;
  blender.setDngImageParams(params);
  // Stops the test on failure, since the size and type checks mean nothing unless an image was
  // developed.
  ASSERT_EQ(blender.rawPreprocess(mosaic, developed), 0);
  EXPECT_EQ(developed.size(), mosaic.size());
  // The single 16-bit channel becomes three of the same depth, while width and height stay those
  // of the mosaic.
  EXPECT_EQ(developed.type(), CV_16UC3);
}

}  // namespace
