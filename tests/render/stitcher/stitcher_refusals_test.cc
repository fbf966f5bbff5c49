// Frames, offsets and set-ups that the stitcher must refuse or survive, and what it shows then.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "fake_stabilizer.h"
#include "media/ffmpeg/frame_util.h"
#include "render/stitcher/dynamic_stitcher.h"
#include "render/stitcher/stitcher_impl.h"
#include "sphere_scene.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using testing::FakeStabilizer;
using testing::FrameOf;
using testing::kSphereOffset;
using testing::SphereScene;
using testing::TimeOf;

constexpr int kMapWidth = 256;
constexpr int kMapHeight = 128;
constexpr double kBlendAngle = 0.10472;
constexpr int kVideo = static_cast<int>(DynamicStitchType::VIDEO);
constexpr int kTemplate = static_cast<int>(DynamicStitchType::TEMPLATE);

std::shared_ptr<FrameTextureData> TenBitFrame(int frameNumber) {
  auto frame = FrameOf({cv::Mat(32, 32, CV_8UC1, cv::Scalar(9)), cv::Mat(32, 32, CV_8UC1)}, false,
                       frameNumber, AV_PIX_FMT_YUV420P);
  tvq::FramePtr tenBit = tvq::NewAVFrame(64, 32, AV_PIX_FMT_YUV420P10LE, 32);
  auto sample = std::make_shared<tvq::MediaSample>(tenBit);
  *sample->GetMeta() = *frame->GetTextureData(0).sample->GetMeta();
  TextureData entry;
  entry.sample = sample;
  return std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
}

std::vector<cv::Mat> Resized(const std::vector<cv::Mat>& lenses, int size) {
  std::vector<cv::Mat> out(lenses.size());
  for (size_t i = 0; i < lenses.size(); ++i) cv::resize(lenses[i], out[i], cv::Size(size, size));
  return out;
}

TEST(StitcherRefusalsTest, OffsetWithoutLensesLeavesTheStitcherUnbuilt) {
  const std::vector<cv::Mat> lenses(2, cv::Mat(32, 32, CV_8UC1, cv::Scalar(100)));
  for (const int type : {kTemplate, kVideo}) {
    SCOPED_TRACE(type);
    StitcherImpl impl("no lenses here", 64, 32, kBlendAngle, 0);
    impl.SetDynamicStitchType(type);
    support::LogCapture log;
    StitchResult result;
    EXPECT_FALSE(impl.Process(FrameOf(lenses, false, 0, AV_PIX_FMT_NV12), TimeOf(0), &result));
    impl.InitFromFrame(FrameOf(lenses, false, 1, AV_PIX_FMT_NV12));
    EXPECT_TRUE(log.Contains("cannot be stitched, stitcher not built")) << log.text();
    EXPECT_EQ(result.uvLookupMap, nullptr);
    EXPECT_FALSE(impl.GetStaticDewarpCalmtrackMap(&result));
    EXPECT_EQ(impl.GetColorAdjustMap(64, 32), nullptr);
    EXPECT_EQ(impl.GetFisheyeAlphaMap(64, 32, 0.5f), nullptr);
  }
}

TEST(StitcherRefusalsTest, FramesNoBlenderTakesGiveNoMaps) {
  DynamicStitcher stitcher(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
  stitcher.SetDynamicStitchType(kVideo);
  support::LogCapture log;
  StitchResult result;
  EXPECT_FALSE(stitcher.Process(TenBitFrame(0), TimeOf(0), &result));
  EXPECT_TRUE(log.Contains("hwframe have software format not support: yuv420p10le")) << log.text();
  stitcher.InitFromFrame(TenBitFrame(1));
  EXPECT_FALSE(stitcher.IsInited());
  // The render object asks after InitFromFrame whatever it gave; no blender means no map.
  EXPECT_EQ(stitcher.GetColorAdjustMap(64, 32), nullptr);
  EXPECT_EQ(stitcher.GetFisheyeAlphaMap(64, 32, 0.5f), nullptr);
}

TEST(StitcherRefusalsTest, RefusedNewFormatDropsTheBlenderAndItsMaps) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
  impl.SetDynamicStitchType(kVideo);
  StitchResult result;
  ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 0, AV_PIX_FMT_NV12), TimeOf(0), &result));
  const auto alpha = impl.GetFisheyeAlphaMap(96, 48, 0.25f);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->GetWidth(), 192u);
  EXPECT_EQ(alpha->GetHeight(), 48u);
  EXPECT_EQ(alpha->GetFormat(), ColorFormat::FLOAT1);
  EXPECT_EQ(alpha->GetUsage(), kFisheyeAlphaMap);
  EXPECT_EQ(impl.GetFisheyeAlphaMap(96, 48, 0.25f + 1e-7f), alpha);

  support::LogCapture log;
  EXPECT_FALSE(impl.Process(TenBitFrame(1), TimeOf(1), &result));
  EXPECT_TRUE(log.Contains("re-init blender"));
  EXPECT_FALSE(impl.HasBlender());
  EXPECT_EQ(impl.GetFisheyeAlphaMap(96, 48, 0.5f), nullptr);
  EXPECT_EQ(impl.GetColorAdjustMap(96, 48), nullptr);
}

TEST(StitcherRefusalsTest, NewFrameSizeOrLensArrangementRebuildsTheBlender) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
  impl.SetDynamicStitchType(kVideo);
  StitchResult result;
  ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 0, AV_PIX_FMT_NV12), TimeOf(0), &result));
  {
    support::LogCapture log;
    ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 1, AV_PIX_FMT_NV12), TimeOf(1), &result));
    EXPECT_FALSE(log.Contains("blender type: ")) << "frames like the last keep their blender";
  }
  const struct {
    const char* what;
    std::vector<cv::Mat> lenses;
    bool twoTextures;
  } changes[] = {
      {"smaller frames", Resized(lenses, 400), false},
      {"one texture per lens", Resized(lenses, 400), true},
  };
  int frame = 2;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    support::LogCapture log;
    ASSERT_TRUE(impl.Process(FrameOf(c.lenses, c.twoTextures, frame, AV_PIX_FMT_NV12),
                             TimeOf(frame), &result));
    ++frame;
    EXPECT_TRUE(log.Contains("re-init blender"));
    EXPECT_TRUE(log.Contains("blender type: NV12_CPU"));
    EXPECT_GE(scene.Score(result), 30.0);
  }
}

TEST(StitcherRefusalsTest, FailedCalmtrackSystemGivesWayToTheStaticMap) {
  // The Vulkan calmtrack system cannot hold a map this wide, although the probe allows Vulkan.
  constexpr int kWideMap = 9000;
  constexpr int kLowMap = 4;
  const std::vector<cv::Mat> lenses(2, cv::Mat(64, 64, CV_8UC1, cv::Scalar(100)));
  StitcherImpl impl(kSphereOffset, kWideMap, kLowMap, kBlendAngle, 8);
  impl.SetHardwareProbes({false, false, false, true, [] { return false; }});
  impl.SetDynamicStitchType(kTemplate);
  impl.SetStabilizer(std::make_shared<FakeStabilizer>());
  impl.SetDynamicVertex(true);
  StitchResult result, staticResult;
  support::LogCapture log;
  ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 0, AV_PIX_FMT_YUV420P), TimeOf(0), &result));
  EXPECT_TRUE(log.Contains("calmtrack init failed")) << log.text();
  EXPECT_FALSE(impl.HasCalmtrackSystem());
  EXPECT_FALSE(result.calmtrackQuat.has_value());
  ASSERT_TRUE(impl.GetStaticDewarpCalmtrackMap(&staticResult));
  ASSERT_EQ(result.uvLookupMap->Size(), staticResult.uvLookupMap->Size());
  EXPECT_EQ(std::memcmp(result.uvLookupMap->Data(), staticResult.uvLookupMap->Data(),
                        result.uvLookupMap->Size()),
            0);
  // Not tried again for frames of the same size.
  support::LogCapture again;
  ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 1, AV_PIX_FMT_YUV420P), TimeOf(1), &result));
  EXPECT_FALSE(again.Contains("calmtrack ON"));
}

}  // namespace
}  // namespace qelrender

namespace qelrender {
namespace {

TEST(StitcherRefusalsTest, BlenderCountsAsBuiltOnlyWhenEveryStepSucceeded) {
  // Lens pictures too small to model: the blender takes the offset, but the dewarp map it is
  // handed stays empty, and its dynamic stitcher cannot start.
  std::string offset = kSphereOffset;
  for (size_t at; (at = offset.find("_960_480_")) != std::string::npos;) {
    offset.replace(at, 9, "_2_1_");
  }
  const std::vector<cv::Mat> lenses(2, cv::Mat(32, 32, CV_8UC1, cv::Scalar(100)));
  StitcherImpl impl(offset, kMapWidth, kMapHeight, kBlendAngle, 0);
  impl.SetDynamicStitchType(kVideo);
  StitchResult result;
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    support::LogCapture log;
    EXPECT_FALSE(impl.Process(FrameOf(lenses, false, f, AV_PIX_FMT_YUV420P), TimeOf(f), &result));
    EXPECT_TRUE(log.Contains("blender init DynamicStitcher fail, reason:"));
    EXPECT_FALSE(impl.IsInited());
    EXPECT_EQ(impl.GetFisheyeAlphaMap(64, 32, 0.5f), nullptr);
  }
}

TEST(StitcherRefusalsTest, AsyncAskedForAfterTheFirstFrameStaysSynchronous) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
  impl.SetDynamicStitchType(kVideo);
  StitchResult result;
  ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 0, AV_PIX_FMT_NV12), TimeOf(0), &result));
  impl.SetAsync(true);
  ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 1, AV_PIX_FMT_NV12), TimeOf(1), &result));
  EXPECT_EQ(impl.GetSentFrameCount(), 0);
  EXPECT_GE(scene.Score(result), 30.0);
}

}  // namespace
}  // namespace qelrender
