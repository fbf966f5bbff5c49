/*
 * Checks the creation, compaction, classification and pooling of video and audio frames, using
 * buffers in host memory and hand-made hardware contexts, so no GPU is needed. Most tests walk a
 * table whose rows pair an input with its expected result, including inputs that must be refused.
 * Two kinds of refusal occur: the NewAVFrame family returns a frame without data, whereas the pool
 * returns no frame at all, so callers have to test for different things.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <climits>

#include "media/ffmpeg/frame_pool.h"
#include "media/ffmpeg/frame_util.h"
#include "support/files.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace tvq {
namespace {

TEST(Frames, CompactCopiesOnlyPaddedPlanarFrames) {
  const struct {
    int width;
    AVPixelFormat format;
    bool copied;
    int chroma_row;
    // At this alignment, a width of 100 gives luma rows of 128 bytes and chroma rows of 64, of
    // which 50 are used. A width of 128 needs no padding, so the frame is returned as it is. NV12
    // also stays as it is, though padded.
    int align = 32;
  } cases[] = {
      {128, AV_PIX_FMT_YUV420P, false, 64},   {100, AV_PIX_FMT_YUV420P, true, 50},
      {127, AV_PIX_FMT_YUVJ422P, true, 64},   {128, AV_PIX_FMT_YUV444P, false, 128},
      {100, AV_PIX_FMT_YUV444P, true, 100},   {100, AV_PIX_FMT_NV12, false, 128},
      {127, AV_PIX_FMT_YUV420P, true, 64, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " wide, format " << c.format);
    const FramePtr frame = NewAVFrame(c.width, 8, c.format, c.align);
    // Random content keeps the comparison of rows from succeeding on memory that merely happens to
    // be uniform.
    std::ranges::copy(support::RandomBytes(frame->buf[0]->size), frame->buf[0]->data);
    frame->pts = 42;
    const FramePtr compact = CompactAVFrame(frame);
    EXPECT_EQ(compact != frame, c.copied);
    EXPECT_EQ(compact->linesize[1], c.chroma_row);
    EXPECT_EQ(compact->pts, 42);
    // The last of the eight rows is compared, each side with its own stride, because a wrong
    // stride shows most clearly there.
    const uint8_t* last_row = frame->data[0] + 7 * frame->linesize[0];
    EXPECT_TRUE(
        std::equal(last_row, last_row + c.width, compact->data[0] + 7 * compact->linesize[0]));
  }
}

TEST(Frames, HardwareFormatsAreToldApart) {
  const struct {
    AVPixelFormat format;
    bool hardware;
    bool host_readable;
    int sw_format;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, false, true, AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_CUDA, true, true, AV_PIX_FMT_NV12},
      {AV_PIX_FMT_D3D11, true, true, AV_PIX_FMT_NONE},
      {AV_PIX_FMT_QSV, true, false, AV_PIX_FMT_NONE},
      {AV_PIX_FMT_NONE, false, true, AV_PIX_FMT_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const FramePtr frame = NewAVFrame();
    frame->format = c.format;
    // A zeroed buffer of the right size stands for a hardware context, without any device. It is
    // attached to every format and names NV12, but the table shows it being consulted for CUDA
    // alone; a software frame reports its own format.
    frame->hw_frames_ctx = av_buffer_allocz(sizeof(AVHWFramesContext));
    reinterpret_cast<AVHWFramesContext*>(frame->hw_frames_ctx->data)->sw_format = AV_PIX_FMT_NV12;
    EXPECT_EQ(IsHwAVFrame(frame), c.hardware);
    EXPECT_EQ(IsHostReadableAVFrame(frame.get()), c.host_readable);
    int format = AV_PIX_FMT_NONE;
    int range = 0;
    EXPECT_EQ(GetAVFrameSwFormat(frame.get(), &format, &range), c.sw_format != AV_PIX_FMT_NONE);
    EXPECT_EQ(format, c.sw_format);
  }
}

TEST(Frames, NoFrameIsRefused) {
  EXPECT_EQ(CompactAVFrame(nullptr), nullptr);
  EXPECT_FALSE(IsHostReadableAVFrame(nullptr));
  // The outputs start with values that differ from the defaults, so the checks below show that a
  // refusal does not touch them.
  int format = AV_PIX_FMT_NV12;
  int range = AVCOL_RANGE_JPEG;
  EXPECT_FALSE(GetAVFrameSwFormat(nullptr, &format, &range));
  EXPECT_EQ(format, AV_PIX_FMT_NV12);
  EXPECT_EQ(range, AVCOL_RANGE_JPEG);
}

TEST(Frames, RowSizesAreFFmpegsOrAnError) {
  // Chroma widths round up: 101 pixels give 51 bytes. NV12 interleaves 50 pairs into 100 bytes.
  // Plane 3 is a valid index that YUV420P leaves unused, so its size is 0, while 4 lies past
  // FFmpeg's four planes and is an error.
  const struct {
    int format, plane, width, size;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, 0, 101, 101},
      {AV_PIX_FMT_YUV420P, 2, 101, 51},
      {AV_PIX_FMT_NV12, 1, 100, 100},
      {AV_PIX_FMT_YUV420P, 3, 100, 0},
      {AV_PIX_FMT_YUV420P, 4, 100, AVERROR(EINVAL)},
      {AV_PIX_FMT_YUV420P, -1, 100, AVERROR(EINVAL)},
      {AV_PIX_FMT_YUV420P, 1 << 30, 100, AVERROR(EINVAL)},
      {AV_PIX_FMT_YUV420P, 0, -2, AVERROR(EINVAL)},
      {AV_PIX_FMT_CUDA, 0, 100, AVERROR(EINVAL)},
      {AV_PIX_FMT_NB, 0, 100, AVERROR(EINVAL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << ", plane " << c.plane << ", width " << c.width);
    EXPECT_EQ(GetPlaneLineSize(c.format, c.plane, c.width), c.size);
  }
}

TEST(Frames, AFrameThatGetsNoBuffersHasNoData) {
  const struct {
    const char* why;
    int width, height, format;
  } cases[] = {
      {"no size", 0, 0, AV_PIX_FMT_YUV420P},
      {"a negative width", -4, 8, AV_PIX_FMT_YUV420P},
      {"no format", 16, 16, AV_PIX_FMT_NONE},
      {"a format FFmpeg does not know", 16, 16, AV_PIX_FMT_NB},
      {"too many pixels", 1 << 20, 1 << 20, AV_PIX_FMT_YUV420P},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const FramePtr frame = NewAVFrame(c.width, c.height, c.format, 32);
    // The frame itself exists even when its buffers could not be made, so a null check alone does
    // not reveal the failure; data[0] does.
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->data[0], nullptr);
  }
  const FramePtr hardware = NewHwAVFrame(nullptr);
  ASSERT_NE(hardware, nullptr);
  EXPECT_EQ(hardware->data[0], nullptr);
}

TEST(Frames, AudioFrameIsSilentInEveryPlane) {
  // Ten planes are more than `data` has room for; unsigned samples rest at their middle.
  const FramePtr frame = NewAudioAVFrame(0x3FF, 48000, 100, AV_SAMPLE_FMT_U8P);
  ASSERT_TRUE(IsValidAudioAVFrame(frame));
  EXPECT_FALSE(IsValidVideoAVFrame(frame));
  for (int plane = 0; plane < 10; ++plane) {
    // An 8-bit sample takes one byte, so a plane has 100. Planes 8 and 9 can be reached through
    // extended_data only.
    EXPECT_EQ(std::count(frame->extended_data[plane], frame->extended_data[plane] + 100, 128), 100);
  }
  EXPECT_EQ(NewAudioAVFrame(0, 48000, 100, AV_SAMPLE_FMT_FLTP)->data[0], nullptr);
}

TEST(FramePool, FramesAreAlignedAndOutliveThePool) {
  // The pool is a temporary and is gone after this statement, while the frame goes on using its
  // buffers.
  const FramePtr frame = FramePool(100, 51, AV_PIX_FMT_YUV420P).Get();
  for (int plane = 0; plane < 3; ++plane) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(frame->data[plane]) % 32, 0u);
    EXPECT_EQ(frame->linesize[plane] % 32, 0);
  }
  // Writes to the rows of all three planes, which needs buffers that are still alive and large
  // enough for the odd height.
  EXPECT_EQ(av_frame_copy(frame.get(), NewAVFrame(100, 51, AV_PIX_FMT_YUV420P, 1).get()), 0);
  EXPECT_EQ(FramePool(-1, 51, AV_PIX_FMT_YUV420P).Get(), nullptr);
  EXPECT_EQ(FramePool(100, 51, AV_PIX_FMT_NONE).Get(), nullptr);
  for (const int format : {1000, -7, int{AV_PIX_FMT_NB}}) {
    EXPECT_EQ(FramePool(100, 51, format).Get(), nullptr) << format;
  }
  // 64 is refused although it is a power of two, whereas an alignment of 1 is accepted below.
  for (const int align : {0, -1, 3, 64, INT_MIN}) {
    EXPECT_EQ(FramePool(100, 51, AV_PIX_FMT_YUV420P, align).Get(), nullptr) << align;
  }
  const FramePtr unaligned = FramePool(101, 51, AV_PIX_FMT_YUV420P, 1).Get();
  ASSERT_NE(unaligned, nullptr);
  EXPECT_GE(unaligned->linesize[0], 101);
}

}  // namespace
}  // namespace tvq
