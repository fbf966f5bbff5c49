/*
 * Drives two encoders, Encoder on top of libavcodec and ProresEncoder, through the same
 * send-and-receive calls, and checks the result by letting ffmpeg decode it. NewContext and
 * FrameOf or NoiseFrame make the input, Drain moves finished packets into a list, and MuxAndDecode
 * turns that list back into raw pictures to compare with the source. Open comes before frames, a
 * full encoder has to be drained before it takes more, and SendEOF is followed by a last Drain.
 * Encoder, frame helpers and muxer work from one context, so a change made to it reaches them all.
 */
#include "media/toolbox/encode/encoder.h"

#include <gmock/gmock.h>

#include <cmath>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "media/ffmpeg/frame_util.h"
#include "media/ffmpeg/packet_util.h"
#include "media/ffmpeg/stream_util.h"
#include "media/toolbox/codec_util.h"
#include "media/toolbox/encode/prores_encoder.h"
#include "media/toolbox/mux/muxer.h"
#include "support/log_capture.h"
#include "support/recording.h"

namespace tvq {
namespace {

using testing::ElementsAre;

// The time base makes a frame at 25 a second last a whole number of ticks: 12800 / 25 = 512.
// Timestamps and durations in the tests below build on that 512. Tests that need another format or
// rate overwrite it in the returned context.
CodecContextPtr NewContext(const char* encoder, int width, int height) {
  const CodecContextPtr context = NewAVEncodeContextFromName(encoder);
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->framerate = {25, 1};
  context->time_base = {1, 12800};
  return context;
}

// The frame at `index` of a run of packed pictures.
FramePtr FrameOf(const AVCodecContext& context, const std::string& raw, int index) {
  const FramePtr frame = NewAVFrame(context.width, context.height, context.pix_fmt, 32);
  // With an alignment of 1 the pictures lie back to back without row padding, as in ffmpeg's
  // rawvideo output. In YUV420P a 322 × 242 picture takes 77924 + 2 × 161 × 121 = 116886 bytes, so
  // index 2 starts at byte 233772.
  const size_t size = av_image_get_buffer_size(context.pix_fmt, frame->width, frame->height, 1);
  uint8_t* planes[4];
  int pitches[4];
  // The planes are mere views into `raw`. The copy below moves the rows to the frame's own aligned
  // pitch, after which the frame no longer depends on the string. at() throws if the picture would
  // start at or past the end.
  av_image_fill_arrays(planes, pitches, reinterpret_cast<const uint8_t*>(&raw.at(index * size)),
                       context.pix_fmt, frame->width, frame->height, 1);
  av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(planes), pitches,
                context.pix_fmt, frame->width, frame->height);
  return frame;
}

// Four bytes a pixel are enough for the layouts used here, even for a 1 × 1 UYVY422 picture, which
// still stores a whole pair of pixels in 4 bytes. What is left over goes unread.
FramePtr NoiseFrame(const AVCodecContext& context) {
  return FrameOf(context, support::RandomBytes(4 * context.width * context.height), 0);
}

// Appends what the encoder has, and returns why it stopped.
int Drain(AbstractEncoder& encoder, std::vector<PacketPtr>& packets) {
  // Starts with a real packet, so that the null check below proves that a failed receive clears
  // the pointer and does not just leave it alone.
  PacketPtr packet = NewPacket();
  int ret = 0;
  while ((ret = encoder.ReceivePacket(packet)) == 0) packets.push_back(packet);
  EXPECT_EQ(packet, nullptr);
  return ret;
}

// What ffmpeg decodes from a movie of the packets.
std::string MuxAndDecode(const std::string& path, const AVCodecContext& context,
                         const std::vector<PacketPtr>& packets, const std::string& pixel_format) {
  Muxer muxer(NewOutputAVFormatContext("mov", path));
  // The parameters come from the encoder's context, so call this after the encoder's Open. The
  // stream has to be described before the muxer's own Open, and Close must come before ffmpeg
  // reads the file.
  avcodec_parameters_from_context(muxer.AddStream()->codecpar, &context);
  muxer.GetStream(0)->time_base = context.time_base;
  muxer.set_apple_spec();
  EXPECT_EQ(muxer.Open(), 0);
  for (const PacketPtr& packet : packets) {
    EXPECT_EQ(muxer.WritePacket(ClonePacket(packet), context.time_base), 0);
  }
  EXPECT_EQ(muxer.Close(), 0);
  return support::RunFfmpeg("-i " + path + " -pix_fmt " + pixel_format + " -f rawvideo -");
}

// Both dimensions are 2 more than a multiple of 16 (322 = 20 × 16 + 2, 242 = 15 × 16 + 2), so
// blocks at the right and bottom edges are only partly filled and the cropping is tested too.
std::string TestPattern(int frames, const std::string& pixel_format) {
  return support::RunFfmpeg("-f lavfi -i testsrc2=size=322x242 -frames:v " +
                            std::to_string(frames) + " -pix_fmt " + pixel_format +
                            " -f rawvideo -");
}

TEST(Encoder, EncodesLosslesslyAndChoosesItsOwnPictureTypes) {
  const support::TempDir dir;
  const support::LogCapture log;
  const CodecContextPtr context = NewContext("libx264", 322, 242);
  // At a quantizer of 0 libx264 is lossless, which is what allows the exact comparison with `raw`
  // at the end.
  av_opt_set(context->priv_data, "qp", "0", 0);
  context->thread_count = 1;
  Encoder encoder(context);
  ASSERT_EQ(encoder.Open(), 0);

  const std::string raw = TestPattern(6, "yuv420p");
  std::vector<PacketPtr> packets;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Drain(encoder, packets), AVERROR(EAGAIN));
    const FramePtr frame = FrameOf(*context, raw, i);
    frame->pts = i * 512;
    frame->pict_type = AV_PICTURE_TYPE_I;
    ASSERT_EQ(encoder.SendFrame(frame), 0);
    EXPECT_EQ(frame->pict_type, AV_PICTURE_TYPE_I);
  }
  // EAGAIN is the ordinary end of a drain and must not be logged as a warning; the end of the
  // stream is.
  EXPECT_FALSE(log.Contains("receive pkt warning:"));
  ASSERT_EQ(encoder.SendEOF(), 0);
  EXPECT_EQ(Drain(encoder, packets), AVERROR_EOF);
  EXPECT_TRUE(log.Contains("receive pkt warning:End of file"));

  // The other packets last until the timestamp of the next one, but the last has no successor. One
  // frame is 512 ticks.
  packets.back()->duration = 512;  // This encoder gives none.
  // Comparing to a plain boolean keeps a mismatch from printing two strings of 6 × 116886 = 701316
  // bytes.
  EXPECT_TRUE(MuxAndDecode(dir / "out.mov", *context, packets, "yuv420p") == raw);
  EXPECT_THAT(support::Probe(dir / "out.mov", "frame=pict_type"),
              ElementsAre("I", "P", "P", "P", "P", "P"));
}

TEST(Encoder, ReportsAFullInputAndAFailedOpen) {
  const support::LogCapture log;
  const CodecContextPtr context = NewContext("mpeg4", 64, 64);
  context->thread_count = 1;
  Encoder encoder(context);
  ASSERT_EQ(encoder.Open(), 0);
  const FramePtr frame = NoiseFrame(*context);
  int ret = 0;
  // Nothing is received here, so the encoder has to fill up. The limit of ten merely ends the loop
  // if it does not; `ret` is then still 0 and the check below fails.
  for (frame->pts = 0; ret == 0 && frame->pts < 10; ++frame->pts) ret = encoder.SendFrame(frame);
  EXPECT_EQ(ret, AVERROR(EAGAIN));
  EXPECT_TRUE(log.Contains("send frame err EAGAIN, you should receive pkt first"));

  // A 0 × 0 picture cannot be opened. The calls made before the failed Open and those after it get
  // the same EINVAL.
  Encoder sizeless(NewContext("mpeg4", 0, 0));
  std::vector<PacketPtr> packets;
  EXPECT_EQ(Drain(sizeless, packets), AVERROR(EINVAL));
  EXPECT_EQ(sizeless.Open(), AVERROR(EINVAL));
  EXPECT_TRUE(log.Contains("avcodec open encoder:mpeg4 failed:Invalid argument"));
  EXPECT_EQ(sizeless.SendFrame(frame), AVERROR(EINVAL));
  EXPECT_EQ(Drain(sizeless, packets), AVERROR(EINVAL));
}

// FFmpeg would read the context's picture past what these frames hold.
TEST(Encoder, RefusesFramesThatDoNotHoldThePictureAndEncodesTheRest) {
  struct Case {
    const char* name;
    AVPixelFormat context_format;
    int width, height;
    AVPixelFormat frame_format;
    // True if the frame has the planes that the context's format reads, each at least as large.
    // Spare rows or columns and a different colour range do not matter.
    bool sound;
  };
  // A 64 × 64 context in 4:2:2 reads 64 chroma rows where a 4:2:0 frame has 32, so that pair is
  // refused; the other way round 32 of 64 are read, which is accepted. RGBA has more than enough
  // bytes in total, but all in one plane.
  const Case cases[] = {
      {"smaller", AV_PIX_FMT_YUV420P, 16, 64, AV_PIX_FMT_YUV420P, false},
      {"shorter", AV_PIX_FMT_YUV420P, 64, 16, AV_PIX_FMT_YUV420P, false},
      {"packed", AV_PIX_FMT_YUV420P, 64, 64, AV_PIX_FMT_RGBA, false},
      {"grey", AV_PIX_FMT_YUVJ420P, 64, 64, AV_PIX_FMT_GRAY8, false},
      {"fewer chroma rows", AV_PIX_FMT_YUVJ422P, 64, 64, AV_PIX_FMT_YUVJ420P, false},
      {"narrower chroma", AV_PIX_FMT_YUVJ444P, 64, 64, AV_PIX_FMT_YUVJ422P, false},
      {"larger", AV_PIX_FMT_YUV420P, 80, 72, AV_PIX_FMT_YUV420P, true},
      {"full range of the same planes", AV_PIX_FMT_YUV420P, 64, 64, AV_PIX_FMT_YUVJ420P, true},
      {"more chroma rows", AV_PIX_FMT_YUVJ420P, 64, 64, AV_PIX_FMT_YUVJ422P, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const bool jpeg = test.context_format != AV_PIX_FMT_YUV420P;
    const CodecContextPtr context = NewContext(jpeg ? "mjpeg" : "mpeg4", 64, 64);
    context->pix_fmt = test.context_format;
    context->thread_count = 1;
    Encoder encoder(context);
    ASSERT_EQ(encoder.Open(), 0);
    const FramePtr frame = NewAVFrame(test.width, test.height, test.frame_format, 32);
    frame->pts = 0;
    EXPECT_EQ(encoder.SendFrame(frame), test.sound ? 0 : AVERROR(EINVAL));
    std::vector<PacketPtr> packets;
    // Whether the frame was taken or refused, the encoder must now ask for more input. The fitting
    // frame that follows shows that a refusal does not disturb it.
    EXPECT_EQ(Drain(encoder, packets), AVERROR(EAGAIN));
    const FramePtr fitting = NoiseFrame(*context);
    fitting->pts = 1;
    ASSERT_EQ(encoder.SendFrame(fitting), 0);
    ASSERT_EQ(encoder.SendEOF(), 0);
    EXPECT_EQ(Drain(encoder, packets), AVERROR_EOF);
    EXPECT_EQ(packets.size(), test.sound ? 2u : 1u);
  }
}

TEST(Encoder, NoContextOrNoFrameIsRefused) {
  Encoder opened(NewContext("mpeg4", 64, 64));
  ASSERT_EQ(opened.Open(), 0);
  // To libavcodec a null frame means flush. Encoder refuses it, so ending the stream takes an
  // explicit SendEOF.
  EXPECT_EQ(opened.SendFrame(nullptr), AVERROR(EINVAL));

  Encoder empty(nullptr);
  std::vector<PacketPtr> packets;
  EXPECT_EQ(empty.Open(), AVERROR(EINVAL));
  EXPECT_EQ(empty.SendFrame(NoiseFrame(*NewContext("mpeg4", 64, 64))), AVERROR(EINVAL));
  EXPECT_EQ(empty.SendEOF(), AVERROR(EINVAL));
  EXPECT_EQ(Drain(empty, packets), AVERROR(EINVAL));
}

// Peak signal-to-noise ratio in decibels over the bytes of `a`. If every byte is off by 1 it is 20
// × log10(255), about 48.1; the 45 asked for below allows a mean squared error of about 2.06.
// Equal strings give infinity, and at() throws if `b` is shorter.
double Psnr(const std::string& a, const std::string& b) {
  double squares = 0;
  // Plain char may be signed, in which case 0xFF would count as -1 and lie 1 away from 0 instead
  // of 255.
  for (size_t i = 0; i < a.size(); ++i) squares += std::pow(uint8_t(a[i]) - uint8_t(b.at(i)), 2);
  return 10 * std::log10(255.0 * 255 * a.size() / squares);
}

TEST(ProresEncoder, QueuesFourFramesThatFfmpegDecodes) {
  const support::TempDir dir;
  const CodecContextPtr context = NewContext("prores", 322, 242);
  ProresEncoder encoder(context);
  ASSERT_EQ(encoder.Open(), 0);
  ASSERT_EQ(encoder.Open(), 0);

  const std::string raw = TestPattern(5, "uyvy422");
  std::vector<PacketPtr> packets;
  // Unlike Encoder, this one accepts a null frame. It takes no place in the queue, since four real
  // frames still fit after it.
  EXPECT_EQ(encoder.SendFrame(nullptr), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(encoder.SendFrame(FrameOf(*context, raw, i)), 0);
  // The fifth frame is turned away and not kept, so it is sent again once the drain has made room.
  EXPECT_EQ(encoder.SendFrame(FrameOf(*context, raw, 4)), AVERROR(EAGAIN));
  EXPECT_EQ(Drain(encoder, packets), AVERROR(EAGAIN));
  EXPECT_EQ(encoder.SendFrame(FrameOf(*context, raw, 4)), 0);
  // Success here is AVERROR_EOF, where Encoder's SendEOF returns 0. The fifth packet still comes
  // out of the drain that follows.
  EXPECT_EQ(encoder.SendEOF(), AVERROR_EOF);
  EXPECT_EQ(Drain(encoder, packets), AVERROR_EOF);

  const std::string out = dir / "out.mov";
  const double psnr = Psnr(raw, MuxAndDecode(out, *context, packets, "uyvy422"));
  EXPECT_GT(psnr, 45);
  EXPECT_THAT(support::Probe(out, "stream=codec_tag_string"), ElementsAre("apcn"));
  // The test sets no timestamps on its frames, so the encoder counts them out itself: the fifth
  // lies at 4 × 512 = 2048.
  EXPECT_THAT(support::Probe(out, "packet=dts"), ElementsAre("0", "512", "1024", "1536", "2048"));
}

TEST(ProresEncoder, FrameHeaderCarriesRateAndColours) {
  // Rate code, primaries, transfer and matrix.
  using Codes = std::array<int, 4>;
  // A colour value of 2 means unspecified. With all three unspecified, 1280 × 720 comes out as 1,
  // 1, 1 but 720 × 576 as 6, 1, 6. Values that are given may be replaced too: transfer 18 becomes
  // 2 and matrix 5 becomes 6. The rate has to match exactly: 2997/100 is close to 30000/1001 but
  // gets code 0, not 4.
  const struct {
    int width, height;
    AVRational rate;
    std::array<int, 3> colors;
    Codes expected;
  } cases[] = {
      {1280, 720, {30000, 1001}, {2, 2, 2}, {4, 1, 1, 1}},
      {720, 576, {25, 1}, {2, 2, 2}, {3, 6, 1, 6}},
      {33, 17, {2997, 100}, {9, 14, 9}, {0, 9, 1, 9}},
      {1, 1, {120, 1}, {5, 18, 5}, {11, 5, 2, 6}},
      {64, 64, {24000, 1001}, {12, 2, 7}, {1, 2, 2, 2}},
  };
  const support::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const CodecContextPtr context = NewContext("prores", c.width, c.height);
    context->framerate = c.rate;
    context->color_primaries = static_cast<AVColorPrimaries>(c.colors[0]);
    context->color_trc = static_cast<AVColorTransferCharacteristic>(c.colors[1]);
    context->colorspace = static_cast<AVColorSpace>(c.colors[2]);
    ProresEncoder encoder(context);
    ASSERT_EQ(encoder.Open(), 0);
    // Noise is the hardest picture to fit.
    ASSERT_EQ(encoder.SendFrame(NoiseFrame(*context)), 0);
    PacketPtr packet;
    ASSERT_EQ(encoder.ReceivePacket(packet), 0);
    const uint8_t* header = packet->data;
    // The rate code fills only the low four bits of its byte, hence the mask. The extra
    // parentheses keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ((Codes{header[21] & 0xF, header[22], header[23], header[24]}), c.expected);
  }
  EXPECT_TRUE(log.Contains("color primaries unspecified, assuming bt709"));
  EXPECT_TRUE(log.Contains("Transfer function arib-std-b67 is not supported."));
}

// Refusals leave the encoder as it was: the frame that fits goes on to be the first packet.
TEST(ProresEncoder, RefusesFramesBeforeOpenAndFramesThatDoNotFit) {
  const support::LogCapture log;
  const CodecContextPtr context = NewContext("prores", 64, 32);
  ProresEncoder encoder(context);
  // Made before Open but accepted after it, so the constructor must already have set the context's
  // pixel format to the one the encoder takes.
  const FramePtr fits = NoiseFrame(*context);
  EXPECT_EQ(encoder.SendFrame(fits), AVERROR(EINVAL));
  EXPECT_TRUE(log.Contains("ProRes SendFrame before a successful Open"));
  ASSERT_EQ(encoder.Open(), 0);
  // The match must be exact: the 64 × 64 frame is larger than the context's 64 × 32 and is still
  // refused, whereas Encoder takes larger frames. The last one has the right size in bytes but
  // another byte order.
  const struct {
    int width;
    int height;
    AVPixelFormat format;
  } misfits[] = {
      {32, 32, AV_PIX_FMT_UYVY422}, {64, 64, AV_PIX_FMT_UYVY422}, {64, 32, AV_PIX_FMT_YUYV422}};
  for (const auto& misfit : misfits) {
    SCOPED_TRACE(misfit.width * 100 + misfit.height);
    EXPECT_EQ(encoder.SendFrame(NewAVFrame(misfit.width, misfit.height, misfit.format, 32)),
              AVERROR(EINVAL));
  }
  EXPECT_TRUE(log.Contains("ProRes frame of format 1, 64x32 where the context has 15, 64x32"));
  // The packet comes out with 0, the encoder's own count, and not with this value.
  fits->pts = 77;
  ASSERT_EQ(encoder.SendFrame(fits), 0);
  PacketPtr packet;
  ASSERT_EQ(encoder.ReceivePacket(packet), 0);
  EXPECT_EQ(packet->pts, 0);
  EXPECT_EQ(encoder.ReceivePacket(packet), AVERROR(EAGAIN));

  ProresEncoder empty(nullptr);
  EXPECT_EQ(empty.Open(), AVERROR(EINVAL));
  EXPECT_EQ(empty.SendFrame(fits), AVERROR(EINVAL));
}

TEST(ProresEncoder, FailuresAreReportedAndAKitErrorStays) {
  EXPECT_EQ(ProresEncoder(NewContext("prores", 0, 64)).Open(), AVERROR(EINVAL));

  const CodecContextPtr context = NewContext("prores", 64, 64);
  ProresEncoder encoder(context);
  ASSERT_EQ(encoder.Open(), 0);
  // Frames are compared with the context, so changing it after Open gets a YUV420P frame past that
  // comparison. The refusal then comes from further down, as AVERROR_EXTERNAL and not EINVAL.
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  EXPECT_EQ(encoder.SendFrame(NoiseFrame(*context)), AVERROR_EXTERNAL);

  context->pix_fmt = AV_PIX_FMT_UYVY422;
  const FramePtr frame = NoiseFrame(*context);
  EXPECT_EQ(encoder.SendFrame(frame), 0);
  // Just the plane pointer goes; the frame's buffer reference still owns the memory and frees it.
  // Unlike the failure before, after which a good frame was accepted, this one stays and comes
  // back from the drain and from SendEOF.
  frame->data[0] = nullptr;
  EXPECT_EQ(encoder.SendFrame(frame), AVERROR_EXTERNAL);
  std::vector<PacketPtr> packets;
  EXPECT_EQ(Drain(encoder, packets), AVERROR_EXTERNAL);
  EXPECT_EQ(encoder.SendEOF(), AVERROR_EXTERNAL);
}

}  // namespace
}  // namespace tvq
