/*
 * Runs the seamless cube blender on rendered and flat frames and compares its belts, seam
 * refinement and cube faces with the CPU blender or with closed forms. A test initialises the
 * blender, hands it face textures if it is to blend, uploads NV12 planes and calls setImage for
 * the belts alone or blendFrame for the whole path. The fish-eye map is shared between blender and
 * test, so refinement shows in the caller's matrix without another fetch. In builds on the host
 * CUDA runtime, calls can be made to fail, and each test must end with no live resource.
 */
#include "stitch/cuda/cuda_hpc_seamless_blender.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <numbers>

#include "blender_closed_forms.h"
#include "gpu/cuda/cud_texture.h"
#include "stitch/seamless/parallax_scene.h"
#include "stitch/seamless/refused_inits.h"
#include "stitch/seamless/seamless_blender_formats.h"
#include "stitch/template/scene.h"
#include "support/cuda.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

using hqc::cud::CudBuffer2D;
using hqc::cud::CudTexture;

const cv::Size kMap(800, 400);
// Side of a luma face; chroma faces have half of it. The cube is three faces across and two down,
// so its Y plane is 288 x 192 and its UV plane 144 x 96 pairs.
constexpr int kFace = 96;

// The using declarations make inherited members public, so that the refinement test can hand
// leftAlpha to its seam measure.
class Open : public CudaHpcSeamlessBlenderImpl {
 public:
  using CudaHpcSeamlessBlenderImpl::leftAlpha;
  using CudaHpcSeamlessBlenderImpl::leftFish2LineMap;
};

// The element size carries the pixel format: 1 byte for CV_8UC1, 2 for an interleaved UV pair.
// EXPECT is used because ASSERT needs a function that returns void.
std::shared_ptr<CudBuffer2D> Buffer(const cv::Mat& image) {
  auto buffer = std::make_shared<CudBuffer2D>();
  EXPECT_TRUE(buffer->Create(image.cols, image.rows, static_cast<int>(image.elemSize())).ok());
  EXPECT_TRUE(buffer->Upload(image).ok());
  return buffer;
}

// The caller must name the size and type that the buffer was filled with; the matrix is allocated
// from them before the download.
cv::Mat Read(const CudBuffer2D& buffer, cv::Size size, int type) {
  cv::Mat image(size, type);
  EXPECT_TRUE(buffer.Download(image).ok());
  return image;
}

// Y and interleaved UV at half size of a BGR picture.
CudFrame Nv12(const cv::Mat& bgr) {
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> planes;
  cv::split(yuv, planes);
  cv::Mat u, v, uv;
  // Area interpolation at exactly half size averages each 2 x 2 block into one chroma sample, so
  // both picture sides should be even.
  cv::resize(planes[1], u, bgr.size() / 2, 0, 0, cv::INTER_AREA);
  cv::resize(planes[2], v, bgr.size() / 2, 0, 0, cv::INTER_AREA);
  cv::merge(std::vector<cv::Mat>{u, v}, uv);
  return CudFrame({Buffer(planes[0]), Buffer(uv)});
}

// The fill marks texels that a blend has not written: tests start from 0 to look for content and
// from 7 to prove that a refused call left the output alone.
CudFrame Cube(uchar fill) {
  return CudFrame({Buffer(cv::Mat(2 * kFace, 3 * kFace, CV_8UC1, cv::Scalar(fill))),
                   Buffer(cv::Mat(kFace, 3 * kFace / 2, CV_8UC2, cv::Scalar::all(fill)))});
}

cv::Vec2f FacePosition(int face, int lx, int ly, int f) {
  return testing_cuda::FacePosition(face, lx, ly, f, kMap);
}

class CudaHpcSeamlessBlender : public ::testing::Test {
 protected:
  CudaHpcSeamlessBlender() { support::UseCudaDevice(); }
#ifndef TELVANOR_CUDA_DEVICE
  ~CudaHpcSeamlessBlender() override {
    // The body of a destructor runs before the members are destroyed, so the textures must be
    // dropped here or they would still be counted. Blenders are locals of the test bodies and are
    // gone by now.
    faces_ = {};
    uv_faces_ = {};
    EXPECT_EQ(hostcuda::LiveResourceCount(), 0u);
  }
#endif

  // The options are set before init. A failed ASSERT in here leaves only this function, so the
  // calling test goes on.
  static void Init(Open& blender, const std::string& offset, bool stitcher = true,
                   int flow = kFlowDynamicStitcher) {
    blender.setBlenderType(CUDA_HPC);
    blender.setSpeed(0);
    blender.setTemplateOption(TRANSFORMTYPE::CUBE);
    blender.setOptFlowType(flow);
    ASSERT_EQ(blender.init(offset).code, 0);
    // Dense flow needs no dynamic stitcher. Passing false for stitcher leaves it out on purpose,
    // to test frames that come too early.
    if (stitcher && flow == kFlowDynamicStitcher) {
      ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
    }
  }

  // The face textures of both planes, in closed form.
  void GiveFaces(Open& blender) {
    for (int face = 0; face < 6; ++face) {
      for (const bool uv : {false, true}) {
        const int f = uv ? kFace / 2 : kFace;
        cv::Mat positions(f, f, CV_32FC2);
        // The index that forEach passes is row first, so at[1] is the x of the texel and at[0] its
        // y.
        positions.forEach<cv::Vec2f>(
            [&](cv::Vec2f& p, const int* at) { p = FacePosition(face, at[1], at[0], f); });
        auto texture = std::make_shared<CudTexture>();
        EXPECT_TRUE(texture->Create(f, f, CV_32FC2, CudTexture::kSampled).ok());
        EXPECT_TRUE(texture->Upload(positions).ok());
        (uv ? uv_faces_ : faces_).push_back(texture);
      }
    }
    // Textures are appended in face order, 0 to 5 for each plane. A test that calls this again for
    // another blender must clear both lists first, or the new textures would land behind the old
    // six.
    blender.setCube2PanoMapTex(faces_, uv_faces_);
  }

  CudTextures faces_, uv_faces_;
};

TEST_F(CudaHpcSeamlessBlender, FirstFramesSampleTheBeltsOfTheOffset) {
  // Without a map of the caller's, the belts come from the offset's own maps, as on the CPU.
  const testing::PairGeometry geometry;
  const auto scene = testing::RenderScene(geometry, kMap, kMap);
  Open blender;
  Init(blender, geometry.Offset());
  const CudFrame frame = Nv12(scene.fisheye);
  ASSERT_EQ(blender.setImage(frame.planes, true), 0);
  SeamlessBlenderNV12 cpu;
  cpu.setBlenderType(NV12_CPU);
  cpu.setSpeed(0);
  cpu.setOptFlowType(kFlowDynamicStitcher);
  ASSERT_EQ(cpu.init(geometry.Offset()).code, 0);
  ASSERT_EQ(cpu.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
  // The CPU blender gets the luma plane read back from the device, so both sides sample the same
  // bytes and only the sampling can differ.
  cv::Mat grey = Read(*frame.planes[0], scene.fisheye.size(), CV_8UC1);
  ASSERT_EQ(cpu.setFrame(grey), 0);
  cv::Mat ours[2], theirs[2];
  blender.getBeltImages(ours[0], ours[1]);
  cpu.getBeltImages(theirs[0], theirs[1]);
  for (int lens = 0; lens < 2; ++lens) {
    SCOPED_TRACE(lens);
    ASSERT_EQ(ours[lens].size(), theirs[lens].size());
    // Ours round, the CPU's sampler truncates.
    cv::Mat diff;
    // A signed result type keeps negative differences, which 8-bit subtraction would clip to 0 and
    // so hide from the lower bound.
    cv::subtract(ours[lens], theirs[lens], diff, cv::noArray(), CV_32S);
    double low, high;
    cv::minMaxLoc(diff, &low, &high);
    // A sample of 57.8 gives 58 here and 57 on the CPU, and 57.3 gives 57 on both, so only 0 and 1
    // are allowed.
    EXPECT_GE(low, 0);
    EXPECT_LE(high, 1);
    // Two black belts would agree as well; the mean shows that the belts hold a picture.
    EXPECT_GT(cv::mean(ours[lens])[0], 20);
  }
}

TEST_F(CudaHpcSeamlessBlender, BlendsTheSceneIntoCubeFaces) {
  const testing::PairGeometry geometry;
  const auto scene = testing::RenderScene(geometry, kMap, kMap);
  Open blender;
  Init(blender, geometry.Offset());
  GiveFaces(blender);
  const CudFrame out = Cube(0);
  ASSERT_EQ(blender.blendFrame(Nv12(scene.fisheye), out), 0);
  const cv::Mat cube = Read(*out.planes[0], {3 * kFace, 2 * kFace}, CV_8UC1);
  // The scene's luminance read at each texel's panorama position.
  cv::Mat pano8, luma;
  scene.pano.convertTo(pano8, CV_8UC3);
  cv::cvtColor(pano8, luma, cv::COLOR_BGR2GRAY);
  cv::Mat map_x(cube.size(), CV_32F), map_y(cube.size(), CV_32F);
  for (int y = 0; y < cube.rows; ++y) {
    for (int x = 0; x < cube.cols; ++x) {
      // The face number runs along the rows of the layout. Pixel (200, 100) lies in column 2 of
      // row 1, which is face 5, at texel (8, 4).
      const cv::Vec2f p = FacePosition((y / kFace) * 3 + x / kFace, x % kFace, y % kFace, kFace);
      map_x.at<float>(y, x) = p[0];
      map_y.at<float>(y, x) = p[1];
    }
  }
  cv::Mat expected;
  // Wrapping lets a position between the last column, 799, and 800 blend with column 0, as the
  // panorama closes on itself there.
  cv::remap(luma, expected, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_WRAP);
  EXPECT_GE(testing::Compare(cube, expected).psnr, 30);
  // The chroma of the faces at half size, against the scene's.
  const int half = kFace / 2;
  const cv::Mat uv = Read(*out.planes[1], {3 * half, 2 * half}, CV_8UC2);
  cv::Mat yuv;
  cv::cvtColor(pano8, yuv, cv::COLOR_BGR2YUV);
  cv::Mat uv_x(uv.size(), CV_32F), uv_y(uv.size(), CV_32F);
  for (int y = 0; y < uv.rows; ++y) {
    for (int x = 0; x < uv.cols; ++x) {
      // The positions are in pixels of the full map whatever the face side is, so the half-size
      // faces are compared with the full-size YUV picture without scaling.
      const cv::Vec2f p = FacePosition((y / half) * 3 + x / half, x % half, y % half, half);
      uv_x.at<float>(y, x) = p[0];
      uv_y.at<float>(y, x) = p[1];
    }
  }
  cv::Mat scene_uv;
  cv::remap(yuv, scene_uv, uv_x, uv_y, cv::INTER_LINEAR, cv::BORDER_WRAP);
  std::vector<cv::Mat> scene_planes, face_planes;
  cv::split(scene_uv, scene_planes);
  cv::split(uv, face_planes);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    cv::Mat error;
    // Channel 0 of the scene is Y, so the U and V of the faces pair with scene channels 1 and 2.
    cv::absdiff(face_planes[c], scene_planes[c + 1], error);
    EXPECT_LE(cv::mean(error)[0], 1.5);
  }
}

// Renders a frame from two differing scenes through the unrefined map, which gives a mismatch at
// the seam, and then blends the same frame repeatedly. The seam is measured with the map before
// and after, for each way of finding the flow.
TEST_F(CudaHpcSeamlessBlender, RefinementHalvesTheSeamMismatchAndReachesTheBlend) {
  using testing::kFine;
  const cv::Mat scene0 = testing::Panorama(kMap.width * kFine, kMap.height * kFine, 0);
  const cv::Mat scene1 = testing::Panorama(kMap.width * kFine, kMap.height * kFine, 9);
  const struct {
    const char* what;
    int flow;
    bool intensity;
  } cases[] = {
      {"block matching", kFlowDynamicStitcher, false},
      {"block matching on equalised belts", kFlowDynamicStitcher, true},
      {"dense flow", kFlowDense, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // GiveFaces appends, so the textures of the previous case have to go first.
    faces_ = {};
    uv_faces_ = {};
    Open blender;
    blender.setAdjustIntensityFlag(c.intensity);
    Init(blender, support::kPairOffsetV1, true, c.flow);
    GiveFaces(blender);
    cv::Mat map;
    blender.getFish2SphereMap(map);
    // A deep copy is needed: map shares its data with the blender, and refinement rewrites it in
    // place.
    const cv::Mat unrefined = map.clone();
    const cv::Mat frame = testing::Render(unrefined, scene0, scene1);
    const CudFrame planes(
        {Buffer(frame), Buffer(cv::Mat(frame.size() / 2, CV_8UC2, cv::Scalar::all(128)))});
    const double before = testing::SeamDifference(frame, unrefined, blender.leftAlpha);
    const CudFrame out = Cube(0);
    for (int n = 0; n < 10; ++n) ASSERT_EQ(blender.blendFrame(planes, out), 0);
    const double after = testing::SeamDifference(frame, map, blender.leftAlpha);
    // Guards the ratio below: without a clear mismatch at the start, halving it would prove
    // nothing.
    EXPECT_GT(before, 3.0);
    EXPECT_LT(after, 0.5 * before) << "before " << before << ", after " << after;
    // The template blender blends with the refined map.
    CudBuffers blocks;
    blender.hpcTemplateBlender()->getFisheye2SphereMapBufs(blocks);
    ASSERT_EQ(blocks.size(), 2u);
    for (int lens = 0; lens < 2; ++lens) {
      // The map stacks the lenses, with lens 0 in rows 0 to 399 and lens 1 in rows 400 to 799,
      // while the template blender keeps one buffer for each lens.
      const cv::Mat block = map.rowRange(lens * kMap.height, (lens + 1) * kMap.height);
      EXPECT_EQ(cv::norm(Read(*blocks[lens], kMap, CV_32FC2), block, cv::NORM_INF), 0);
    }
    // The buffers equal the map, and the map has moved, so they cannot simply hold the values from
    // init.
    EXPECT_GT(cv::norm(map, unrefined, cv::NORM_INF), 1e-3);
  }
}

TEST_F(CudaHpcSeamlessBlender, APackedMapRefillsTheBeltTextures) {
  Open blender;
  Init(blender, support::kPairOffsetV1, false);
  // Every entry points at the same place, u = 0.25 and v = 0.5 of its lens, so each belt must come
  // out in a single grey value.
  cv::Mat map(2 * kMap.height, kMap.width, CV_32FC2, cv::Scalar(0.25, 0.5));
  blender.setFisheye2SphereMap(map);
  // Side by side: lens 0 reads u / 2, lens 1 u / 2 + 1/2, of one 608-pixel-wide plane.
  cv::Mat plane(304, 608, CV_8UC1);
  // Each column holds its own index modulo 256, so a belt value tells which column was read.
  for (int x = 0; x < plane.cols; ++x) plane.col(x).setTo(x & 0xFF);
  ASSERT_EQ(blender.setImage(CudFrame({Buffer(plane)}).planes, false), -1);  // no stitcher yet
  ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
  ASSERT_EQ(blender.setImage(CudFrame({Buffer(plane)}).planes, false), 0);
  cv::Mat left, right;
  blender.getBeltImages(left, right);
  // Lens 0 reads at 0.25 / 2 = 0.125 of the width, which is column 0.125 * 608 = 76.
  EXPECT_EQ(cv::countNonZero(left != 76), 0);
  // Lens 1 reads at 0.125 + 0.5 = 0.625 of the width, which is column 380, stored as 380 - 256 =
  // 124.
  EXPECT_EQ(cv::countNonZero(right != (380 & 0xFF)), 0);
  // Refused maps change nothing.
  blender.setFisheye2SphereMap(cv::Mat(8, 8, CV_32FC2, cv::Scalar::all(0)));
  cv::Mat now;
  blender.getFish2SphereMap(now);
  // The same data pointer shows that the blender still uses the caller's matrix itself, not a copy
  // and not the refused map.
  EXPECT_EQ(now.data, map.data);
  // A second set-up starts again from the offset's own belt maps.
  Init(blender, support::kPairOffsetV1);
  ASSERT_EQ(blender.setImage(CudFrame({Buffer(plane)}).planes, false), 0);
  blender.getBeltImages(left, right);
  EXPECT_GT(cv::countNonZero(left != 76), 0);
}

// Refinement and blending fail separately: when the belts cannot be made, the frame is still
// blended with the map as it stands and the call returns 0, while an error of the blend itself is
// returned to the caller.
TEST_F(CudaHpcSeamlessBlender, AFailedRefinementStillBlendsAndABlendFailureIsTheCallers) {
  const support::LogCapture log;
  Open blender;
  Init(blender, support::kPairOffsetV1);
  GiveFaces(blender);
  cv::Mat map;
  blender.getFish2SphereMap(map);
  const cv::Mat before = map.clone();
  const CudFrame frame({Buffer(cv::Mat(304, 608, CV_8UC1, cv::Scalar(90))),
                        Buffer(cv::Mat(152, 304, CV_8UC2, cv::Scalar::all(128)))});
  // The pair form on a side-by-side blender.
  CudFrame out = Cube(0);
  EXPECT_EQ(blender.setImage(frame.planes, frame.planes, true), -1);
  EXPECT_TRUE(log.Contains("hqc: fisheyeArrangeType is incorrect."));
  // The pair form fails to refine on this arrangement, as the setImage call above shows, yet the
  // blend goes through and writes the faces.
  EXPECT_EQ(blender.blendFrame(frame, frame, out), 0);
  EXPECT_GT(cv::countNonZero(Read(*out.planes[0], {3 * kFace, 2 * kFace}, CV_8UC1)), 0);
  EXPECT_EQ(blender.setImage(std::vector<std::shared_ptr<CudBuffer2D>>{}, true), -1);
#ifndef TELVANOR_CUDA_DEVICE
  for (const char* call : {"cudaLaunchKernel", "cudaMemcpy2DFromArray"}) {
    SCOPED_TRACE(call);
    // The failure is armed for one call only, so it has to be armed again before blendFrame.
    hostcuda::FailNextCall(call, cudaErrorInvalidConfiguration);
    EXPECT_EQ(blender.setImage(frame.planes, true), -1);
    EXPECT_EQ(cv::norm(map, before, cv::NORM_INF), 0);
    // Made before the failure is armed, so that only calls inside blendFrame can meet it.
    out = Cube(7);
    hostcuda::FailNextCall(call, cudaErrorInvalidConfiguration);
    EXPECT_EQ(blender.blendFrame(frame, out), 0);
    // Nothing of the failure is left for the next frame.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // A failed refinement must not leave the map half updated.
    EXPECT_EQ(cv::norm(map, before, cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(Read(*out.planes[0], {3 * kFace, 2 * kFace}, CV_8UC1) != 7), 0);
  }
  // A map whose belt maps do not reach the textures is left alone until a map's do.
  cv::Mat next(2 * kMap.height, kMap.width, CV_32FC2, cv::Scalar(0.25, 0.5));
  // This is the copy into the array behind a texture, so the map is accepted but its belt maps do
  // not arrive.
  hostcuda::FailNextCall("cudaMemcpy2DToArray", cudaErrorInvalidConfiguration);
  blender.setFisheye2SphereMap(next);
  EXPECT_TRUE(log.Contains("hqc: upload failed"));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  const cv::Mat given = next.clone();
  // The belts would not belong to the new map, so setImage refuses and refinement does not touch
  // that map.
  EXPECT_EQ(blender.setImage(frame.planes, true), -1);
  EXPECT_EQ(cv::norm(next, given, cv::NORM_INF), 0);
  // A fresh matrix is handed over, and its successful upload ends the refusal.
  cv::Mat again(2 * kMap.height, kMap.width, CV_32FC2, cv::Scalar(0.25, 0.5));
  blender.setFisheye2SphereMap(again);
  EXPECT_EQ(blender.setImage(frame.planes, true), 0);
#endif
  // A blend that fails leaves the output and says so.
  out = Cube(7);
  // NV12 output needs two planes. The Y plane is valid and shared with out, so a blend that
  // started before checking would show in it.
  const CudFrame one_plane({out.planes[0]});
  EXPECT_EQ(blender.blendFrame(frame, one_plane), hqc::kUnsupported);
  EXPECT_EQ(cv::countNonZero(Read(*out.planes[0], {3 * kFace, 2 * kFace}, CV_8UC1) != 7), 0);
}

TEST_F(CudaHpcSeamlessBlender, RefusesChromaPlanesWhoseRowsHoldNoTwoBytesAPixel) {
  // Chroma planes made with one-byte elements of the pixel width: before, the cube blend read and
  // wrote two bytes a pixel past their rows and past the end of the buffer.
  Open blender;
  Init(blender, support::kPairOffsetV1, true, kFlowDense);
  GiveFaces(blender);
  const auto y = Buffer(cv::Mat(304, 608, CV_8UC1, cv::Scalar(90)));
  const auto uv = Buffer(cv::Mat(152, 304, CV_8UC2, cv::Scalar::all(128)));
  // 304 chroma pixels need 608 bytes a row, and these rows are made for 304.
  const auto narrow_uv = Buffer(cv::Mat(152, 304, CV_8UC1, cv::Scalar(128)));
  CudFrame out = Cube(7);
  // The output side of the same case: 144 chroma pixels a row need 288 bytes, and the rows are
  // made for 144.
  const auto narrow_out = Buffer(cv::Mat(kFace, 3 * kFace / 2, CV_8UC1, cv::Scalar(7)));
  const cv::Size y_size(3 * kFace, 2 * kFace);
  EXPECT_EQ(blender.blendFrame(CudFrame({y, narrow_uv}), out), hqc::kInvalidParam);
  EXPECT_EQ(cv::countNonZero(Read(*out.planes[0], y_size, CV_8UC1) != 7), 0);
  EXPECT_EQ(blender.blendFrame(CudFrame({y, uv}), CudFrame({out.planes[0], narrow_out})),
            hqc::kInvalidParam);
  EXPECT_EQ(cv::countNonZero(Read(*out.planes[0], y_size, CV_8UC1) != 7), 0);
  EXPECT_EQ(cv::countNonZero(Read(*narrow_out, {3 * kFace / 2, kFace}, CV_8UC1) != 7), 0);
  // One-byte elements over rows that hold the pairs, as decoded frames are wrapped, blend as the
  // two-byte planes do.
  auto wrapped = std::make_shared<CudBuffer2D>();
  // Takes over the pointer and pitch of uv with an element size of 1. The rows are still at least
  // 608 bytes apart, which is what tells this buffer from narrow_uv. The memory belongs to uv,
  // which must outlive the wrapper.
  wrapped->Set(uv->data(), 304, 152, 1, uv->pitch(), false);
  ASSERT_EQ(blender.blendFrame(CudFrame({y, uv}), out), 0);
  CudFrame again = Cube(7);
  EXPECT_EQ(blender.blendFrame(CudFrame({y, wrapped}), again), 0);
  EXPECT_EQ(cv::norm(Read(*again.planes[1], {3 * kFace / 2, kFace}, CV_8UC2),
                     Read(*out.planes[1], {3 * kFace / 2, kFace}, CV_8UC2), cv::NORM_INF),
            0);
}

TEST_F(CudaHpcSeamlessBlender, ARefusedInitKeepsThePreviousSetUp) {
  // As on the CPU, an offset or belt that init refuses changes nothing that frames use.
  const CudFrame frame({Buffer(cv::Mat(304, 608, CV_8UC1, cv::Scalar(90))),
                        Buffer(cv::Mat(152, 304, CV_8UC2, cv::Scalar::all(128)))});
  // Each case pairs an offset with a blend angle that init refuses together. A frame blended
  // before the refusal is the reference for the one blended after it.
  for (const testing::RefusedInit& c : testing::kRefusedInits) {
    SCOPED_TRACE(c.refusal);
    Open blender;
    Init(blender, support::kPairOffsetV1);
    GiveFaces(blender);
    CudFrame before = Cube(7);
    ASSERT_EQ(blender.blendFrame(frame, before), 0);
    const auto shared = blender.hpcTemplateBlender();
    blender.setBlendAngle(c.blend_angle);
    EXPECT_EQ(blender.init(c.offset).code, hqc::kInvalidParam);
    // The angle is a setting of its own that the refused init does not undo, so it is put back
    // before frames are blended again.
    blender.setBlendAngle(testing::kDefaultBlendAngle);
    // The same template blender must still be in place; a new one would have lost its face
    // textures.
    EXPECT_EQ(blender.hpcTemplateBlender(), shared);
    EXPECT_EQ(blender.setImage(frame.planes, true), 0);
    CudFrame after = Cube(7);
    EXPECT_EQ(blender.blendFrame(frame, after), 0);
    const cv::Size y(3 * kFace, 2 * kFace);
    EXPECT_EQ(cv::norm(Read(*after.planes[0], y, CV_8UC1), Read(*before.planes[0], y, CV_8UC1),
                       cv::NORM_INF),
              0);
    faces_ = {};
    uv_faces_ = {};
  }
}

// Cuts one grey frame down the middle and feeds the halves as separate lens buffers to a second
// blender with the same offset. Its belts must match those of the blender that reads the whole
// frame.
TEST_F(CudaHpcSeamlessBlender, SeparateLensBuffersGiveTheBeltsOfTheJoinedFrame) {
  const testing::PairGeometry geometry;
  const auto scene = testing::RenderScene(geometry, kMap, kMap);
  cv::Mat grey;
  cv::cvtColor(scene.fisheye, grey, cv::COLOR_BGR2GRAY);
  const int half = grey.cols / 2;
  Open joined, separate;
  separate.setFisheyeArrangeType(kArrangeSeparate);
  Init(joined, geometry.Offset());
  Init(separate, geometry.Offset());
  ASSERT_EQ(joined.setImage(CudFrame({Buffer(grey)}).planes, true), 0);
  // A column range is only a view with the row step of the whole frame; the clone packs the half
  // into rows of its own.
  const CudFrame left({Buffer(grey.colRange(0, half).clone())});
  const CudFrame right({Buffer(grey.colRange(half, grey.cols).clone())});
  // Each form wants its own arrangement.
  EXPECT_EQ(separate.setImage(left.planes, true), -1);
  ASSERT_EQ(separate.setImage(left.planes, right.planes, true), 0);
  cv::Mat a[2], b[2];
  joined.getBeltImages(a[0], a[1]);
  separate.getBeltImages(b[0], b[1]);
  for (int lens = 0; lens < 2; ++lens) {
    SCOPED_TRACE(lens);
    EXPECT_GT(cv::mean(a[lens])[0], 20);
    // Only the outer columns, at the rim of the lens circles, may read the neighbouring lens
    // in the joined frame.
    const cv::Rect inner(8, 0, a[lens].cols - 16, a[lens].rows);
    EXPECT_LE(cv::norm(a[lens](inner), b[lens](inner), cv::NORM_INF), 1);
  }
}

}  // namespace
}  // namespace tvq::stitcher
