/*
 * Runs whole frames through the stitcher and judges the maps that come out by how well they
 * rebuild a rendered sphere. A typical test renders two lens pictures, wraps them as a numbered
 * frame, calls Process with the matching time and scores the result against the scene. Settings
 * are made before Process, which is where blender, calmtrack system and flow estimator are chosen,
 * so many checks read the log or the getters only after a frame has gone through. The tests cover
 * synchronous and asynchronous work, caching, calmtrack, flow estimators, CUDA and Vulkan, and
 * breaks in source time.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include "fake_stabilizer.h"
#include "gpu/cuda/cumat/cumat.h"
#include "hand_made_cuda_frame.h"
#include "media/ffmpeg/frame_util.h"
#include "render/stabilization/single_gyro_stabilizer.h"
#include "render/stitcher/dynamic_stitcher.h"
#include "render/stitcher/stitcher_impl.h"
#include "sphere_scene.h"
#include "support/cuda.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/vulkan.h"
#include "vision/flow/neural/neural_flow.h"

namespace qelrender {
namespace {

using testing::FakeStabilizer;
using testing::FrameOf;
using testing::kBlendAngle;
using testing::kMapHeight;
using testing::kMapWidth;
using testing::kSphereOffset;
using testing::kTemplate;
using testing::kVideo;
using testing::SphereScene;
using testing::TimeOf;

constexpr int kDisFlow = static_cast<int>(OpticalFlowType::DISFLOW);

// Builds a stitcher for video with DIS flow and no hardware flags. The interval matters to the
// asynchronous mode: 0 sends every frame to the worker, 3 every third one.
std::unique_ptr<StitcherImpl> VideoStitcher(bool async, int interval = 0) {
  auto impl = std::make_unique<StitcherImpl>(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
  impl->SetDynamicStitchType(kVideo);
  impl->SetOptFlowType(kDisFlow);
  impl->SetAsync(async);
  impl->SetStitchInterval(interval);
  return impl;
}

// The largest absolute difference over all elements and channels, so a single stray map entry is
// enough to fail a comparison.
float MaxDifference(const cv::Mat& a, const cv::Mat& b) {
  return static_cast<float>(cv::norm(a, b, cv::NORM_INF));
}

TEST(StitcherProcessTest, TemplateMapsRebuildTheSphereFromOneOrTwoTextures) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  cv::Mat maps[2][2];
  // The flag also indexes the maps array, so the maps of both layouts are still there to be
  // compared after the loop.
  for (const bool twoTextures : {false, true}) {
    SCOPED_TRACE(twoTextures);
    DynamicStitcher stitcher(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
    stitcher.SetDynamicStitchType(static_cast<int>(DynamicStitchType::TEMPLATE));
    StitchResult result;
    ASSERT_TRUE(
        stitcher.Process(FrameOf(lenses, twoTextures, 0, AV_PIX_FMT_YUV420P), TimeOf(0), &result));
    ASSERT_NE(result.uvLookupMap, nullptr);
    EXPECT_EQ(result.uvLookupMap->GetWidth(), static_cast<uint32_t>(kMapWidth));
    EXPECT_EQ(result.uvLookupMap->GetHeight(), static_cast<uint32_t>(kMapHeight));
    EXPECT_GE(scene.Score(result), 30.0);
    SplitUVMap(*result.uvLookupMap, false, maps[twoTextures][0], maps[twoTextures][1]);
  }
  // How the lenses are packed into textures must not show in the maps once they are split per
  // lens.
  EXPECT_LT(MaxDifference(maps[0][0], maps[1][0]), 1e-3f);
  EXPECT_LT(MaxDifference(maps[0][1], maps[1][1]), 1e-3f);
}

TEST(StitcherProcessTest, AsyncSendsEveryIntervalFrameAndSettlesOnTheSynchronousMaps) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  const auto sync = VideoStitcher(false);
  const auto async = VideoStitcher(true, 3);
  const auto everyFrame = VideoStitcher(true, 0);
  StitchResult syncResult, asyncResult, everyResult;
  std::vector<int64_t> sent;
  for (int f = 0; f < 7; ++f) {
    ASSERT_TRUE(sync->Process(FrameOf(lenses, false, f, AV_PIX_FMT_NV12), TimeOf(f), &syncResult));
    ASSERT_TRUE(
        async->Process(FrameOf(lenses, false, f, AV_PIX_FMT_NV12), TimeOf(f), &asyncResult));
    ASSERT_TRUE(
        everyFrame->Process(FrameOf(lenses, false, f, AV_PIX_FMT_NV12), TimeOf(f), &everyResult));
    // The count is cumulative and read after each call, so a step in the list marks a frame that
    // was handed to the worker.
    sent.push_back(async->GetSentFrameCount());
  }
  // Frames 1, 4 and 7 go to the worker.
  EXPECT_EQ(sent, (std::vector<int64_t>{1, 1, 1, 2, 2, 2, 3}));
  EXPECT_EQ(everyFrame->GetSentFrameCount(), 7);
  const double syncPsnr = scene.Score(syncResult);
  EXPECT_GE(syncPsnr, 30.0);
  // The scene stands still, so maps computed from an earlier frame should score within 1 dB of the
  // synchronous ones.
  EXPECT_NEAR(scene.Score(everyResult), syncPsnr, 1.0);
  EXPECT_NEAR(scene.Score(asyncResult), syncPsnr, 1.0);
}

TEST(StitcherProcessTest, RepeatedFrameIsServedFromTheCacheUntilTheStabiliserDataChange) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  const auto stitcher = VideoStitcher(false);
  const auto stabilizer = std::make_shared<FakeStabilizer>();
  stitcher->SetStabilizer(stabilizer);
  const auto frame = FrameOf(lenses, false, 0, AV_PIX_FMT_NV12);
  StitchResult first, again, changed;
  ASSERT_TRUE(stitcher->Process(frame, TimeOf(0), &first));
  // A newly built frame with the same number and time still hits the cache, so the match does not
  // rest on the frame object's address.
  ASSERT_TRUE(stitcher->Process(FrameOf(lenses, false, 0, AV_PIX_FMT_NV12), TimeOf(0), &again));
  // Comparing pointers proves reuse: a recomputed map could hold equal values but would be another
  // image.
  EXPECT_EQ(again.uvLookupMap, first.uvLookupMap);
  EXPECT_EQ(again.alphaLookupMap, first.alphaLookupMap);
  // The next call passes the very frame and time of the first one, which leaves the stabiliser's
  // version as the only change that can cause the miss. The first result still holds its map, so a
  // new map cannot land at the same address.
  stabilizer->version = 7;
  ASSERT_TRUE(stitcher->Process(frame, TimeOf(0), &changed));
  EXPECT_NE(changed.uvLookupMap, first.uvLookupMap);
}

TEST(StitcherProcessTest, CalmtrackFollowsDynamicVertexStabiliserAndFrameSize) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
  impl.SetDynamicStitchType(kTemplate);
  const auto stabilizer = std::make_shared<FakeStabilizer>();
  impl.SetStabilizer(stabilizer);
  impl.SetDynamicVertex(true);
  // No calmtrack system exists until a frame brings its size, so the settings alone leave the
  // stitcher uninitialised.
  EXPECT_FALSE(impl.IsInited());
  StitchResult result;
  ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 1, AV_PIX_FMT_YUV420P), TimeOf(1), &result));
  EXPECT_TRUE(impl.HasCalmtrackSystem());
  EXPECT_TRUE(impl.IsInited());
  ASSERT_TRUE(result.calmtrackQuat.has_value());
  // The track stands still: the identity, and the map of the static dewarp.
  EXPECT_NEAR(result.calmtrackQuat->w, 1.0f, 1e-5f);
  EXPECT_GE(scene.Score(result), 30.0);

  {
    support::LogCapture log;
    std::vector<cv::Mat> smaller(2);
    // The calmtrack size spans both lenses side by side: two lenses of 320 x 320 give the 640x320
    // expected in the log, after 960x480 for the first frame.
    for (int i = 0; i < 2; ++i) cv::resize(lenses[i], smaller[i], cv::Size(320, 320));
    ASSERT_TRUE(impl.Process(FrameOf(smaller, false, 2, AV_PIX_FMT_YUV420P), TimeOf(2), &result));
    EXPECT_TRUE(log.Contains("calmtrack dst size changed: 960x480->640x320")) << log.text();
  }
  {
    support::LogCapture log;
    // The switch takes effect at the next Process, not in the setter, hence the frame before the
    // checks.
    impl.SetDynamicVertex(false);
    ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 3, AV_PIX_FMT_YUV420P), TimeOf(3), &result));
    EXPECT_TRUE(log.Contains("calmtrack turn to OFF"));
    EXPECT_FALSE(impl.HasCalmtrackSystem());
    // The same result object held a quaternion after the earlier frames, so Process has to clear
    // it and not merely leave it unset.
    EXPECT_FALSE(result.calmtrackQuat.has_value());
  }
  // A single-gyro stabiliser never turns calmtrack on.
  impl.SetStabilizer(std::make_shared<SingleGyroStabilizer>(RawGyroItem{}, nullptr, kSphereOffset));
  impl.SetDynamicVertex(true);
  ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 4, AV_PIX_FMT_YUV420P), TimeOf(4), &result));
  EXPECT_FALSE(impl.HasCalmtrackSystem());
  // Dynamic vertex is on and a frame has been stitched, yet without a calmtrack system the
  // stitcher still reports itself as not initialised.
  EXPECT_FALSE(impl.IsInited());
}

// Renders one picture of a turning camera with a rolling readout, then stitches it twice: once
// with a stabiliser that reports the true sweep and once with one that reports none. At 120
// degrees per second a sweep of 0.03 s smears the picture by 3.6 degrees, which only the first run
// can take out.
TEST(StitcherProcessTest, CalmtrackTakesTheReadoutSweepOutOfATurningCamera) {
  constexpr double kRate = 120;  // degrees per second
  constexpr double kSweep = 0.03;
  constexpr int kFrame = 30;  // one second in
  SphereScene scene;
  const auto stabilizer = std::make_shared<FakeStabilizer>(kRate);
  // World to body turns by kRate t: the world seen along a body direction turns back.
  const double turn = -kRate * kFrame / 30.0;
  const std::vector<cv::Mat> lenses = scene.Render(turn, 0, -kRate, kSweep);
  double psnr[2] = {};
  // Milliseconds here, while the scene takes the sweep in seconds: 0.03 * 1000 = 30.
  for (const double sweepMs : {kSweep * 1000, 0.0}) {
    stabilizer->sweepMs = sweepMs;
    StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
    impl.SetDynamicStitchType(kTemplate);
    impl.SetStabilizer(stabilizer);
    impl.SetDynamicVertex(true);
    StitchResult result;
    ASSERT_TRUE(
        impl.Process(FrameOf(lenses, false, kFrame, AV_PIX_FMT_YUV420P), TimeOf(kFrame), &result));
    // Index 0 holds the run with the true sweep, index 1 the run with none. The score is taken at
    // the same turn the lenses were rendered with.
    psnr[sweepMs == 0] = scene.Score(result, turn);
  }
  EXPECT_GE(psnr[0], 30.0);
  // A gap of 10 dB shows that the sweep correction makes the difference, and not some other part
  // of the pipeline.
  EXPECT_LT(psnr[1], psnr[0] - 10);
}

TEST(StitcherProcessTest, NeuralFlowRefusesFramesWithoutAModelAndTakesOneLater) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
  impl.SetDynamicStitchType(kVideo);
  impl.SetOptFlowType(static_cast<int>(OpticalFlowType::AIFLOW));
  // A path to a file that does not exist, so the stitcher's own attempt to create an estimator
  // fails on each frame.
  impl.SetFlowModelPath(scene.dir() + "/missing.onnx");
  StitchResult result;
  // The second frame comes after a jump in time, which resets the estimator there is none of.
  for (const int f : {0, 1, 120}) {
    SCOPED_TRACE(f);
    support::LogCapture log;
    EXPECT_FALSE(impl.Process(FrameOf(lenses, false, f, AV_PIX_FMT_NV12), TimeOf(f), &result));
    EXPECT_TRUE(log.Contains("failed to create flow estimator, error code: "));
    EXPECT_TRUE(log.Contains("create flow estimator failed"));
    // Frame 1 follows frame 0 directly and must not report a break; only the leap from 1 to 120
    // may.
    EXPECT_EQ(f == 120, log.Contains("frame not continious, reset stitcher"));
  }
  EXPECT_EQ(impl.GetFlowEstimator(), nullptr);

  const std::string model = scene.dir() + "/bino.onnx";
  support::CommandOutput({support::kPython, ONNX_MODELS, "make", "bino", model});
  auto estimator =
      std::make_shared<hqz::flow::NeuralFlowContext>(model, 1, hqz::flow::NeuralFlowConfig(0));
  ASSERT_EQ(estimator->GetErrorCode(), 0);
  // An estimator handed in from outside makes up for the bad path, which stays set. The same
  // stitcher recovers without being rebuilt.
  impl.SetFlowEstimator(estimator);
  for (const int f : {121, 122}) {
    EXPECT_TRUE(impl.Process(FrameOf(lenses, false, f, AV_PIX_FMT_NV12), TimeOf(f), &result));
  }
  // Still the same object: Process used the given estimator and did not replace it with one of its
  // own.
  EXPECT_EQ(impl.GetFlowEstimator(), estimator);
}

// An estimator that cannot estimate stitch flows: each frame is refused through OpenCV's own log,
// which its level filter can silence.
TEST(StitcherProcessTest, NeuralFlowFailureGoesToOpenCvsLog) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
  impl.SetDynamicStitchType(kVideo);
  impl.SetOptFlowType(static_cast<int>(OpticalFlowType::AIFLOW));
  const std::string model = scene.dir() + "/normal.onnx";
  support::CommandOutput({support::kPython, ONNX_MODELS, "make", "normal", model});
  auto estimator =
      std::make_shared<hqz::flow::NeuralFlowContext>(model, 1, hqz::flow::NeuralFlowConfig(1));
  // The model itself loads without error, so the refusals below come from running the estimator
  // and not from creating it.
  ASSERT_EQ(estimator->GetErrorCode(), 0);
  impl.SetFlowEstimator(estimator);
  // OpenCV's log level is global to the process, so it is saved here and put back after the loop
  // for the tests that follow. The loop uses only non-fatal expectations, so a failed one cannot
  // skip the restore.
  const cv::utils::logging::LogLevel level = cv::utils::logging::getLogLevel();
  StitchResult result;
  // The message is logged as an error: it passes at level ERROR and is filtered out at FATAL. The
  // frame is refused in both cases.
  for (const auto& [f, opencvLevel] : {std::pair{0, cv::utils::logging::LOG_LEVEL_ERROR},
                                       std::pair{1, cv::utils::logging::LOG_LEVEL_FATAL}}) {
    SCOPED_TRACE(f);
    cv::utils::logging::setLogLevel(opencvLevel);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(impl.Process(FrameOf(lenses, false, f, AV_PIX_FMT_NV12), TimeOf(f), &result));
    const std::string err = ::testing::internal::GetCapturedStderr();
    const bool shown = opencvLevel == cv::utils::logging::LOG_LEVEL_ERROR;
    EXPECT_EQ(err.find("run flow estimator failed, error code: ") != std::string::npos, shown)
        << err;
    EXPECT_EQ(err.find("qelrender::StitcherImpl::CalcAIFlowMap") != std::string::npos, shown);
  }
  cv::utils::logging::setLogLevel(level);
  // A failed run does not make the stitcher drop the estimator.
  EXPECT_EQ(impl.GetFlowEstimator(), estimator);
}

TEST(StitcherProcessTest, OpticalFlowClosesTheSeamOfANearScene) {
  SphereScene scene;
  double seam[2][2] = {};  // [parallax][flow]
  double psnr[2] = {};     // without parallax, [flow]
  for (const bool parallax : {false, true}) {
    const std::vector<cv::Mat> lenses = scene.Render(0, parallax ? 1.0 : 0.0);
    for (const bool flow : {false, true}) {
      StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
      impl.SetDynamicStitchType(flow ? kVideo : kTemplate);
      impl.SetOptFlowType(kDisFlow);
      StitchResult result;
      // Ten frames of a still scene go through, but only the last result is measured, after the
      // flows have had a sequence to work on.
      for (int f = 0; f < 10; ++f) {
        ASSERT_TRUE(impl.Process(FrameOf(lenses, false, f, AV_PIX_FMT_NV12), TimeOf(f), &result));
      }
      seam[parallax][flow] = scene.SeamDifference(result);
      if (!parallax) psnr[flow] = scene.Score(result);
    }
  }
  // The flows take at least a third out of the seam of the near scene, and cost next to nothing
  // where the lenses agree. They do so only if the blender samples both lenses where the calmtrack
  // map means: read a pixel off, each lens's belt slides by up to a pixel and the flow measures
  // that as parallax (seam 0.21 -> 2.2 without parallax, 2.9 -> 2.5 with it).
  EXPECT_LE(seam[1][1], 0.7 * seam[1][0]) << seam[1][0] << " -> " << seam[1][1];
  // With the figures above, a correct blender starts from a seam of 0.21 and may reach at most
  // 0.42. The misread one reaches 2.2 and fails here. It fails the near scene too, where 0.7 * 2.9
  // = 2.03 is the limit and it only gets to 2.5.
  EXPECT_LT(seam[0][1], 2 * seam[0][0]) << seam[0][0] << " -> " << seam[0][1];
  // The flow may cost at most 1 dB against the template maps where there is no parallax to
  // correct.
  EXPECT_GE(psnr[1], psnr[0] - 1.0) << psnr[0] << " -> " << psnr[1];
  EXPECT_GE(psnr[0], 50.0);
}

// The other roads a flow-refined map takes out of the stitcher: one texture per lens, and the
// asynchronous map updater over calmtrack maps. Where the lenses agree, each stays as close to
// the truth as the template maps.
TEST(StitcherProcessTest, FlowRefinedMapsMatchTheTemplateOnEveryRoadWhereTheLensesAgree) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  StitchResult templateResult;
  {
    StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
    impl.SetDynamicStitchType(kTemplate);
    ASSERT_TRUE(
        impl.Process(FrameOf(lenses, false, 0, AV_PIX_FMT_NV12), TimeOf(0), &templateResult));
  }
  const double templatePsnr = scene.Score(templateResult);
  const double templateSeam = scene.SeamDifference(templateResult);
  // One flag picks the whole road: false is synchronous with one texture per lens and no
  // stabiliser, true is asynchronous with joined lenses and a calmtrack map.
  for (const bool calmtrack : {false, true}) {
    SCOPED_TRACE(calmtrack);
    const auto impl = VideoStitcher(calmtrack);
    if (calmtrack) {
      impl->SetStabilizer(std::make_shared<FakeStabilizer>());
      impl->SetDynamicVertex(true);
    }
    StitchResult result;
    for (int f = 0; f < 10; ++f) {
      ASSERT_TRUE(
          impl->Process(FrameOf(lenses, !calmtrack, f, AV_PIX_FMT_NV12), TimeOf(f), &result));
    }
    if (calmtrack) {
      // The worker's maps reach the caller only through Process, so letting the worker finish is
      // not enough. One more frame is needed to bring its newest flows into the result.
      impl->WaitUntilWorkerIdle();
      ASSERT_TRUE(impl->Process(FrameOf(lenses, false, 10, AV_PIX_FMT_NV12), TimeOf(10), &result));
      EXPECT_TRUE(impl->HasCalmtrackSystem());
    }
    EXPECT_GE(scene.Score(result), templatePsnr - 1.0);
    EXPECT_LT(scene.SeamDifference(result), 2 * templateSeam);
  }
}

// A CUDA NV12 frame made by hand: its planes in device memory of the host runtime, its frames
// context naming a device context that was never initialised.
struct CudaFrame {
  hqc::CUMat luma, chroma;
  tvq::FramePtr frame;
};

CudaFrame HandMadeCudaFrame(const cv::Mat& grey) {
  CudaFrame made;
  made.luma.upload(grey);
  // NV12 chroma has half the rows but the full row width in bytes, as U and V alternate: a 960 x
  // 480 picture has 240 chroma rows of 960 bytes. The value 128 is neutral, which makes the
  // picture grey.
  made.chroma.upload(cv::Mat(grey.rows / 2, grey.cols, CV_8UC1, cv::Scalar(128)));
  made.frame = fixtures::HandMadeCudaFrame(grey.cols, grey.rows);
  made.frame->data[0] = made.luma.data();
  // The line size comes from the device matrix, since its rows may be padded beyond the picture
  // width.
  made.frame->linesize[0] = static_cast<int>(made.luma.step());
  made.frame->data[1] = made.chroma.data();
  made.frame->linesize[1] = static_cast<int>(made.chroma.step());
  return made;
}

TEST(StitcherProcessTest, CudaFramesAreStitchedOnTheDevice) {
  support::UseCudaDevice();
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  cv::Mat joined;
  cv::hconcat(lenses[0], lenses[1], joined);
  StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 1);
  // The probe results are set by hand before the first frame, so the choice of blender does not
  // depend on what the host would report.
  impl.SetHardwareProbes({true, false, false, false, [] { return false; }});
  impl.SetDynamicStitchType(kVideo);
  impl.SetOptFlowType(kDisFlow);
  StitchResult result;
  // Holds the device planes of every frame until the loop is over, since the samples share only
  // the frame and not the memory it points to.
  std::vector<CudaFrame> keep;
  for (int f = 0; f < 3; ++f) {
    keep.push_back(HandMadeCudaFrame(joined));
    // The hand-made frame lacks the metadata a decoded one would bring, so it is copied from the
    // software frame with the same number.
    auto sample = std::make_shared<tvq::MediaSample>(keep.back().frame);
    *sample->GetMeta() =
        *FrameOf(lenses, false, f, AV_PIX_FMT_NV12)->GetTextureData(0).sample->GetMeta();
    TextureData entry;
    entry.sample = sample;
    ASSERT_TRUE(impl.Process(std::make_shared<FrameTextureData>(std::vector<TextureData>{entry}),
                             TimeOf(f), &result));
  }
  EXPECT_EQ(impl.GetBlenderType(), kBlenderNv12Cuda);
  EXPECT_GE(scene.Score(result), 30.0);
}

TEST(StitcherProcessTest, VulkanFlagChoosesTheVulkanBlenderAndCalmtrackOnLavapipe) {
  support::KeepLayerAndDriverLoaded();
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 8);
  impl.SetDynamicStitchType(kVideo);
  impl.SetOptFlowType(kDisFlow);
  impl.SetStabilizer(std::make_shared<FakeStabilizer>());
  impl.SetDynamicVertex(true);
  // Capturing can start after the setters, because the blender and the calmtrack compute type are
  // chosen and logged during Process.
  support::LogCapture log;
  StitchResult result;
  for (int f = 0; f < 3; ++f) {
    ASSERT_TRUE(impl.Process(FrameOf(lenses, false, f, AV_PIX_FMT_NV12), TimeOf(f), &result));
  }
  EXPECT_TRUE(log.Contains("hwflags: 8,  vulkan: 1")) << log.text();
  EXPECT_TRUE(log.Contains("calmtrack ON, compute type: VULKAN"));
  EXPECT_EQ(impl.GetBlenderType(), kBlenderVulkan);
  EXPECT_GE(scene.Score(result), 30.0);
}

TEST(StitcherProcessTest, ImageModeStitchesRgbAndLumaPictures) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  // The blender column is the expected outcome. The RGBA picture is asked for as video and must
  // still end up with the BGR blender, so the pixel format weighs more than the requested type.
  const struct {
    const char* what;
    int requested;
    int format;
    int blender;
  } cases[] = {
      {"rgba asked for as video", kVideo, AV_PIX_FMT_RGBA, kBlenderBgrCpu},
      {"yuv picture", static_cast<int>(DynamicStitchType::IMAGE), AV_PIX_FMT_YUV420P,
       kBlenderNv12Cpu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
    impl.SetDynamicStitchType(c.requested);
    impl.SetOptFlowType(kDisFlow);
    StitchResult result;
    ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 0, c.format), TimeOf(0), &result));
    EXPECT_EQ(impl.GetBlenderType(), c.blender);
    EXPECT_GE(scene.Score(result), 30.0);
  }
}

// Feeds four frames whose source times step by just under or just over the limit of the flow type.
// For 500 ms the times are 1000, 1499, 2000 and 1499, so the steps are +499, +501 and -501: the
// first is accepted and the other two break the sequence. For 2000 ms the steps are +1999, +2001
// and -2001.
TEST(StitcherProcessTest, SourceTimeJumpsBeyondTheFlowsLimitBreakTheSequence) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  const struct {
    int flowType;
    double limitMs;
  } cases[] = {
      {kDisFlow, 500},
      {static_cast<int>(OpticalFlowType::DYNAMICSTITCH), 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flowType);
    StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
    impl.SetDynamicStitchType(kVideo);
    impl.SetOptFlowType(c.flowType);
    // The first frame, a step just within the limit, one just beyond it, and one back.
    const struct {
      double sourceMs;
      bool broken;
    } frames[] = {
        {1000, false},
        {1000 + c.limitMs - 1, false},
        {1000 + 2 * c.limitMs, true},
        {1000 + c.limitMs - 1, true},
    };
    int number = 0;
    for (const auto& f : frames) {
      SCOPED_TRACE(f.sourceMs);
      // Built with the same arguments for all four frames; only the source time set on the next
      // line differs, so a reported break can come only from that.
      tvq::ClipTime time(0, 0.0);
      time.clipSrcTime = tvq::PwTime::FromMs(f.sourceMs);
      // A new capture for each frame, so that a break reported for one is not counted for the
      // next.
      support::LogCapture log;
      StitchResult result;
      // A break only resets the sequence: the frame itself must still be stitched. The frame
      // numbers keep rising by one even where the source time goes back.
      ASSERT_TRUE(impl.Process(FrameOf(lenses, false, number++, AV_PIX_FMT_NV12), time, &result));
      EXPECT_EQ(log.Contains("frame not continious, reset stitcher, previous frame src time: "),
                f.broken)
          << log.text();
    }
  }
}

}  // namespace
}  // namespace qelrender
