#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "media/ffmpeg/frame_util.h"
#include "media/playlist/sample/media_sample.h"
#include "render/stitcher/stitcher_impl.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace qelrender {
namespace {

using Config = StitcherImpl::BlenderConfig;

std::shared_ptr<tvq::MediaSample> Sample(int format, int stageFormat = -1) {
  tvq::FramePtr frame = tvq::NewAVFrame();
  frame->format = format;
  auto sample = std::make_shared<tvq::MediaSample>(frame);
  if (stageFormat >= 0) {
    tvq::FramePtr stage = tvq::NewAVFrame();
    stage->format = stageFormat;
    sample->SetStageFrame(stage);
  }
  return sample;
}

struct Case {
  const char* what;
  int requested;
  std::vector<std::pair<int, int>> samples;  // frame format, stage format or -1
  bool cuda, vulkan, glShare;
  Config want;
  const char* log;  // expected line, or null
};

TEST(BlenderConfigTest, ChoosesByFramesRequestAndProbes) {
  constexpr int kNv12 = AV_PIX_FMT_NV12, kCuda = AV_PIX_FMT_CUDA, kRgba = AV_PIX_FMT_RGBA;
  constexpr int kYuv = AV_PIX_FMT_YUV420P;
  const Case cases[] = {
      {"template", 3, {{kNv12, -1}}, true, true, true, {3, 4, false}, nullptr},
      {"image", 1, {{kNv12, -1}}, false, false, false, {1, 4, false}, nullptr},
      {"image rgb", 1, {{kRgba, -1}}, false, false, false, {1, 0, false}, nullptr},
      {"video rgb",
       2,
       {{kRgba, -1}},
       false,
       false,
       false,
       {1, 0, false},
       "use image dynamic stitch mode instead of video because frame is rgb format"},
      {"two rgb",
       2,
       {{kRgba, -1}, {kRgba, -1}},
       false,
       false,
       false,
       {3, 4, false},
       "either image nor video dynamic stitch mode not support"},
      {"two image frames become video",
       1,
       {{kNv12, -1}, {kNv12, -1}},
       false,
       false,
       false,
       {2, 4, false},
       nullptr},
      {"mixed formats",
       2,
       {{kNv12, -1}, {kYuv, -1}},
       false,
       false,
       false,
       {3, 4, false},
       "frame in video sample group have different format!"},
      {"cuda", 2, {{kCuda, -1}}, true, true, true, {2, 5, false}, nullptr},
      {"cuda from the stage frame", 2, {{kNv12, kCuda}}, true, false, false, {2, 5, true}, nullptr},
      {"cuda without a device", 2, {{kCuda, -1}}, false, false, false, {2, 4, false}, nullptr},
      {"vulkan", 2, {{kNv12, -1}}, false, true, true, {2, 18, false}, nullptr},
      {"vulkan stage shared", 2, {{kNv12, kNv12}}, false, true, true, {2, 18, true}, nullptr},
      {"vulkan stage unshared", 2, {{kNv12, kNv12}}, false, true, false, {2, 18, false}, nullptr},
      {"stage frames missing on one",
       2,
       {{kNv12, kCuda}, {kNv12, -1}},
       true,
       false,
       false,
       {2, 4, false},
       "orignal sample group have: 2 frames, but stage frames only have: 1"},
      {"stage formats differ",
       2,
       {{kNv12, kCuda}, {kNv12, kNv12}},
       true,
       false,
       false,
       {2, 4, false},
       "stage frame in video sample group have different format!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StitcherImpl impl(support::kPairOffsetV1, 64, 32, 0.1, 9);
    impl.SetDynamicStitchType(c.requested);
    const bool share = c.glShare;
    impl.SetHardwareProbes({c.cuda, false, c.vulkan, false, [share] { return share; }});
    auto input = std::make_shared<StitcherImpl::StitchInput>();
    for (const auto& [format, stage] : c.samples)
      input->mediaSamples.push_back(Sample(format, stage));
    support::LogCapture log;
    const Config got = impl.ChooseBlenderConfig(input);
    EXPECT_EQ(got.stitchType, c.want.stitchType);
    EXPECT_EQ(got.blenderType, c.want.blenderType);
    EXPECT_EQ(got.useStageFrame, c.want.useStageFrame);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Contains(c.log)) << log.text();
    }
  }
}

TEST(BlenderConfigTest, CommonSetUpTakesTheProbesAndSettlesTheMode) {
  const struct {
    const char* what;
    int requested;
    bool async;
    bool calmtrackVulkan;
    const char* mode;
    const char* flags;
  } cases[] = {
      {"template drops async", 3, true, false, "use sync stitch for template stitch type",
       "hwflags: 9,  vulkan: 0"},
      {"video keeps async", 2, true, true, "use async stitch mode", "hwflags: 9,  vulkan: 1"},
      {"video sync", 2, false, false, "use sync stitch mode", "hwflags: 9,  vulkan: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StitcherImpl impl(support::kPairOffsetV1, 64, 32, 0.1, 9);
    impl.SetDynamicStitchType(c.requested);
    impl.SetAsync(c.async);
    impl.SetHardwareProbes({false, false, false, c.calmtrackVulkan, [] { return false; }});
    support::LogCapture log;
    ASSERT_TRUE(impl.InitCommon(false, 128, 32));
    EXPECT_TRUE(log.Contains(c.mode)) << log.text();
    EXPECT_TRUE(log.Contains(c.flags)) << log.text();
    EXPECT_EQ(impl.GetAsync(), c.async && c.requested != 3);
    EXPECT_EQ(impl.GetStaticCalmtrackMap().size(), cv::Size(64, 64));
    // Once only.
    support::LogCapture again;
    ASSERT_TRUE(impl.InitCommon(false, 128, 32));
    EXPECT_FALSE(again.Contains("hwflags"));
  }
  StitcherImpl single(support::kSingleOffsetV1, 64, 32, 0.1, 0);
  EXPECT_TRUE(single.SureInitBlender(std::make_shared<StitcherImpl::StitchInput>()));
  EXPECT_FALSE(single.HasBlender());
}

TEST(BlenderConfigTest, MissingFramesAndOneLens) {
  StitcherImpl impl(support::kPairOffsetV1, 64, 32, 0.1, 0);
  impl.SetDynamicStitchType(2);
  auto input = std::make_shared<StitcherImpl::StitchInput>();
  input->mediaSamples.push_back(std::make_shared<tvq::MediaSample>(tvq::FramePtr()));
  support::LogCapture log;
  const Config got = impl.ChooseBlenderConfig(input);
  EXPECT_EQ(got.stitchType, 3);
  EXPECT_TRUE(log.Contains("original frame is null!"));
  StitcherImpl single(support::kSingleOffsetV1, 64, 32, 0.1, 0);
  EXPECT_DEATH(single.ChooseBlenderConfig(input), "lensCount_ > 1");
}

}  // namespace
}  // namespace qelrender
