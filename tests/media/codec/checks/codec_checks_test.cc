/*
 * Tests the codec probes and the picture helpers they build on: encoding with x264 settings,
 * making a test picture, checking its coloured rectangles, dumping it to a file and probing a
 * decoder for image-reader frames. The picture tests mostly start from CreateTestFrame, damage or
 * replace one thing, and see whether CheckFrameCorrect or IsRegionUniform notices. Where the
 * reason for a refusal matters, a LogCapture created just before the call tells one refusal from
 * another.
 */
#include "media/codec/checks/codec_checks.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <climits>
#include <filesystem>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "media/codec/encode/encoder_settings.h"
#include "media/ffmpeg/frame_util.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace tvq::codecutils {
namespace {

// Each value must have the exact type its reader expects, because the settings are looked up by
// integer key and cast at run time; width and height are ints.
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
    // Packs both sides into one number for the failure message: 640 by -2 shows as 6399998.
    SCOPED_TRACE(size.width * 10000 + size.height);
    const support::LogCapture log;
    EXPECT_FALSE(IsEncoderSupportResolution(X264Settings(size.width, size.height)));
    EXPECT_TRUE(log.Contains("width or height not set"));
    // The size has to be turned down before any attempt to open the encoder.
    EXPECT_FALSE(log.Contains("open encoder"));
  }
  CheckSettings wrong = X264Settings(640, 480);
  // A double holding a whole number is still the wrong type: the cast throws instead of converting
  // 640.0 to 640.
  wrong[static_cast<int>(InputSettingKey::kVideoWidth)] = 640.0;
  EXPECT_THROW(IsEncoderSupportResolution(wrong), std::bad_cast);
}

TEST(CodecChecks, OneFrameEncodesWithoutAskingForTheExtradata) {
  const PacketPtr packet = EncodeOneFrame(X264Settings(64, 48), CreateTestFrame(64, 48), nullptr);
  ASSERT_NE(packet, nullptr);
  // Nothing precedes this frame, so its packet has to be decodable alone.
  EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
}

TEST(CodecChecks, TheTestPictureAndItsCheck) {
  EXPECT_EQ(CreateTestFrame(0, 48), nullptr);
  EXPECT_EQ(CreateTestFrame(64, -48), nullptr);
  const FramePtr frame = CreateTestFrame(64, 48);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->data[0][0], 29);
  EXPECT_EQ(frame->data[0][63], 225);
  EXPECT_EQ(frame->data[1][0], 255);
  // Row 23, column 31 is the last sample of the 32 x 24 chroma plane.
  EXPECT_EQ(frame->data[2][frame->linesize[2] * 23 + 31], 148);
  EXPECT_EQ(frame->color_range, AVCOL_RANGE_JPEG);
  EXPECT_TRUE(CheckFrameCorrect(frame, 64, 48));

  // At 64 x 48 the rectangles are (0,0)-(22,14), (0,34)-(22,38) and (42,34)-(54,38), right and
  // bottom edges outside; in the chroma planes they are halved.
  const struct {
    const char* where;
    // A chroma position covers two luma samples each way: (26,18) stands for luma (52,36), inside
    // the bottom-right rectangle.
    int plane, x, y;  // In the plane's own samples.
    // Added modulo 256, so 29 changed by -100 becomes 185. The tolerance is five: a change of 5
    // passes and 6 fails.
    int change;
    bool passes;
  } cases[] = {
      {"luma inside the top-left rectangle", 0, 7, 5, 6, false},
      {"luma five away from its row's first sample", 0, 7, 5, 5, true},
      {"luma at the top-left rectangle's last sample", 0, 21, 13, -6, false},
      {"luma right of the top-left rectangle", 0, 22, 5, -100, true},
      {"luma below the top-left rectangle", 0, 7, 14, -100, true},
      {"luma in the top-right quadrant", 0, 50, 3, -200, true},
      {"luma inside the bottom-left rectangle", 0, 10, 36, -100, false},
      {"luma inside the bottom-right rectangle", 0, 53, 37, -100, false},
      {"luma below the bottom rectangles", 0, 10, 38, -100, true},
      {"luma between the bottom rectangles", 0, 32, 36, -100, true},
      {"blue difference in the top-left rectangle", 1, 5, 3, -100, false},
      {"red difference in the top-left rectangle", 2, 10, 6, 100, false},
      {"blue difference in the bottom-left rectangle", 1, 3, 18, 100, false},
      {"red difference in the bottom-right rectangle", 2, 26, 18, -100, false},
      {"blue difference right of the top-left rectangle", 1, 11, 3, -100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    // A fresh picture for every case keeps earlier changes from affecting the result.
    const FramePtr changed = CreateTestFrame(64, 48);
    uint8_t& sample = changed->data[c.plane][changed->linesize[c.plane] * c.y + c.x];
    sample = static_cast<uint8_t>(sample + c.change);
    const support::LogCapture log;
    EXPECT_EQ(CheckFrameCorrect(changed, 64, 48), c.passes);
    EXPECT_EQ(log.Contains("not all pixels equal"), !c.passes);
  }
  // Each row is measured against its own first sample.
  const FramePtr striped = CreateTestFrame(64, 48);
  for (const int plane : {0, 1, 2}) {
    // Overwrites the whole of row 2, 64 luma or 32 chroma samples. That row crosses the top-left
    // rectangle in all three planes, so comparing it with the rows around it would fail.
    std::fill_n(striped->data[plane] + striped->linesize[plane] * 2, 64 >> (plane > 0), 77);
  }
  EXPECT_TRUE(CheckFrameCorrect(striped, 64, 48));
  // Equal top and bottom edges make an empty region, which counts as uniform.
  EXPECT_TRUE(IsRegionUniform(striped, 0, 0, 22, 0));

  const support::LogCapture log;
  EXPECT_FALSE(CheckFrameCorrect(frame, 64, 50));
  EXPECT_TRUE(log.Contains("output frame's resolution not match origin frame's resolution"));
  EXPECT_FALSE(CheckFrameCorrect(nullptr, 64, 48));
}

TEST(CodecChecks, ARegionOutsideThePictureIsNotUniform) {
  const FramePtr frame = CreateTestFrame(64, 48);
  // The last two cases have sides too long for an int: 8 - INT_MIN is 2147483656. A check that
  // subtracts the edges as ints before comparing them with the picture would overflow.
  const struct {
    const char* where;
    int x0, y0, x1, y1;
  } cases[] = {
      {"left of the picture", -8, 0, 8, 8},    {"above the picture", 0, -1 << 20, 8, 8},
      {"right of the picture", 40, 0, 65, 8},  {"below the picture", 0, 0, 8, 1 << 20},
      {"wider than an int", INT_MIN, 0, 8, 8}, {"taller than an int", 0, INT_MIN + 1, 8, INT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_FALSE(IsRegionUniform(frame, c.x0, c.y0, c.x1, c.y1));
  }
  // Right and bottom edges are exclusive, so they may equal the picture's width and height.
  EXPECT_TRUE(IsRegionUniform(frame, 32, 24, 64, 48));
  EXPECT_FALSE(IsRegionUniform(nullptr, 0, 0, 8, 8));
}

// Both read three planes; a frame of another layout has fewer, or other samples in them.
TEST(CodecChecks, OnlyPlanarFramesOfEightBitSamplesAreCheckedOrDumped) {
  const support::TempDir dir;
  // NV12 interleaves its chroma in a second plane, GRAY8 has luma only, and YUV420P10LE has three
  // planes but two bytes per sample.
  for (const AVPixelFormat format : {AV_PIX_FMT_NV12, AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P10LE}) {
    SCOPED_TRACE(av_get_pix_fmt_name(format));
    const FramePtr frame = NewAVFrame(64, 48, format, 32);
    for (const AVBufferRef* buffer : frame->buf) {
      // With every byte equal the content would pass as uniform, so the refusals below must come
      // from the format.
      if (buffer != nullptr) std::fill_n(buffer->data, buffer->size, 128);
    }
    EXPECT_FALSE(IsRegionUniform(frame, 0, 0, 16, 16));
    EXPECT_FALSE(CheckFrameCorrect(frame, 64, 48));
    DumpYuv420pFrame(frame, dir / "dump.yuv");
    EXPECT_FALSE(std::filesystem::exists(dir / "dump.yuv"));
  }
  DumpYuv420pFrame(nullptr, dir / "dump.yuv");
  EXPECT_FALSE(std::filesystem::exists(dir / "dump.yuv"));
  // A frame that says it is planar but has no planes.
  const FramePtr bare = NewAVFrame();
  bare->format = AV_PIX_FMT_YUV420P;
  bare->width = 64;
  bare->height = 48;
  EXPECT_FALSE(IsRegionUniform(bare, 0, 0, 16, 16));
  EXPECT_FALSE(CheckFrameCorrect(bare, 64, 48));
  DumpYuv420pFrame(bare, dir / "dump.yuv");
  EXPECT_FALSE(std::filesystem::exists(dir / "dump.yuv"));
  const uint8_t row[4] = {};
  // Nothing is asserted here; the call only has to return when its last argument is null.
  WritePlaneRows(4, 1, row, 4, nullptr);

  DumpYuv420pFrame(CreateTestFrame(64, 48), dir / "dump.yuv");
  // 3072 luma bytes plus two chroma planes of 768 make 4608, with no row padding written.
  EXPECT_EQ(std::filesystem::file_size(dir / "dump.yuv"), 64u * 48 * 3 / 2);

  // The dump is FFmpeg's packed form of the picture, odd sides with their last chroma samples.
  for (const auto& [width, height] : {std::pair{64, 48}, {7, 5}, {1, 1}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const FramePtr frame = CreateTestFrame(width, height);
    // Alignment 1 leaves no padding, and odd sides round up in chroma: 7 x 5 takes 35 + 12 + 12 =
    // 59 bytes, 1 x 1 takes 3.
    std::string packed(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1), '\0');
    ASSERT_GT(
        av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(packed.data()), packed.size(),
                                frame->data, frame->linesize, AV_PIX_FMT_YUV420P, width, height, 1),
        0);
    // The same path is reused, so the contents match only if each dump replaces the previous one.
    DumpYuv420pFrame(frame, dir / "dump.yuv");
    EXPECT_TRUE(support::ReadFile(dir / "dump.yuv") == packed);
  }
}

TEST(CodecChecks, NoDecoderHereGivesImageReaderFrames) {
  const support::LogCapture log;
  // Format 0 in the expected message is AV_PIX_FMT_YUV420P, an ordinary memory frame, so the probe
  // answers false even though decoding succeeded.
  EXPECT_FALSE(IsMediaCodecSupportMaxImage(4));
  // The built-in picture decodes, in software, to 8-bit 4:2:0.
  EXPECT_TRUE(log.Contains("max image 4 detecting: not output hwframe, output format: 0"));
}

}  // namespace
}  // namespace tvq::codecutils
