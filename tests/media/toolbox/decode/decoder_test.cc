#include "media/toolbox/decode/decoder.h"

#include <gmock/gmock.h>

#include <memory>

#include "media/ffmpeg/frame_util.h"
#include "media/ffmpeg/packet_util.h"
#include "media/iosource/cache/md5.h"
#include "media/toolbox/codec_util.h"
#include "media/toolbox/reading.h"
#include "support/log_capture.h"
#include "support/recording.h"

namespace tvq {
namespace {

using testing::ElementsAre;

CodecContextPtr ContextFor(const AVStream& stream) {
  CodecContextPtr context = NewAVDecodeContextFromID(stream.codecpar->codec_id);
  EXPECT_EQ(avcodec_parameters_to_context(context.get(), stream.codecpar), 0);
  return context;
}

std::vector<FramePtr> DecodeAll(Decoder& decoder, const std::vector<PacketPtr>& packets) {
  std::vector<FramePtr> frames;
  const auto drain = [&] {
    int ret = 0;
    for (FramePtr frame; (ret = decoder.ReceiveFrame(frame)) == 0;) frames.push_back(frame);
    return ret;
  };
  for (const PacketPtr& packet : packets) {
    EXPECT_EQ(decoder.SendPacket(packet), 0);
    EXPECT_EQ(drain(), AVERROR(EAGAIN));
  }
  EXPECT_EQ(decoder.SendEOF(), 0);
  EXPECT_EQ(drain(), AVERROR_EOF);
  return frames;
}

// A decoder opened on a recording of three pictures, and the recording's packets.
struct ThreePictures {
  ThreePictures() {
    EXPECT_EQ(demuxer.Open(), 0);
    decoder = std::make_unique<Decoder>(ContextFor(*demuxer.GetVideoStream()));
    EXPECT_EQ(decoder->Open(), 0);
    packets = ReadPackets(demuxer);
  }

  const support::TempDir dir;
  Demuxer demuxer{support::MakeRecording(dir / "a.mp4", {.frames = 3})};
  std::unique_ptr<Decoder> decoder;
  std::vector<PacketPtr> packets;
};

TEST(Decoder, PicturesEqualThoseOfFfmpegAlsoAfterAFlush) {
  const support::TempDir dir;
  for (const char* video : {"-c:v libx264 -preset veryfast -g 10 -bf 2 -pix_fmt yuv420p",
                            "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le"}) {
    SCOPED_TRACE(video);
    const std::string path = support::MakeRecording(dir / "a.mp4", {.frames = 12, .video = video});
    Demuxer demuxer(path);
    ASSERT_EQ(demuxer.Open(), 0);
    Decoder decoder(ContextFor(*demuxer.GetVideoStream()));
    ASSERT_EQ(decoder.Open(), 0);
    const auto packets = ReadPackets(demuxer);
    const auto expected = support::FrameHashes(path);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::string> hashes;
      for (const FramePtr& frame : DecodeAll(decoder, packets)) {
        hashes.push_back(Md5Hex(PixelsOf(frame)));
      }
      EXPECT_EQ(hashes, expected);
      decoder.FlushBuffer();
    }
  }
}

TEST(Decoder, ChecksTheFirstPacketAfterEachFlushAndReportsBadData) {
  constexpr char kNoKeyFrame[] = "first packet send to decoder is not key frame";
  ThreePictures three;
  Decoder& decoder = *three.decoder;
  const auto& packets = three.packets;

  const support::LogCapture log;
  DecodeAll(decoder, packets);
  EXPECT_FALSE(log.Contains(kNoKeyFrame));
  decoder.FlushBuffer();
  EXPECT_EQ(decoder.SendPacket(NewPacketFromBuf("no video", 8, 0, 0, 0, 0)), AVERROR_INVALIDDATA);
  EXPECT_TRUE(log.Contains(kNoKeyFrame));
  EXPECT_TRUE(log.Contains("send_packet err, code:-1094995529, desc:Invalid data"));

  const FramePtr mine = NewAVFrame();
  FramePtr frame = mine;
  EXPECT_EQ(decoder.ReceiveFrame(frame), AVERROR(EAGAIN));
  EXPECT_EQ(frame, mine);
}

TEST(Decoder, AudioWithoutTimesOrLayoutGetsBoth) {
  const CodecContextPtr context = NewAVDecodeContextFromID(AV_CODEC_ID_PCM_S16LE);
  context->sample_rate = 48000;
  context->ch_layout.nb_channels = 2;
  context->pkt_timebase = {1, 96000};
  Decoder decoder(context);
  ASSERT_EQ(decoder.Open(), 0);

  const std::string silence(1024 * 2 * 2, '\0');
  const int64_t none = AV_NOPTS_VALUE;
  std::vector<PacketPtr> packets;
  for (const int64_t pts : std::vector<int64_t>{none, 0, none, none, 50000, none}) {
    packets.push_back(NewPacketFromBuf(silence.data(), silence.size(), pts, pts, 1, 0));
  }
  std::vector<int64_t> times;
  for (const FramePtr& frame : DecodeAll(decoder, packets)) {
    times.push_back(frame->pts);
    EXPECT_EQ(frame->ch_layout.u.mask, AV_CH_LAYOUT_STEREO);
  }
  EXPECT_THAT(times, ElementsAre(none, 0, 2048, 4096, 50000, 52048));
}

TEST(Decoder, HevcKeepsThePixelFormatThatWasAskedFor) {
  const support::TempDir dir;
  Demuxer demuxer(support::MakeRecording(
      dir / "a.mp4", {.frames = 1, .video = "-c:v libx265 -preset ultrafast -pix_fmt yuv420p"}));
  ASSERT_EQ(demuxer.Open(), 0);
  Decoder decoder(ContextFor(*demuxer.GetVideoStream()));
  decoder.GetCodecContext()->pix_fmt = AV_PIX_FMT_D3D11;
  ASSERT_EQ(decoder.Open(), 0);
  EXPECT_EQ(decoder.GetCodecContext()->pix_fmt, AV_PIX_FMT_D3D11);
}

TEST(Decoder, SmallSurfacePoolOnlyWithoutReordering) {
  const struct {
    const char* video;
    bool reducible;
  } cases[] = {
      {"-c:v libx264 -pix_fmt yuv420p -bf 0 -refs 1", true},
      {"-c:v libx264 -pix_fmt yuv420p -bf 0 -refs 2", false},
      {"-c:v libx265 -preset ultrafast -x265-params bframes=0", true},
      {"-c:v libx265 -preset ultrafast -x265-params bframes=2", false},
      {"-c:v mpeg4", true},
  };
  const support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video);
    Demuxer demuxer(support::MakeRecording(dir / "a.mp4", {.frames = 4, .video = c.video}));
    ASSERT_EQ(demuxer.Open(), 0);
    const CodecContextPtr context = ContextFor(*demuxer.GetVideoStream());
    EXPECT_EQ(Decoder::CanReduceSurfacePoolSize(context.get(), context->extradata,
                                                context->extradata_size),
              c.reducible);
  }
}

TEST(Decoder, LargeSurfacePoolWhenTheParameterSetsPromiseNothing) {
  // Main profile, one reference frame, and a VUI whose every flag is 0.
  const std::vector<uint8_t> sps = {0, 0, 1, 0x67, 0x4D, 0, 0x1E, 0xDA, 0x7A, 0, 0x80};
  std::vector<uint8_t> both = sps;
  both.insert(both.end(), {0, 0, 1, 0x68, 0xCE, 0x38, 0x80});
  const CodecContextPtr context = NewAVDecodeContextFromID(AV_CODEC_ID_H264);

  const support::LogCapture log;
  EXPECT_FALSE(Decoder::CanReduceSurfacePoolSize(context.get(), both.data(), both.size()));
  EXPECT_TRUE(log.Contains("can't reduce surface, num_reorder_frames is 16"));
  EXPECT_FALSE(Decoder::CanReduceSurfacePoolSize(context.get(), sps.data(), sps.size()));
  EXPECT_TRUE(log.Contains("extradata parse failed or no sps found"));
  EXPECT_FALSE(Decoder::CanReduceSurfacePoolSize(context.get(), nullptr, 100));
  EXPECT_FALSE(Decoder::CanReduceSurfacePoolSize(context.get(), both.data(), -1));
  EXPECT_FALSE(Decoder::CanReduceSurfacePoolSize(nullptr, both.data(), both.size()));
}

TEST(Decoder, FailedOpenIsReportedAndLeavesASafeObject) {
  Decoder decoder(NewAVDecodeContextFromID(AV_CODEC_ID_PCM_S16LE));  // No channels.
  const support::LogCapture log;
  EXPECT_LT(decoder.Open(), 0);
  EXPECT_TRUE(log.Contains("avcodec open failed:"));
  decoder.FlushBuffer();
  EXPECT_EQ(decoder.SendPacket(NewPacket(4)), AVERROR(EINVAL));
}

// FFmpeg would end the stream on the first and assert on the others.
TEST(Decoder, PacketsWithoutSoundDataAreRefusedAndTheStreamGoesOn) {
  ThreePictures three;
  Decoder& decoder = *three.decoder;
  const auto& packets = three.packets;
  ASSERT_EQ(packets.size(), 3u);

  struct Shape {
    const char* name;
    PacketPtr packet;
  };
  Shape shapes[] = {{"no data", NewPacket()},
                    {"size below 0", CloneAVPacket(packets[1])},
                    {"size without data", NewPacket()}};
  shapes[1].packet->size = -5;
  shapes[2].packet->size = 5;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    EXPECT_EQ(decoder.SendPacket(shape.packet), AVERROR(EINVAL));
  }
  EXPECT_EQ(DecodeAll(decoder, packets).size(), packets.size());
}

TEST(Decoder, NoContextOrNoPacketIsRefused) {
  Decoder opened(NewAVDecodeContextFromID(AV_CODEC_ID_MPEG4));
  ASSERT_EQ(opened.Open(), 0);
  EXPECT_EQ(opened.SendPacket(nullptr), AVERROR(EINVAL));
  EXPECT_EQ(opened.SendEOF(), 0);

  Decoder empty(nullptr);
  FramePtr frame = NewAVFrame();
  const AVFrame* const before = frame.get();
  EXPECT_EQ(empty.Open(), AVERROR(EINVAL));
  EXPECT_EQ(empty.SendPacket(NewPacket(4)), AVERROR(EINVAL));
  EXPECT_EQ(empty.SendEOF(), AVERROR(EINVAL));
  EXPECT_EQ(empty.ReceiveFrame(frame), AVERROR(EINVAL));
  EXPECT_EQ(frame.get(), before);
  empty.FlushBuffer();
  EXPECT_EQ(empty.GetCodecContext(), nullptr);
}

}  // namespace
}  // namespace tvq
