/*
 * Checks the CUDA seamless blender against rendered panoramas with known content and against the
 * CPU blender given the same picture. Host planes are uploaded into CUMat objects, handed to the
 * blender as GpuMat headers, and downloaded again for comparison. Setters come first, then init,
 * then initDynamicStitcher where block matching is used, and frames last. The state most tests
 * watch is fish2SphereMapGpu: frames refine it in place, the template blender reads the same
 * memory, and a refused call has to leave it bit for bit as it was. Tests that inject failures
 * through hostcuda are built only when TELVANOR_CUDA_DEVICE is not defined.
 */
#include "stitch/cuda/cuda_seamless_blender.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/cuda.hpp>
#include <opencv2/imgproc.hpp>

#include "stitch/seamless/map_kernels.h"
#include "stitch/seamless/parallax_scene.h"
#include "stitch/seamless/refused_inits.h"
#include "stitch/seamless/seamless_blender_formats.h"
#include "stitch/template/scene.h"
#include "support/cuda.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

using testing::Compare;
using testing::PairGeometry;
using testing::RenderScene;

// Panorama size, and the size of one lens's map. The full fisheye-to-sphere map stacks two of
// these: rows 0 to 399 belong to lens 0 and rows 400 to 799 to lens 1. No test here sets a map
// size, so this has to equal the size the blender takes without one.
const cv::Size kMap(800, 400);

// Republishes inherited members so that tests can snapshot the maps and compare alphas and flows
// directly instead of inferring them from blended pixels.
class Open : public CudaSeamlessBlenderImpl {
 public:
  using CudaSeamlessBlenderImpl::fish2SphereMapGpu;
  using CudaSeamlessBlenderImpl::getOpFisheye2SphereMapCu;
  using CudaSeamlessBlenderImpl::leftAlpha;
  using CudaSeamlessBlenderImpl::leftFish2LineMap;
  using CudaSeamlessBlenderImpl::leftFlow;
  using CudaSeamlessBlenderImpl::line2SphereMap;
  using CudaSeamlessBlenderImpl::rightAlpha;
  using CudaSeamlessBlenderImpl::rightFish2LineMap;
  using CudaSeamlessBlenderImpl::rightFlow;
  using CudaSeamlessBlenderImpl::templateAlphasGpu;
};

// The planes of a BGR picture in a blender type's layout: BGR itself, Y with interleaved UV at
// half size (NV12), or Y, U and V with both chroma planes at half size.
std::vector<cv::Mat> Planes(const cv::Mat& bgr, int type) {
  if (type == BGR_CUDA || type == BGR_CPU) return {bgr};
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> planes;
  cv::split(yuv, planes);
  // An 800x400 picture gets 400x200 chroma planes, each sample the average of a 2x2 block.
  // Resizing a plane onto itself works because the output has another size and so gets its own
  // memory.
  for (int p = 1; p < 3; ++p) {
    cv::resize(planes[p], planes[p], bgr.size() / 2, 0, 0, cv::INTER_AREA);
  }
  if (type == YUV420P_CUDA || type == YUV420P_CPU) return planes;
  cv::Mat uv;
  // U goes first and V second, which is the NV12 order.
  cv::merge(std::vector<cv::Mat>{planes[1], planes[2]}, uv);
  return {planes[0], uv};
}

std::vector<hqc::CUMat> Upload(const std::vector<cv::Mat>& planes) {
  std::vector<hqc::CUMat> device;
  for (const cv::Mat& plane : planes) device.emplace_back(plane);
  return device;
}

// A header shares pixels with its CUMat: a blend writes through the header, and Download then
// reads the result from the CUMat. Keep the device vector alive as long as its headers are in use.
std::vector<cv::cuda::GpuMat> Headers(const std::vector<hqc::CUMat>& device) {
  std::vector<cv::cuda::GpuMat> headers;
  for (const hqc::CUMat& plane : device) headers.push_back(plane.toGpuMat());
  return headers;
}

std::vector<cv::Mat> Download(const std::vector<hqc::CUMat>& device) {
  std::vector<cv::Mat> host;
  for (const hqc::CUMat& plane : device) host.push_back(plane.download());
  return host;
}

// Output planes take size and type from the reference, since the blender is handed ready-made
// planes to write into.
std::vector<hqc::CUMat> Outputs(const std::vector<cv::Mat>& like, uchar fill) {
  std::vector<hqc::CUMat> out;
  for (const cv::Mat& plane : like)
    out.emplace_back(cv::Mat(plane.size(), plane.type(), cv::Scalar::all(fill)));
  return out;
}

// The set-up of the block-matching path on both blenders.
template <typename Blender>
void Init(Blender& blender, const std::string& offset) {
  // The flow type has to be chosen before the set-up, because one chosen later has no engine, and
  // initDynamicStitcher follows init. A failed ASSERT leaves only this helper, so a caller that
  // must stop as well wraps the call in ASSERT_NO_FATAL_FAILURE.
  blender.setSpeed(0);
  blender.setOptFlowType(kFlowDynamicStitcher);
  ASSERT_EQ(blender.init(offset).code, 0);
  ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
}

// Takes the CUDA type, not the CPU one. Types other than BGR and NV12 fall through to YUV420P, as
// they do in CpuType, so a new format needs a case in both.
std::shared_ptr<SeamlessBlenderImpl> CpuBlender(int type) {
  switch (type) {
    case BGR_CUDA:
      return std::make_shared<SeamlessBlenderBGR>();
    case NV12_CUDA:
      return std::make_shared<SeamlessBlenderNV12>();
    default:
      return std::make_shared<SeamlessBlenderYUV420P>();
  }
}

int CpuType(int type) {
  return type == BGR_CUDA ? BGR_CPU : type == NV12_CUDA ? NV12_CPU : YUV420P_CPU;
}

class CudaSeamlessBlender : public ::testing::Test {
 protected:
  // Runs before the test body, so the device is chosen before a blender or matrix is created.
  CudaSeamlessBlender() { support::UseCudaDevice(); }
#ifndef TELVANOR_CUDA_DEVICE
  // The fixture is destroyed after the locals of the test body, so by now each blender and CUMat
  // must have given back its resources. Device memory kept in a static would fail here.
  ~CudaSeamlessBlender() override { EXPECT_EQ(hostcuda::LiveResourceCount(), 0u); }
#endif
};

// Six runs: three pixel formats, each as refined frames and as plain images. The rendered panorama
// tells whether the picture is right, and the CPU result tells whether both implementations agree.
TEST_F(CudaSeamlessBlender, BlendsTheSceneAsTheSourceAndTheCpuBlenderShowIt) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kMap, kMap);
  cv::Mat pano8;
  scene.pano.convertTo(pano8, CV_8UC3);
  // Frames refined by the block matcher, and images with the default flags, which measure
  // nothing and blend through the calibrated map.
  for (const bool stitched : {true, false}) {
    // A generic lambda, since it receives the CPU base class and Open in turn. The image branch
    // leaves speed and flow type alone and sets up no block matcher.
    const auto set_up = [&](auto& blender) {
      if (stitched) return Init(blender, geometry.Offset());
      ASSERT_EQ(blender.init(geometry.Offset()).code, 0);
    };
    // Input and output are passed by value, which copies headers and not pixels. The result
    // reaches the caller only because the output already has the right size; a reallocated one
    // would stay inside the lambda.
    const auto blend = [&](SeamlessBlenderImpl& blender, auto input, auto output) {
      return stitched ? blender.blendFrame(input, output) : blender.blendImage(input, output);
    };
    for (const int type : {BGR_CUDA, NV12_CUDA, YUV420P_CUDA}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << (stitched ? ", frames" : ", images"));
      const std::vector<cv::Mat> planes = Planes(scene.fisheye, type);
      const std::vector<cv::Mat> reference = Planes(pano8, type);

      const auto cpu = CpuBlender(type);
      cpu->setBlenderType(CpuType(type));
      ASSERT_NO_FATAL_FAILURE(set_up(*cpu));
      std::vector<cv::Mat> expected;
      for (const cv::Mat& plane : reference)
        expected.emplace_back(plane.size(), plane.type(), cv::Scalar::all(0));
      // BGR goes through the single-matrix overloads and the planar formats through the list
      // overloads, so both kinds of entry point are covered.
      if (type == BGR_CUDA) {
        ASSERT_EQ(blend(*cpu, planes[0], expected[0]), 0);
      } else {
        ASSERT_EQ(blend(*cpu, planes, expected), 0);
      }

      Open blender;
      blender.setBlenderType(type);
      ASSERT_NO_FATAL_FAILURE(set_up(blender));
      // A host copy taken before blending, to compare with the map once the blend is done.
      const cv::Mat calibrated = blender.fish2SphereMapGpu.download();
      const std::vector<hqc::CUMat> source = Upload(planes);
      std::vector<hqc::CUMat> out = Outputs(reference, 0);
      std::vector<cv::cuda::GpuMat> outputs = Headers(out);
      if (type == BGR_CUDA) {
        ASSERT_EQ(blend(blender, source[0].toGpuMat(), outputs[0]), 0);
      } else {
        ASSERT_EQ(blend(blender, Headers(source), outputs), 0);
      }
      const std::vector<cv::Mat> ours = Download(out);
      for (size_t p = 0; p < ours.size(); ++p) {
        SCOPED_TRACE(p);
        // With a peak of 255, 30 dB is an RMS error of about 8 grey levels and 40 dB about 2.5.
        // The bound against the rendered scene is looser because resampling through the fisheye
        // picture costs detail that both blenders lose alike.
        EXPECT_GE(Compare(ours[p], reference[p]).psnr, 30);
        EXPECT_GE(Compare(ours[p], expected[p]).psnr, 40);
      }
      if (!stitched) {
        // A difference of exactly 0 is required: blending an image with default flags may not
        // touch the map at all.
        EXPECT_EQ(cv::norm(blender.fish2SphereMapGpu.download(), calibrated, cv::NORM_INF), 0);
        continue;
      }
      // The caller's colour frame is blended in colour, and the belts come from its grey.
      cv::Mat left, right;
      blender.getBeltImages(left, right);
      ASSERT_EQ(left.type(), CV_8UC1);
      cv::Mat cpu_left, cpu_right;
      cpu->getBeltImages(cpu_left, cpu_right);
      ASSERT_EQ(cpu_left.size(), left.size());
      EXPECT_GE(Compare(left, cpu_left).psnr, 40);
    }
  }
}

// Turning by 90 degrees equals moving the panorama sideways by a quarter of its width, so the
// expected picture can be built from the unturned one without a second renderer.
TEST_F(CudaSeamlessBlender, AQuarterTurnAboutTheAxisRollsThePanorama) {
  const PairGeometry geometry;
  const auto scene = RenderScene(geometry, kMap, kMap);
  Open blender;
  blender.setBlenderType(BGR_CUDA);
  Init(blender, geometry.Offset());
  const hqc::CUMat source(scene.fisheye);
  hqc::CUMat plain(kMap.height, kMap.width, CV_8UC3), turned(kMap.height, kMap.width, CV_8UC3);
  cv::cuda::GpuMat plain_out = plain.toGpuMat(), turned_out = turned.toGpuMat();
  ASSERT_EQ(blender.blendImage(source.toGpuMat(), plain_out), 0);
  // A float matrix that takes the x axis to the y axis and leaves z, the polar axis, in place.
  const cv::Mat quarter = (cv::Mat_<float>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
  blender.setRotation(quarter);
  ASSERT_EQ(blender.blendImage(source.toGpuMat(), turned_out), 0);
  const cv::Mat a = plain.download(), b = turned.download();
  const int shift = kMap.width / 4;
  cv::Mat rolled;
  // 800 / 4 gives a shift of 200: columns 600 to 799 come first and columns 0 to 599 follow, so
  // column 0 of the turned panorama shows column 600 of the plain one.
  cv::hconcat(a.colRange(kMap.width - shift, kMap.width), a.colRange(0, kMap.width - shift),
              rolled);
  // Two grey levels leave room for rounding in the sampling positions.
  EXPECT_LE(cv::norm(b, rolled, cv::NORM_INF), 2);
  EXPECT_GT(cv::norm(b, a, cv::NORM_INF), 20);  // the turn does move the picture
}

TEST_F(CudaSeamlessBlender, RefusesUnfitFramesWithTheirCodesAndKeepsTheMap) {
  const support::LogCapture log;
  Open blender;
  blender.setBlenderType(BGR_CUDA);
  blender.setSpeed(0);
  blender.setOptFlowType(kFlowDynamicStitcher);
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  const cv::Mat unrefined = blender.fish2SphereMapGpu.download();
  // The three pictures share the size 608x304 and differ only in pixel type, so a refusal can be
  // put down to the channel count or the depth.
  const hqc::CUMat grey(cv::Mat(304, 608, CV_8UC1, cv::Scalar(100)));
  const hqc::CUMat two(cv::Mat(304, 608, CV_8UC2, cv::Scalar::all(100)));
  const hqc::CUMat wide(cv::Mat(304, 608, CV_16UC1, cv::Scalar(100)));
  // The map in use is 800 wide and 800 high, so 10x10 cannot fit it.
  hqc::CUMat small_map(cv::Mat(10, 10, CV_32FC2, cv::Scalar::all(0)));
  // Before the block matcher is set up.
  EXPECT_EQ(
      blender.getOpFisheye2SphereMapCu({grey.toGpuMat()}, true, blender.fish2SphereMapGpu, true)
          .code,
      hqc::kUninited);
  ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
  // The codes fall into two groups: a map of the wrong size or a surplus image gives kException,
  // while an empty list or an unsupported pixel type gives kInvalidParam. Apart from what its name
  // says, a row uses acceptable arguments.
  const struct {
    const char* what;
    std::vector<cv::cuda::GpuMat> images;
    bool single;
    bool small;
    int code;
  } cases[] = {
      {"a map of another size", {grey.toGpuMat()}, true, true, hqc::kException},
      {"a pair for one frame of both lenses",
       {grey.toGpuMat(), grey.toGpuMat()},
       false,
       false,
       hqc::kException},
      {"no image", {}, true, false, hqc::kInvalidParam},
      {"two channels", {two.toGpuMat()}, true, false, hqc::kInvalidParam},
      {"sixteen bits", {wide.toGpuMat()}, true, false, hqc::kInvalidParam},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(blender
                  .getOpFisheye2SphereMapCu(c.images, c.single,
                                            c.small ? small_map : blender.fish2SphereMapGpu, true)
                  .code,
              c.code);
  }
  // One check after the whole table is enough: a partial write by one of the refused calls would
  // still show here.
  EXPECT_EQ(cv::norm(blender.fish2SphereMapGpu.download(), unrefined, cv::NORM_INF), 0);

  // Through the entry points: host images, empty lists, mixed kinds and four channels.
  const cv::Mat host(304, 608, CV_8UC1, cv::Scalar(100));
  EXPECT_EQ(blender.setImage(host), -1);
  // Method name and message are joined without a space, and the match depends on that exact text.
  EXPECT_TRUE(log.Contains("tvq::stitcher::CudaSeamlessBlenderImpl::setImagewrong input!"));
  const std::vector<cv::cuda::GpuMat> empty;
  EXPECT_EQ(blender.setImage(empty), -1);
  const std::vector<cv::cuda::GpuMat> list = {grey.toGpuMat()};
  EXPECT_EQ(blender.setImage(list, grey.toGpuMat(), true), -1);
  const hqc::CUMat four(cv::Mat(304, 608, CV_8UC4, cv::Scalar::all(100)));
  EXPECT_EQ(blender.setImage(four.toGpuMat()), -1);
  // The output is filled with 9 beforehand, so an unchanged output can be told from one that was
  // written to.
  hqc::CUMat out(cv::Mat(kMap, CV_8UC3, cv::Scalar::all(9)));
  cv::cuda::GpuMat output = out.toGpuMat();
  EXPECT_EQ(blender.blendImage(four.toGpuMat(), output), -1);
  // reshape(1) turns the channels into separate elements, so a single changed channel among 800 *
  // 400 * 3 = 960000 values is counted.
  EXPECT_EQ(cv::countNonZero(out.download().reshape(1) != 9), 0);
  // A list works as its first image.
  EXPECT_EQ(blender.setFrame(list), 0);
  // A flow type chosen after the set-up has no engine: its frames measure nothing.
  const cv::Mat refined = blender.fish2SphereMapGpu.download();
  blender.setOptFlowType(kFlowDense);
  // A missing engine is not an error: the frame is accepted with code 0 and the map stays as the
  // previous frame left it.
  EXPECT_EQ(blender.setFrame(grey.toGpuMat()), 0);
  EXPECT_EQ(cv::norm(blender.fish2SphereMapGpu.download(), refined, cv::NORM_INF), 0);
}

#ifndef TELVANOR_CUDA_DEVICE
TEST_F(CudaSeamlessBlender, DeviceFailuresReachTheCaller) {
  const support::LogCapture log;
  const hqc::CUMat grey(cv::Mat(304, 608, CV_8UC1, cv::Scalar(100)));
  // Covers a kernel launch, a pitched copy and the creation of a stream. A fresh blender per name
  // keeps one failure from influencing the next round.
  for (const char* call : {"cudaLaunchKernel", "cudaMemcpy2D", "cudaStreamCreate"}) {
    SCOPED_TRACE(call);
    Open blender;
    blender.setBlenderType(BGR_CUDA);
    Init(blender, support::kPairOffsetV1);
    const cv::Mat before = blender.fish2SphereMapGpu.download();
    // Arm the failure directly before the call under test. Device work in between, such as the
    // download above, could use it up.
    hostcuda::FailNextCall(call, cudaErrorInvalidConfiguration);
    EXPECT_EQ(blender.setFrame(grey.toGpuMat()), -1);
    // The failed frame may not leave a half-refined map behind.
    EXPECT_EQ(cv::norm(blender.fish2SphereMapGpu.download(), before, cv::NORM_INF), 0);
    hqc::CUMat out(cv::Mat(kMap, CV_8UC3, cv::Scalar::all(9)));
    cv::cuda::GpuMat output = out.toGpuMat();
    // Uploaded before the failure is armed, since the upload is device work too.
    const hqc::CUMat colour(cv::Mat(304, 608, CV_8UC3, cv::Scalar::all(100)));
    hostcuda::FailNextCall(call, cudaErrorInvalidConfiguration);
    EXPECT_EQ(blender.blendFrame(colour.toGpuMat(), output), -1);
    // Nothing of the failure is left for the next call.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cv::countNonZero(out.download().reshape(1) != 9), 0);
  }
  // The blend's own failure is the caller's too.
  Open blender;
  blender.setBlenderType(BGR_CUDA);
  Init(blender, support::kPairOffsetV1);
  hqc::CUMat out(kMap.height, kMap.width, CV_8UC3);
  cv::cuda::GpuMat output = out.toGpuMat();
  // No failure is injected here; the refusal comes from the differing channel counts.
  ASSERT_EQ(blender.blendFrame(grey.toGpuMat(), output), -1);  // grey in, colour out
  // A copy that fails while the maps go to the device fails the set-up.
  Open failing;
  failing.setBlenderType(BGR_CUDA);
  // Armed before init because the copy to be hit happens inside it. The second init below reuses
  // the same blender, so a failed set-up must be repeatable.
  hostcuda::FailNextCall("cudaMemcpy2D", cudaErrorInvalidConfiguration);
  EXPECT_EQ(failing.init(support::kPairOffsetV1).code, hqc::kCudaError);
  // So does a launch of the CUDA template blender's set-up.
  hostcuda::FailNextCall("cudaLaunchKernel", cudaErrorInvalidConfiguration);
  EXPECT_EQ(failing.init(support::kPairOffsetV1).code, hqc::kCudaError);
  // After a failed set-up no half-built template blender is handed out.
  EXPECT_EQ(failing.cudaTemplateBlender(), nullptr);
  EXPECT_TRUE(log.Contains("hqc: cuda error"));
}

#ifndef TELVANOR_CUDA_DEVICE
// Belt maps are derived from the sphere map. If deriving them fails, the new map and the old belt
// maps no longer belong together, and frames are refused until the map is given again
// successfully.
TEST_F(CudaSeamlessBlender, AMapWhoseBeltMapsFailIsNotRefinedUntilTheyFollow) {
  const hqc::CUMat grey(cv::Mat(304, 608, CV_8UC1, cv::Scalar(100)));
  // Declared before the blender so that it is destroyed after it: the blender works on this memory
  // and does not copy it. It can be filled only after Init, when there is a map to download.
  hqc::CUMat next;
  Open blender;
  blender.setBlenderType(BGR_CUDA);
  Init(blender, support::kPairOffsetV1);
  next = hqc::CUMat(blender.fish2SphereMapGpu.download());
  const cv::Mat given = next.download();
  hostcuda::FailNextCall("cudaLaunchKernel", cudaErrorInvalidConfiguration);
  // The call gives no result to check here, so the failure shows up in the next setFrame.
  blender.setFisheye2SphereMap(next.toGpuMat());
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  // The belts would come through the belt maps of the earlier map.
  EXPECT_EQ(blender.setFrame(grey.toGpuMat()), -1);
  EXPECT_EQ(cv::norm(next.download(), given, cv::NORM_INF), 0);
  // Giving the same map again with no failure armed derives the belt maps, and the frame after it
  // is accepted.
  blender.setFisheye2SphereMap(next.toGpuMat());
  EXPECT_EQ(blender.setFrame(grey.toGpuMat()), 0);
}
#endif
#endif

TEST_F(CudaSeamlessBlender, WithoutItsTemplateBlenderRefusesToBlend) {
  const support::LogCapture log;
  Open blender;
  blender.setBlenderType(BGR_CUDA);
  // Has to come before Init, since the template blender is created during the set-up.
  blender.setCudaAsBlenderFlag(false);
  // Both overrides are switched on so that asking for the left alphas below takes the copying
  // path, which must also cope with having no template blender.
  blender.setTemplateAlphaOverride(true);
  blender.setAlphaOverride(true);
  Init(blender, support::kPairOffsetV1);
  EXPECT_EQ(blender.cudaTemplateBlender(), nullptr);
  const hqc::CUMat colour(cv::Mat(304, 608, CV_8UC3, cv::Scalar::all(100)));
  hqc::CUMat out(cv::Mat(kMap, CV_8UC3, cv::Scalar::all(9)));
  cv::cuda::GpuMat output = out.toGpuMat();
  EXPECT_EQ(blender.blendImage(colour.toGpuMat(), output), -1);
  EXPECT_EQ(blender.blendFrame(colour.toGpuMat(), colour.toGpuMat(), output), -1);
  // Neither the one-source nor the two-source call may have written before giving up.
  EXPECT_EQ(cv::countNonZero(out.download().reshape(1) != 9), 0);
  blender.setRotation(cv::Mat::eye(3, 3, CV_32F));
  EXPECT_TRUE(log.Contains("no CUDA template blender"));
  std::vector<cv::cuda::GpuMat> alphas;
  blender.getLeftTemplateAlpha(alphas, 0);
  EXPECT_TRUE(alphas.empty());
  // The refinement itself still runs on the blender's own map.
  EXPECT_EQ(blender.setFrame(colour.toGpuMat()), 0);
}

TEST_F(CudaSeamlessBlender, ARefusedInitKeepsThePreviousSetUp) {
  // As on the CPU, an offset or belt that init refuses changes nothing that frames use.
  const hqc::CUMat colour(cv::Mat(304, 608, CV_8UC3, cv::Scalar::all(100)));
  // A case pairs an offset with a blend angle, and the combination is what init refuses. Each one
  // starts from a working blender.
  for (const testing::RefusedInit& c : testing::kRefusedInits) {
    SCOPED_TRACE(c.refusal);
    Open blender;
    blender.setBlenderType(BGR_CUDA);
    Init(blender, support::kPairOffsetV1);
    hqc::CUMat before(cv::Mat(kMap, CV_8UC3, cv::Scalar::all(9)));
    cv::cuda::GpuMat first = before.toGpuMat();
    ASSERT_EQ(blender.blendImage(colour.toGpuMat(), first), 0);
    // Remembered to show that the refused init keeps this very template blender and does not
    // replace it with an equal one.
    const auto shared = blender.cudaTemplateBlender();
    blender.setBlendAngle(c.blend_angle);
    EXPECT_EQ(blender.init(c.offset).code, hqc::kInvalidParam);
    // The angle is a setting that outlives the refused init, so it is put back before the later
    // calls.
    blender.setBlendAngle(testing::kDefaultBlendAngle);
    EXPECT_EQ(blender.cudaTemplateBlender(), shared);
    // Shows that the belts and the matcher still work. The picture is one flat colour, so small
    // shifts of the map inside it read the same value and the two blends can be compared exactly.
    EXPECT_EQ(blender.setFrame(colour.toGpuMat()), 0);
    hqc::CUMat after(cv::Mat(kMap, CV_8UC3, cv::Scalar::all(9)));
    cv::cuda::GpuMat second = after.toGpuMat();
    EXPECT_EQ(blender.blendImage(colour.toGpuMat(), second), 0);
    EXPECT_EQ(cv::norm(after.download(), before.download(), cv::NORM_INF), 0);
  }
}

TEST_F(CudaSeamlessBlender, SharesItsMapsAndPacksOtherArrangements) {
  Open blender;
  blender.setBlenderType(BGR_CUDA);
  Init(blender, support::kPairOffsetV1);
  cv::cuda::GpuMat left, template_left;
  blender.getLeftMap(left);
  blender.cudaTemplateBlender()->getLeftMap(template_left);
  ASSERT_FALSE(left.empty());
  // Equal data pointers mean one map in device memory, so refining it reaches the template blender
  // without a copy.
  EXPECT_EQ(left.data, template_left.data);
  EXPECT_EQ(left.size(), kMap);
  cv::cuda::GpuMat untouched;
  // Index 1 is refused by leaving the caller's matrix as it was, here empty.
  blender.getLeftMap(untouched, 1);
  EXPECT_TRUE(untouched.empty());

  // A map of one image per lens is packed side by side, and the belt maps follow it.
  cv::Mat map(2 * kMap.height, kMap.width, CV_32FC2, cv::Scalar(0.5, 0.5));
  hqc::CUMat device(map);
  blender.setFisheye2SphereMapForCalmtrack(device.toGpuMat(), kArrangeSeparate);
  cv::Mat packed = map.clone();
  // Packing halves x and moves lens 1 into the right half: 0.5 becomes 0.5 / 2 = 0.25 for lens 0
  // and 0.25 + 0.5 = 0.75 for lens 1, with y unchanged. The caller's own map is rewritten, as the
  // download shows.
  packed.rowRange(0, kMap.height).setTo(cv::Scalar(0.25, 0.5));
  packed.rowRange(kMap.height, 2 * kMap.height).setTo(cv::Scalar(0.75, 0.5));
  EXPECT_EQ(cv::norm(device.download(), packed, cv::NORM_INF), 0);
  blender.getLeftMap(left);
  // The blender adopts the caller's memory, so that memory has to live for as long as the map is
  // in use.
  EXPECT_EQ(left.data, device.data());
  blender.cudaTemplateBlender()->getLeftMap(template_left);
  EXPECT_EQ(template_left.data, device.data());
  // Every belt entry of lens 0 now reads its one point: nothing jumps, so nothing is cut.
  ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
  const cv::Mat belt_map = blender.leftFish2LineMap;
  ASSERT_FALSE(belt_map.empty());
  EXPECT_LE(
      cv::norm(belt_map, cv::Mat(belt_map.size(), CV_32FC2, cv::Scalar(0.25, 0.5)), cv::NORM_INF),
      1e-6);
  // The same arrangement is used as it comes.
  hqc::CUMat same(map);
  blender.setFisheye2SphereMapForCalmtrack(same.toGpuMat(), kArrangeSideBySide);
  EXPECT_EQ(cv::norm(same.download(), map, cv::NORM_INF), 0);
  // A map of another size is refused, and not packed for the blender either.
  const cv::Mat small_map(8, 8, CV_32FC2, cv::Scalar(0.5, 0.5));
  // 8x8 instead of 800x800. Both setters must turn it down, and the pointer check below shows that
  // the last accepted map stays in use.
  hqc::CUMat small(small_map);
  blender.setFisheye2SphereMapForCalmtrack(small.toGpuMat(), kArrangeSeparate);
  EXPECT_EQ(cv::norm(small.download(), small_map, cv::NORM_INF), 0);
  blender.setFisheye2SphereMap(small.toGpuMat());
  blender.getLeftMap(left);
  EXPECT_EQ(left.data, same.data());
  // A second set-up gives a new template blender and shares its map again.
  const auto first_blender = blender.cudaTemplateBlender();
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  ASSERT_NE(blender.cudaTemplateBlender(), first_blender);
  blender.getLeftMap(left);
  blender.cudaTemplateBlender()->getLeftMap(template_left);
  // The two pointers are compared with each other and not with the earlier map, because init
  // builds the maps anew.
  EXPECT_EQ(left.data, template_left.data);
}

TEST_F(CudaSeamlessBlender, RefinementHalvesTheSeamMismatchAndShowsInTheBlend) {
  using testing::kFine;
  // The lenses look at panoramas made with different last arguments, 0 and 9. That difference
  // creates the mismatch at the seam which refinement has to reduce.
  const cv::Mat scene0 = testing::Panorama(kMap.width * kFine, kMap.height * kFine, 0);
  const cv::Mat scene1 = testing::Panorama(kMap.width * kFine, kMap.height * kFine, 9);
  const struct {
    const char* what;
    int flow;
    bool two_level, intensity;
  } cases[] = {
      {"block matching", kFlowDynamicStitcher, false, false},
      {"block matching on two belt levels", kFlowDynamicStitcher, true, false},
      {"block matching on equalised belts", kFlowDynamicStitcher, false, true},
      {"dense flow on masked belts", kFlowDense, false, false},
  };
  cv::Mat frame;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Open blender;
    blender.setBlenderType(BGR_CUDA);
    blender.setSpeed(0);
    blender.setOptFlowType(c.flow);
    blender.setTwoLevelBeltFlag(c.two_level);
    blender.setAdjustIntensityFlag(c.intensity);
    ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    // Dense flow needs no further set-up after init.
    if (c.flow == kFlowDynamicStitcher) {
      ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
    }
    const cv::Mat unrefined = blender.fish2SphereMapGpu.download();
    // Rendered once, through the first case's unrefined map, and then reused, so the four cases
    // are judged on the same picture.
    if (frame.empty()) frame = testing::Render(unrefined, scene0, scene1);
    cv::Mat colour;
    cv::cvtColor(frame, colour, cv::COLOR_GRAY2BGR);
    const hqc::CUMat source(colour);
    hqc::CUMat plain(kMap.height, kMap.width, CV_8UC3), refined(kMap.height, kMap.width, CV_8UC3);
    cv::cuda::GpuMat plain_out = plain.toGpuMat(), refined_out = refined.toGpuMat();
    // The unrefined blend has to be made before the loop of frames: the template blender shares
    // the map, and afterwards it would read the refined one.
    ASSERT_EQ(blender.cudaTemplateBlender()->blendImage(source.toGpuMat(), plain_out), 0);
    const double before = testing::SeamDifference(frame, unrefined, blender.leftAlpha);
    // The same picture is fed ten times, and the map is judged after the last frame, not after the
    // first.
    for (int n = 0; n < 10; ++n) ASSERT_EQ(blender.blendFrame(source.toGpuMat(), refined_out), 0);
    const cv::Mat map = blender.fish2SphereMapGpu.download();
    const double after = testing::SeamDifference(frame, map, blender.leftAlpha);
    // Makes sure there is a mismatch worth halving. With 8 before, for example, the result must be
    // below 4.
    EXPECT_GT(before, 3.0);
    EXPECT_LT(after, 0.5 * before) << "before " << before << ", after " << after;
    // Only the blend zone changes.
    cv::Mat changed;
    cv::absdiff(plain.download(), refined.download(), changed);
    cv::cvtColor(changed, changed, cv::COLOR_BGR2GRAY);
    // Alphas strictly between 0 and 1 mark pixels where both lenses contribute. Elsewhere one lens
    // has the full weight, and refinement must leave those pixels exactly as they were.
    const cv::Mat zone = (blender.leftAlpha > 0) & (blender.leftAlpha < 1);
    EXPECT_GT(cv::mean(changed, zone)[0], 1.0);
    EXPECT_EQ(cv::countNonZero(changed & ~zone), 0);
  }
}

TEST_F(CudaSeamlessBlender, HandsOutTemplateAlphasAsViewsOrCopies) {
  Open blender;
  blender.setBlenderType(BGR_CUDA);
  Init(blender, support::kPairOffsetV1);
  // Template alphas are stacked like the map: lens 0 in the upper 400 rows, lens 1 in the lower
  // 400.
  const cv::Rect lens0(0, 0, kMap.width, kMap.height),
      lens1(0, kMap.height, kMap.width, kMap.height);
  ASSERT_FALSE(blender.templateAlphasGpu.empty());
  cv::cuda::GpuMat single;
  blender.getRightTemplateAlpha(single, 0);
  // The overload for a single matrix returns the first template's alpha, as a view into the
  // blender's memory.
  EXPECT_EQ(single.data, blender.templateAlphasGpu[0](lens1).data());
  std::vector<cv::cuda::GpuMat> views, untouched;
  blender.getLeftTemplateAlpha(untouched, 1);
  EXPECT_TRUE(untouched.empty());
  blender.getLeftTemplateAlpha(views, 0);
  ASSERT_EQ(views.size(), blender.templateAlphasGpu.size());
  for (size_t i = 0; i < views.size(); ++i) {
    // These are views, so writing to one would change the blender's own weights.
    EXPECT_EQ(views[i].data, blender.templateAlphasGpu[i](lens0).data());
  }
  // With both overrides the left entries are copies that the caller may change.
  blender.setTemplateAlphaOverride(true);
  blender.setAlphaOverride(true);
  std::vector<cv::cuda::GpuMat> copies;
  blender.getLeftTemplateAlpha(copies, 0);
  ASSERT_EQ(copies.size(), views.size());
  // Other memory but equal values: no map build mode is set here, so there are no fisheye masks to
  // reweight the first entry with.
  for (size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(copies[i].data, views[i].data);
    EXPECT_EQ(
        cv::norm(hqc::CUMat(copies[i]).download(), hqc::CUMat(views[i]).download(), cv::NORM_INF),
        0);
  }
}

TEST_F(CudaSeamlessBlender, ReweightsTheFirstLeftTemplateAlphaAsTheCpuBlender) {
  Open blender;
  SeamlessBlenderBGR cpu;
  blender.setBlenderType(BGR_CUDA);
  cpu.setBlenderType(BGR_CPU);
  // Both blenders run through one loop so that their settings cannot drift apart. The casts give
  // the list a common element type.
  for (SeamlessBlenderImpl* b :
       {static_cast<SeamlessBlenderImpl*>(&blender), static_cast<SeamlessBlenderImpl*>(&cpu)}) {
    b->setTemplateAlphaOverride(true);
    b->setAlphaOverride(true);
    b->setMapBuildMode(1);  // without one the template blender makes no fisheye masks
    Init(*b, support::kPairOffsetV1);
  }
  std::vector<cv::cuda::GpuMat> ours;
  std::vector<cv::Mat> theirs;
  blender.getLeftTemplateAlpha(ours, 0);
  cpu.getLeftTemplateAlpha(theirs, 0);
  ASSERT_FALSE(ours.empty());
  ASSERT_FALSE(theirs.empty());
  const cv::Mat first = hqc::CUMat(ours[0]).download();
  ASSERT_EQ(first.size(), theirs[0].size());
  EXPECT_LE(cv::norm(first, theirs[0], cv::NORM_INF), 1e-6);
  // The stored alpha keeps its plain weights because the override handed out a copy. The crop
  // takes the upper 800x400 part, which is lens 0.
  const cv::Mat plain = blender.templateAlphasGpu[0].download()(cv::Rect({0, 0}, kMap));
  // The reweighting reaches the first rows and columns of the lens, and only them.
  const cv::Rect region(0, 0, 200, 100);
  EXPECT_GT(cv::norm(first(region), plain(region), cv::NORM_INF), 1e-3);
  // The plain values are pasted over the region in a copy of the result, so a difference that
  // remains must lie outside it.
  cv::Mat outside = first.clone();
  plain(region).copyTo(outside(region));
  EXPECT_EQ(cv::norm(outside, plain, cv::NORM_INF), 0);
}

// A smoothly textured side-by-side pair at a tenth of the offset's size.
cv::Mat TexturedPair() {
  // Enlarging 121x61 random samples to 608x304 makes spots about five pixels wide, smooth enough
  // to interpolate. The fixed seed repeats the picture in each run, and values from 30 to 225
  // leave room for the cubic filter to overshoot.
  cv::Mat noise(61, 121, CV_8UC1);
  cv::RNG(25).fill(noise, cv::RNG::UNIFORM, 30, 226);
  cv::Mat image;
  cv::resize(noise, image, cv::Size(608, 304), 0, 0, cv::INTER_CUBIC);
  return image;
}

// With this flow type the measuring happens outside the blender: setFrame only prepares the belts,
// and the caller passes the displacements in through setFlow, which then refines the map.
TEST_F(CudaSeamlessBlender, NeuralFramesPrepareAndTheirFlowRefinesAsOnTheCpu) {
  Open blender;
  blender.setBlenderType(BGR_CUDA);
  blender.setSpeed(0);
  blender.setOptFlowType(kFlowNeural);
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  const cv::Mat before = blender.fish2SphereMapGpu.download();
  // The flow has a quarter of the belt's size in both directions: belts are 64 wide and 416 high,
  // so the flow has 16 columns and 104 rows.
  const cv::Mat flow(104, 16, CV_32FC2, cv::Scalar(1.0, 0.0));
  EXPECT_EQ(blender.setFlow(flow, flow, false), -1);  // no frame yet

  const hqc::CUMat source(TexturedPair());
  ASSERT_EQ(blender.setFrame(source.toGpuMat()), 0);
  EXPECT_EQ(cv::norm(blender.fish2SphereMapGpu.download(), before, cv::NORM_INF), 0);
  cv::Mat belt_left, belt_right;
  blender.getBeltImages(belt_left, belt_right);
  EXPECT_EQ(belt_left.size(), cv::Size(64, 416));

  const cv::Mat forward(104, 16, CV_32FC2, cv::Scalar(1.5, 0.0));
  const cv::Mat backward(104, 16, CV_32FC2, cv::Scalar(-1.5, 0.0));
  // Both flows need two channels. The refused pair must not spoil the frame, since the valid pair
  // that follows relies on the same belts.
  EXPECT_EQ(blender.setFlow(forward, cv::Mat(104, 16, CV_32FC1), false), -1);
  ASSERT_EQ(blender.setFlow(forward, backward, false), 0);
  const cv::Mat ours = blender.fish2SphereMapGpu.download();
  EXPECT_GT(cv::norm(ours, before, cv::NORM_INF), 1e-3);

  // The CPU refinement of the same map by the displacements that the flows became.
  cv::Mat theirs = before.clone();
  // These are headers into theirs, so the calls below refine that matrix in place.
  cv::Mat left = theirs(cv::Rect(0, 0, kMap.width, kMap.height));
  cv::Mat right = theirs(cv::Rect(0, kMap.height, kMap.width, kMap.height));
  // The pairing is crosswise: the left flow moves the right lens's map and the right flow the left
  // one's, each with the line map and alpha of the lens being moved.
  refineSphereMapWithFlow(blender.rightFish2LineMap, blender.leftFlow, blender.rightAlpha,
                          blender.line2SphereMap, right);
  refineSphereMapWithFlow(blender.leftFish2LineMap, blender.rightFlow, blender.leftAlpha,
                          blender.line2SphereMap, left);
  cv::Mat diff;
  cv::absdiff(ours, theirs, diff);
  // The last row of each lens is left out, so rows 0 to 398 and 400 to 798 are compared.
  EXPECT_LE(cv::norm(diff.rowRange(0, kMap.height - 1), cv::NORM_INF), 1e-5);
  EXPECT_LE(cv::norm(diff.rowRange(kMap.height, 2 * kMap.height - 1), cv::NORM_INF), 1e-5);
}

}  // namespace
}  // namespace tvq::stitcher
