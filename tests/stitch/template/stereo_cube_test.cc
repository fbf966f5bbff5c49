/*
 * Checks the cube, stereo and colour-table outputs of the template blender, together with the map
 * sampler, the logo planes and the fisheye masks. Settings go in before init, which builds the
 * maps from them. Several tests use a frame that is 60 in the left half, which lens 0 reads, and
 * 180 in the right half for lens 1, so an output value tells which lens it came from. The cube
 * faces are compared with the analytic scene instead, through directions worked out here without
 * the blender.
 */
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

// A failed init is recorded with EXPECT and the blender still returned, since ASSERT can be used
// only in functions that return void.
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
  // With f = 96, column 0 gives (0.5 / 96 - 0.5) x 1.01 = -0.4997: the widening puts the outermost
  // pixel centres almost on the cube's edge, so neighbouring faces meet without a gap.
  const double a = ((col % f + 0.5) / f - 0.5) * 1.01;
  const double b = ((row % f + 0.5) / f - 0.5) * 1.01;
  // Faces count left to right, then down: column 200, row 100 with f = 96 is 2 + 3 x 1 = 5, the +x
  // face.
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
  // Two channels were summed per pixel, hence the factor 2 in the mean.
  const double psnr = 10 * std::log10(255.0 * 255 / (squared / (2.0 * cube.total())));
  EXPECT_GE(psnr, 38);
}

TEST(TemplateCube, RefusesOutputsThatAreNotThreeByTwoFaces) {
  const cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(60));
  auto blender = Initialised(TRANSFORMTYPE::CUBE);
  // 100 does not divide by 3; 96 x 66 would need faces 32 wide and 33 high; 2 x 2 leaves a face
  // width of 2 / 3 = 0.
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
  // The list above was filled with copies of one header, so the outputs get buffers of their own
  // here; shared pixels would let a later blend overwrite an earlier result.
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
  // (49.5, 49.5) is the centre of the first face of 100 pixels, which looks along +y. That
  // longitude is three quarters along the panorama, 0.75 x 1000 = 750, and the equator is the
  // middle of 501 rows, 500 / 2 = 250.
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
  // The two parameters swap the halves. A half is 64 columns wide, so the middles lie at columns
  // 32 and 96.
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
  // This has to follow init: setTo on a matrix that has no pixels yet would do nothing. The inputs
  // of 200 differ from both fills, so a picture that came through would be noticed.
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
  // A period of 0 means that the first component does not wrap. The second wraps at 360, and
  // neighbours more than 180 apart count as a jump.
  const float period[2] = {0, 360};
  const float threshold[2] = {0, 180};
  const float at[2] = {0.5f, 0.5f};
  float out[2] = {};
  // The four taps weigh a quarter each. The three invalid ones are dropped and the rest rescaled,
  // (5 / 4) / (1 / 4) = 5; a plain mean would give 0.5.
  sampleBilinearVec2fEx(map, at, out, invalid, period, threshold, false, false, true, false);
  EXPECT_FLOAT_EQ(out[0], 5);
  EXPECT_FLOAT_EQ(out[1], 6);
  // With no valid tap left, the invalid value itself comes out.
  map.at<cv::Vec2f>(1, 1) = {-1, -1};
  sampleBilinearVec2fEx(map, at, out, invalid, period, threshold, false, false, true, false);
  EXPECT_FLOAT_EQ(out[0], -1);

  cv::Mat angles(1, 2, CV_32FC2);
  angles.at<cv::Vec2f>(0, 0) = {0, 350};
  angles.at<cv::Vec2f>(0, 1) = {0, 10};
  const float middle[2] = {0.5f, 0};
  // 350 and 10 are 340 apart, so 10 is lifted to 370 before averaging. The result stays 360 and is
  // not folded back to 0; without the lift it would be 180.
  sampleBilinearVec2fEx(angles, middle, out, invalid, period, threshold, false, false, false, true);
  EXPECT_FLOAT_EQ(out[1], 360);  // 350 and 370
  const float negative[2] = {-0.1f, 0};
  sampleBilinearVec2fEx(angles, negative, out, invalid, period, threshold, false, false, false,
                        false);
  EXPECT_FLOAT_EQ(out[0], -1);
}

}  // namespace
}  // namespace tvq::stitcher

namespace tvq::stitcher {
namespace {

TEST(TemplateStereo, TopBottomHalvesAndColourTables) {
  auto blender = Initialised(TRANSFORMTYPE::PANORAMA);
  cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(60));
  frame.colRange(256, 512).setTo(cv::Scalar::all(180));
  // Both entries are the same whole frame, because map positions are fractions of the side-by-side
  // picture and lead either lens to its own half.
  const std::vector<cv::Mat> pair = {frame, frame};
  for (int layout : {0, 4}) {
    SCOPED_TRACE(layout);
    cv::Mat out(128, 128, CV_8UC3, cv::Scalar::all(0));
    ASSERT_EQ(blender->alphaBlend3d(pair, out, blender->fisheye2SphereMap, blender->blendAlpha,
                                    blender->lensMask, blender->sphereMap, cv::Mat(), kMap.width,
                                    kMap.height, 2, layout),
              0);
    // Lens 0 looks along +x (column 0), lens 1 along -x (the middle); R turns 60 into 60 and
    // 180 into 180 (both even).
    const int lens0 = layout == 4 ? 64 : 0;
    const int lens1 = layout == 4 ? 0 : 64;
    EXPECT_NEAR(out.at<cv::Vec3b>(lens0 + 32, 0)[0], 60, 1);
    EXPECT_NEAR(out.at<cv::Vec3b>(lens1 + 32, 64)[0], 180, 1);
  }

  // Tables that invert lens 0 and keep lens 1.
  std::vector<cv::Vec3b> invert(256), keep(256);
  for (int v = 0; v < 256; ++v) {
    invert[v] = cv::Vec3b::all(static_cast<uchar>(255 - v));
    keep[v] = cv::Vec3b::all(static_cast<uchar>(v));
  }
  cv::Mat out(64, 128, CV_8UC3);
  ASSERT_EQ(blender->alphaBlend(pair, out, blender->fisheye2SphereMap, blender->blendAlpha,
                                blender->lensMask, invert, keep, blender->sphereMap, cv::Mat(),
                                kMap.width, kMap.height, 2),
            0);
  // Inverted, 60 becomes 255 - 60 = 195, inside the tolerance.
  EXPECT_NEAR(out.at<cv::Vec3b>(32, 0)[0], 196, 1);
  EXPECT_NEAR(out.at<cv::Vec3b>(32, 64)[0], 180, 1);
  // A table of 10 entries cannot be indexed by a byte of up to 255, so the call is refused.
  EXPECT_EQ(blender->alphaBlend(pair, out, blender->fisheye2SphereMap, blender->blendAlpha,
                                blender->lensMask, std::vector<cv::Vec3b>(10), keep,
                                blender->sphereMap, cv::Mat(), kMap.width, kMap.height, 2),
            -1);
}

TEST(TemplateFormats, YuvPlanarLogoOfGrey) {
  TemplateBlenderYUV420P blender;
  // Grey of 128 has a luma of 128 and neutral chroma of 128, so one value fits all three planes.
  blender.setLogoImage(cv::Mat(4, 8, CV_8UC1, cv::Scalar(128)));
  ASSERT_EQ(blender.logoImages.size(), 3u);
  for (const cv::Mat& plane : blender.logoImages) {
    EXPECT_EQ(plane.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(plane != 128), 0);
  }
  EXPECT_EQ(blender.logoMasks.size(), 3u);
}

TEST(TemplateFisheyeMasks, TopAndBottomCutsStayInsideTheCircle) {
  for (const int type : {33, 76}) {
    SCOPED_TRACE(type);
    PairGeometry geometry;
    geometry.lens_type = type;
    // The code is 256 x camera type + lens type: 12 x 256 = 3072, so type 33 gives 3105.
    geometry.camera_code = 3072 + type;
    auto blender = std::make_unique<TemplateBlenderBGR>();
    blender->setMapSize(kMap.width, kMap.height);
    blender->setMapBuildMode(1);
    ASSERT_EQ(blender->init(geometry.Offset()).code, 0);
    std::vector<cv::Mat> masks;
    blender->calcFisheyeMaskv(masks, 256, 256, 0, -1);
    ASSERT_EQ(masks.size(), 2u);
    for (const cv::Mat& mask : masks) {
      ASSERT_EQ(mask.type(), CV_32FC1);
      double lo, hi;
      cv::minMaxLoc(mask, &lo, &hi);
      EXPECT_EQ(lo, 0);
      EXPECT_EQ(hi, 1);
      EXPECT_EQ(mask.at<float>(128, 128), 1);  // the centre
      EXPECT_EQ(mask.at<float>(0, 0), 0);      // the corner
    }
  }
}

}  // namespace
}  // namespace tvq::stitcher
