#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>

#include "scene.h"
#include "stitch/template/samplers.h"
#include "stitch/template/template_blender_formats.h"

namespace tvq::stitcher {
namespace {

using testing::PairGeometry;
using testing::RenderScene;

const cv::Size kMap(512, 256);

std::unique_ptr<TemplateBlenderBGR> Initialised(int transform, int createParam = 0,
                                                const PairGeometry& geometry = {}) {
  auto blender = std::make_unique<TemplateBlenderBGR>();
  blender->setMapSize(kMap.width, kMap.height);
  blender->setTransformType(transform);
  blender->setCreateParam(createParam);
  EXPECT_EQ(blender->init(geometry.Offset()).code, 0);
  return blender;
}

// The viewing direction of a cube pixel, from the face layout: faces +y, -y, +z on top, -z, -x,
// +x below, each widened by 1 %.
cv::Vec3d CubeDirection(int col, int row, int f) {
  const double a = ((col % f + 0.5) / f - 0.5) * 1.01;
  const double b = ((row % f + 0.5) / f - 0.5) * 1.01;
  switch (col / f + 3 * (row / f)) {
    case 0:
      return {a, 0.5, -b};
    case 1:
      return {-a, -0.5, -b};
    case 2:
      return {-b, a, 0.5};
    case 3:
      return {b, a, -0.5};
    case 4:
      return {-0.5, a, -b};
    default:
      return {0.5, -a, -b};
  }
}

TEST(TemplateCube, FacesShowTheSceneInTheirDirections) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kMap, kMap);
  auto blender = Initialised(TRANSFORMTYPE::CUBE);
  const int f = 96;
  cv::Mat cube(2 * f, 3 * f, CV_8UC3, cv::Scalar::all(0));
  ASSERT_EQ(blender->blendImage(scene.fisheye, cube), 0);
  double squared = 0;
  for (int r = 0; r < cube.rows; ++r) {
    for (int c = 0; c < cube.cols; ++c) {
      const cv::Vec3d d = cv::normalize(CubeDirection(c, r, f));
      const cv::Vec3b p = cube.at<cv::Vec3b>(r, c);
      // The scene's first two channels: 128 + 90 x and 128 + 80 z.
      squared += std::pow(p[0] - (128 + 90 * d[0]), 2) + std::pow(p[1] - (128 + 80 * d[2]), 2);
    }
  }
  const double psnr = 10 * std::log10(255.0 * 255 / (squared / (2.0 * cube.total())));
  EXPECT_GE(psnr, 38);
}

TEST(TemplateCube, RefusesOutputsThatAreNotThreeByTwoFaces) {
  const cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(60));
  auto blender = Initialised(TRANSFORMTYPE::CUBE);
  for (const cv::Size size : {cv::Size(100, 64), cv::Size(96, 64 + 2), cv::Size(2, 2)}) {
    SCOPED_TRACE(size);
    cv::Mat out(size, CV_8UC3, cv::Scalar::all(9));
    EXPECT_EQ(blender->blendImage(frame, out), -1);
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 9), 0);
  }
}

TEST(TemplateCube, GainMapsBeyondTheListAreNone) {
  const cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(100));
  auto blender = Initialised(TRANSFORMTYPE::CUBE);
  std::vector<cv::Mat> inputs(5, frame);
  std::vector<cv::Mat> outputs(5, cv::Mat());
  for (auto& o : outputs) o = cv::Mat(64, 96, CV_8UC3, cv::Scalar::all(0));
  const cv::Mat gains(2 * kMap.height, kMap.width, CV_32FC3, cv::Scalar::all(1.1));
  blender->setColorGainMap(std::vector<cv::Mat>{gains});
  ASSERT_EQ(blender->blendImage(inputs, outputs), 0);
  // (100 + 255) 1.1 - 255 = 135.5, rounded half to even after adding 0.5; the rest plain.
  EXPECT_NEAR(outputs[0].at<cv::Vec3b>(32, 48)[0], 136, 1);
  for (int i = 1; i < 5; ++i) EXPECT_NEAR(outputs[i].at<cv::Vec3b>(32, 48)[0], 100, 1) << i;
}

TEST(TemplateCube, PixelToPanoramaPosition) {
  TemplateBlenderBGR blender;
  float x = 0, y = 0;
  blender.cubePixelToPano(49.5f, 49.5f, x, y, 100, 1000, 501, cv::Mat());
  EXPECT_NEAR(x, 750, 1e-3);
  EXPECT_NEAR(y, 250, 1e-3);
}

TEST(TemplateStereo, LeftRightHalvesAndTheirFill) {
  // Both lenses look along -x, which the middle of each half shows: the stereo maps turn lens 1
  // by half a turn, and its offset turns it back.
  PairGeometry forward;
  forward.angles[0][2] = 0;
  forward.angles[1][0] = 180;
  cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(60));
  frame.colRange(256, 512).setTo(cv::Scalar::all(180));
  for (int param : {7, 9}) {
    SCOPED_TRACE(param);
    auto blender = Initialised(TRANSFORMTYPE::PANORAMA, param, forward);
    cv::Mat out(64, 128, CV_8UC3, cv::Scalar::all(0));
    ASSERT_EQ(blender->blendImage(frame, out), 0);
    const int lens0 = param == 7 ? 32 : 96;
    const int lens1 = param == 7 ? 96 : 32;
    EXPECT_NEAR(out.at<cv::Vec3b>(32, lens0)[0], 60, 1);
    EXPECT_NEAR(out.at<cv::Vec3b>(32, lens1)[0], 180, 1);
  }

  // With the fade weight at 0 every pixel is the fill: 0 for the first plane, 128 for the others
  // of the YUV blenders.
  TemplateBlenderNV12 nv12;
  nv12.setMapSize(kMap.width, kMap.height);
  nv12.setCreateParam(7);
  ASSERT_EQ(nv12.init(PairGeometry().Offset()).code, 0);
  nv12.pano3dAlpha.setTo(0);
  const cv::Mat y(256, 512, CV_8UC1, cv::Scalar(200));
  const cv::Mat uv(256, 512, CV_8UC2, cv::Scalar::all(200));
  std::vector<cv::Mat> outs = {cv::Mat(64, 128, CV_8UC1), cv::Mat(64, 128, CV_8UC2),
                               cv::Mat(64, 128, CV_8UC2)};
  ASSERT_EQ(nv12.blendImage(std::vector<cv::Mat>{y, uv, uv}, outs), 0);
  EXPECT_EQ(cv::countNonZero(outs[0]), 0);
  EXPECT_EQ(cv::countNonZero(outs[1].reshape(1) != 128), 0);
  EXPECT_EQ(cv::countNonZero(outs[2].reshape(1) != 128), 0);
}

TEST(TemplateSamplers, MapSamplerSkipsInvalidTapsAndBridgesJumps) {
  cv::Mat map(2, 2, CV_32FC2, cv::Scalar::all(-1));
  map.at<cv::Vec2f>(1, 1) = {5, 6};
  const float invalid[2] = {-1, -1};
  const float period[2] = {0, 360};
  const float threshold[2] = {0, 180};
  const float at[2] = {0.5f, 0.5f};
  float out[2] = {};
  sampleBilinearVec2fEx(map, at, out, invalid, period, threshold, false, false, true, false);
  EXPECT_FLOAT_EQ(out[0], 5);
  EXPECT_FLOAT_EQ(out[1], 6);
  map.at<cv::Vec2f>(1, 1) = {-1, -1};
  sampleBilinearVec2fEx(map, at, out, invalid, period, threshold, false, false, true, false);
  EXPECT_FLOAT_EQ(out[0], -1);

  cv::Mat angles(1, 2, CV_32FC2);
  angles.at<cv::Vec2f>(0, 0) = {0, 350};
  angles.at<cv::Vec2f>(0, 1) = {0, 10};
  const float middle[2] = {0.5f, 0};
  sampleBilinearVec2fEx(angles, middle, out, invalid, period, threshold, false, false, false, true);
  EXPECT_FLOAT_EQ(out[1], 360);  // 350 and 370
  const float negative[2] = {-0.1f, 0};
  sampleBilinearVec2fEx(angles, negative, out, invalid, period, threshold, false, false, false,
                        false);
  EXPECT_FLOAT_EQ(out[0], -1);
}

}  // namespace
}  // namespace tvq::stitcher
