#include "media/codec/checks/codec_checks.h"

#include <gmock/gmock.h>

#include "media/codec/encode/encoder_settings.h"
#include "support/log_capture.h"

namespace tvq::codecutils {
namespace {

CheckSettings X264Settings(int width, int height) {
  const auto key = [](InputSettingKey k) { return static_cast<int>(k); };
  return {{key(InputSettingKey::kCodecID), AV_CODEC_ID_H264},
          {key(InputSettingKey::kEnableVideoHwaccel), false},
          {key(InputSettingKey::kTimebase), AVRational{1, 30}},
          {key(InputSettingKey::kVideoFramerate), AVRational{30, 1}},
          {key(InputSettingKey::kVideoPixelFormat), AV_PIX_FMT_YUV420P},
          {key(InputSettingKey::kVideoWidth), width},
          {key(InputSettingKey::kVideoHeight), height}};
}

TEST(CodecChecks, AnEncoderPassesAtSizesItTakes) {
  EXPECT_TRUE(IsEncoderSupportResolution(X264Settings(640, 480)));
  EXPECT_TRUE(IsEncoderSupportResolution(X264Settings(64, 48)));
  const struct { int width, height; } refused[] = {{0, 480}, {640, 0}, {-640, 480}, {640, -2}};
  for (const auto& size : refused) {
    SCOPED_TRACE(size.width * 10000 + size.height);
    const support::LogCapture log;
    EXPECT_FALSE(IsEncoderSupportResolution(X264Settings(size.width, size.height)));
    EXPECT_TRUE(log.Contains("width or height not set"));
    EXPECT_FALSE(log.Contains("open encoder"));
  }
  CheckSettings wrong = X264Settings(640, 480);
  wrong[static_cast<int>(InputSettingKey::kVideoWidth)] = 640.0;
  EXPECT_THROW(IsEncoderSupportResolution(wrong), std::bad_cast);
}

TEST(CodecChecks, TheTestPictureAndItsCheck) {
  EXPECT_EQ(CreateTestFrame(0, 48), nullptr);
  EXPECT_EQ(CreateTestFrame(64, -48), nullptr);
  const FramePtr frame = CreateTestFrame(64, 48);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->data[0][0], 29);
  EXPECT_EQ(frame->data[0][63], 225);
  EXPECT_EQ(frame->data[1][0], 255);
  EXPECT_EQ(frame->data[2][frame->linesize[2] * 23 + 31], 148);
  EXPECT_EQ(frame->color_range, AVCOL_RANGE_JPEG);
  EXPECT_TRUE(CheckFrameCorrect(frame, 64, 48));

  // The top-right quadrant is not looked at.
  frame->data[0][frame->linesize[0] * 3 + 50] = 0;
  EXPECT_TRUE(CheckFrameCorrect(frame, 64, 48));
  // Six away from the first sample of its row, inside the top-left rectangle (0,0)-(22,14).
  frame->data[0][frame->linesize[0] * 5 + 7] = 29 + 6;
  const support::LogCapture log;
  EXPECT_FALSE(CheckFrameCorrect(frame, 64, 48));
  EXPECT_TRUE(log.Contains("not all pixels equal"));
  frame->data[0][frame->linesize[0] * 5 + 7] = 29 + 5;
  EXPECT_TRUE(CheckFrameCorrect(frame, 64, 48));
  EXPECT_FALSE(CheckFrameCorrect(frame, 64, 50));
  EXPECT_TRUE(log.Contains("output frame's resolution not match origin frame's resolution"));
  EXPECT_FALSE(CheckFrameCorrect(nullptr, 64, 48));
}

TEST(CodecChecks, NoDecoderHereGivesImageReaderFrames) {
  const support::LogCapture log;
  EXPECT_FALSE(IsMediaCodecSupportMaxImage(4));
  // The built-in picture decodes, in software, to 8-bit 4:2:0.
  EXPECT_TRUE(log.Contains("max image 4 detecting: not output hwframe, output format: 0"));
}

}  // namespace
}  // namespace tvq::codecutils
