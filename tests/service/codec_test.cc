// The codec contexts, and the stages that decode, encode and write.

#include <gmock/gmock.h>

#include <filesystem>

#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/packet_util.h"
#include "media/toolbox/demux/demuxer.h"
#include "media/toolbox/mux/muxer.h"
#include "service/filter/decode_filter.h"
#include "service/filter/encode_filter.h"
#include "service/filter/mux_sink.h"
#include "service/stages.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/recording.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace service {
namespace {

using testing::ElementsAre;

// No machine has this many.
constexpr int kAbsentGpu = 999;

// Reads a private option of the filter's encoder back as text, so that a test can see what Init
// has set. If there is no value, the result is an empty string.
std::string OptionOf(const EncodeFilter& filter, const char* name) {
  uint8_t* value = nullptr;
  av_opt_get(filter.codec_context()->priv_data, name, 0, &value);
  // av_opt_get allocates the text and leaves it to the caller. The returned string is built before
  // `owner` goes out of scope, so the copy exists before the buffer is freed.
  const tvq::UniqueHandle<uint8_t, av_free> owner(value);
  return value != nullptr ? reinterpret_cast<const char*>(value) : "";
}

tvq::FramePtr Black(int64_t pts, int format = AV_PIX_FMT_YUV420P, int side = 64) {
  tvq::FramePtr frame = tvq::NewAVFrame(side, side, format, 32);
  std::fill_n(frame->buf[0]->data, frame->buf[0]->size, 0);
  frame->pts = pts;
  // An encoder that is handed this type takes it as a request for an intra picture. Setting it on
  // each picture lets the packet flags show whether the filter passes the request on.
  frame->pict_type = AV_PICTURE_TYPE_I;
  return frame;
}

TEST(CodecUtil, NvidiaContexts) {
  const support::LogCapture log;
  EXPECT_FALSE(NewAVNvencEncodeContextFromID(AV_CODEC_ID_MPEG4));
  EXPECT_FALSE(NewAVCuvidDecodeContextFromID(AV_CODEC_ID_MPEG4, true, 0));
  EXPECT_STREQ(CodecName(*NewAVNvencEncodeContextFromID(AV_CODEC_ID_HEVC)), "hevc_nvenc");
  {
    // With host memory asked for, get_format answers with the context's own sw_pix_fmt and does
    // not need the list of offered formats, which is null here.
    const auto host = NewAVCuvidDecodeContextFromID(AV_CODEC_ID_HEVC, true, 0);
    EXPECT_STREQ(CodecName(*host), "hevc_cuvid");
    host->sw_pix_fmt = AV_PIX_FMT_P010LE;
    EXPECT_EQ(host->get_format(host.get(), nullptr), AV_PIX_FMT_P010LE);
  }
  // The host context has been released by now, so this covers its release as well as its making.
  EXPECT_EQ(log.text(), "");

  // Making the context does not touch the GPU: the index is only stored in `opaque`. The device is
  // created when get_format runs, and a failure there is answered with AV_PIX_FMT_NONE.
  auto cuda = NewAVCuvidDecodeContextFromID(AV_CODEC_ID_H264, false, kAbsentGpu);
  EXPECT_EQ(static_cast<CuvidDecodeOpaque*>(cuda->opaque)->gpuIndex, kAbsentGpu);
  EXPECT_EQ(cuda->get_format(cuda.get(), nullptr), AV_PIX_FMT_NONE);
  // Freeing the context is what logs the unref message, so the reset has to come before the check
  // for it.
  cuda.reset();
  EXPECT_TRUE(log.Contains("av_hwdevice_ctx_create failed:"));
  EXPECT_TRUE(log.Contains("unref cuvid decode opaque."));
  EXPECT_FALSE(NewAVDecodeContextFromName("none") || NewAVDecodeContextFromID(AV_CODEC_ID_NONE));
}

// Sends the packets of a short recording through a software DecodeFilter and records what comes
// out. SetUp reads the packets in advance, so that a test can send them more than once. It leaves
// Init to the tests, since some need it to fail or to be left out.
class Decoding : public testing::Test {
 protected:
  static constexpr int kFrames = 12;

  void SetUp() override {
    ASSERT_EQ(demuxer_.Open(nullptr, nullptr), 0);
    for (tvq::PacketPtr packet; demuxer_.NextPacket(packet) == 0;) packets_.push_back(packet);
    // The demuxer owns the stream, hence the deleter that does nothing. `demuxer_` is declared
    // before `stream_` and so outlives it.
    stream_.emplace(tvq::StreamPtr(demuxer_.GetVideoStream(), [](AVStream*) {}));
    filter_.set_use_hwaccel(false);
    // With several threads the decoder may hold frames back, so the tests can see what an event
    // does with those still inside.
    filter_.set_thread_count(3);
  }

  // The ASSERT leaves only this helper: after a refused packet the rest are not sent, but the
  // calling test goes on.
  void SendAll() {
    for (tvq::PacketPtr& packet : packets_) ASSERT_TRUE(filter_.Filter(*stream_, packet));
  }

  support::TempDir dir_;
  // The recording is written into `dir_` while this member is being built, so `dir_` has to be
  // declared first.
  tvq::Demuxer demuxer_{support::MakeRecording(dir_ / "a.mp4", {.frames = kFrames}), 0};
  std::vector<tvq::PacketPtr> packets_;
  std::optional<TestStream> stream_;
  DecodeFilter filter_;
  std::shared_ptr<Recorder<tvq::FramePtr>> next_ = Record(filter_);
};

// A segment change and the end of input drain the decoder, so all 12 frames are out before the
// event is passed on. A flush drops what the decoder still holds, so fewer than 12 come out. After
// each of the first two events the decoder must take the same packets again from the start.
TEST_F(Decoding, EveryFrameComesBeforeTheEventExceptAfterAFlush) {
  ASSERT_TRUE(filter_.Init(*stream_));
  std::vector<size_t> counts;
  for (const int code : {MediaEvent::kSegmentChange, MediaEvent::kFlush, MediaEvent::kEndOfInput}) {
    // The recorder is not emptied between rounds, so each round is counted as a difference.
    const size_t before = next_->elements().size();
    SendAll();
    EXPECT_TRUE(filter_.Notify(*stream_, {code}));
    counts.push_back(next_->elements().size() - before);
  }
  EXPECT_THAT(counts, ElementsAre(kFrames, testing::Lt(kFrames), kFrames));
  // The recorder writes a run of elements as a single "data", which is why 12 frames show up as
  // one word.
  EXPECT_EQ(next_->calls(), "init data event2 data event4 data event0");
}

TEST_F(Decoding, NothingIsPassedOnAfterACancel) {
  ASSERT_TRUE(filter_.Init(*stream_));
  // SendAll still asserts success: packets of a cancelled stream are swallowed, not refused.
  stream_->cancelled = true;
  SendAll();
  EXPECT_EQ(next_->calls(), "init");
}

TEST_F(Decoding, HardwareNeverStartsAndTheProbeDecodesOnePacket) {
  filter_.set_use_hwaccel(true);
  EXPECT_FALSE(filter_.Init(*stream_));
  // The failed Init must leave the filter fit for another one, which now opens the software
  // decoder.
  filter_.set_use_hwaccel(false);
  ASSERT_TRUE(filter_.Init(*stream_));
  tvq::FramePtr frame;
  // The probe has to get its picture out of this single packet, although a decoder with three
  // threads could otherwise wait for more input.
  EXPECT_TRUE(filter_.Test(packets_[0], frame) && frame->width == 160);
  EXPECT_FALSE(filter_.Test(packets_[1], frame));
}

// Before an Init that has opened a decoder, and after one that has not, nothing reaches a decoder.
TEST_F(Decoding, RefusesWhatComesWithoutADecoder) {
  // The first round calls no Init at all, the second calls one that fails. Both must end in the
  // same refusals.
  for (const bool hardware_init : {false, true}) {
    SCOPED_TRACE(hardware_init);
    filter_.set_use_hwaccel(true);
    if (hardware_init) {
      ASSERT_FALSE(filter_.Init(*stream_));
    }
    // Set to another value first, so that the EINVAL below can only come from this call to Filter.
    stream_->errorCode = kUnspecifiedError;
    EXPECT_FALSE(filter_.Filter(*stream_, packets_[0]));
    EXPECT_EQ(stream_->errorCode, AVERROR(EINVAL));
    for (const int code :
         {MediaEvent::kSegmentChange, MediaEvent::kFlush, MediaEvent::kEndOfInput}) {
      EXPECT_FALSE(filter_.Notify(*stream_, {code}));
    }
    tvq::FramePtr frame;
    EXPECT_FALSE(filter_.Test(packets_[0], frame));
  }
  // Not even "init" is recorded: a failed Init is not passed on to the next stage.
  EXPECT_EQ(next_->calls(), "");
}

TEST(DecodeFilter, MadeUpAudioBecomesSilence) {
  TestStream stream(AudioStream());
  stream.generatedAudio = true;
  DecodeFilter filter;
  const auto next = Record(filter);
  // The packet has no payload. Its time of 21 must reappear on the frame, which holds 1024
  // samples, the length of one AAC frame, in two channels.
  tvq::PacketPtr packet = tvq::NewAACPacket(nullptr, 0, 21, 1);
  ASSERT_TRUE(filter.Init(stream) && filter.Filter(stream, packet) &&
              filter.Notify(stream, {MediaEvent::kEndOfInput}));
  const tvq::FramePtr frame = next->elements().at(0);
  EXPECT_EQ(std::tuple(frame->pts, frame->nb_samples, frame->ch_layout.nb_channels),
            std::tuple(21, 1024, 2));
}

TEST(EncodeFilter, PacketsKeepTheStreamsTimesAndTheEncoderChoosesTheirType) {
  // At 25 frames a second, one frame lasts 12800 / 25 = 512 ticks. The times 0, 512 and 1024 used
  // below are therefore three pictures in a row, and each packet must last 512.
  TestStream stream(VideoStream({25, 1}, {1, 12800}));
  stream.stream->index = 3;
  EncodeFilter filter(AV_CODEC_ID_H264);
  filter.SetUseHwaccel(false);
  // Without B-frames the packets leave in display order, so their times can be compared as a plain
  // rising list.
  filter.SetMaxBFrames(0);
  const auto next = Record(filter);
  ASSERT_TRUE(filter.Init(stream));
  EXPECT_GT(stream.output_stream.codecpar->extradata_size, 0);

  // The probe must not leave its picture in the encoder that Filter uses: only three packets are
  // expected at the end.
  tvq::PacketPtr probe;
  EXPECT_TRUE(filter.Test(stream, Black(0), probe) && probe->size > 0);
  for (tvq::FramePtr frame : {Black(0), Black(512, AV_PIX_FMT_YUVJ420P), Black(1024)}) {
    ASSERT_TRUE(filter.Filter(stream, frame));
    // The caller's frame keeps its type. Yet only the packet at time 0 is a key frame, so the
    // filter must withhold the type from the encoder without changing the frame itself.
    EXPECT_EQ(frame->pict_type, AV_PICTURE_TYPE_I);
  }
  for (tvq::FramePtr misfit :
       {Black(0, AV_PIX_FMT_GRAY8), Black(0, AV_PIX_FMT_NV12), Black(0, AV_PIX_FMT_YUV420P, 32)}) {
    EXPECT_FALSE(filter.Filter(stream, misfit));
  }
  // The second end of input succeeds too but is not passed on, since "event0" is recorded once.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(filter.Notify(stream, {MediaEvent::kEndOfInput}));

  EXPECT_EQ(next->calls(), "init data event0");
  EXPECT_THAT(TimesOf(next->elements()), ElementsAre(0, 512, 1024));
  for (const tvq::PacketPtr& packet : next->elements()) {
    // The flag can be compared with a bool because AV_PKT_FLAG_KEY is bit 0, so the masked value
    // is 0 or 1.
    EXPECT_EQ(std::tuple(packet->duration, packet->stream_index, packet->flags & AV_PKT_FLAG_KEY),
              std::tuple(512, 3, packet->pts == 0));
  }
}

// Pictures on a device that the software encoder cannot download, and no picture at all, fail the
// stage and leave the encoder as it was.
TEST(EncodeFilter, RefusesWhatItCannotEncode) {
  TestStream stream(VideoStream());
  EncodeFilter filter(AV_CODEC_ID_H264);
  filter.SetUseHwaccel(false);
  const auto next = Record(filter);
  ASSERT_TRUE(filter.Init(stream));
  // Such a frame has a size and a format but no buffers and no device context, so there is nothing
  // to download from.
  const auto on_device = [](int format) {
    tvq::FramePtr frame = tvq::NewAVFrame();
    frame->width = frame->height = 64;
    frame->format = format;
    return frame;
  };
  for (tvq::FramePtr frame :
       {on_device(AV_PIX_FMT_VIDEOTOOLBOX), on_device(AV_PIX_FMT_CUDA), tvq::FramePtr()}) {
    stream.errorCode = kUnspecifiedError;
    EXPECT_FALSE(filter.Filter(stream, frame));
    EXPECT_EQ(stream.errorCode, AVERROR(EINVAL));
    tvq::PacketPtr probe;
    // The probe treats a missing picture differently from Filter: with none it succeeds, while a
    // device picture makes it fail.
    EXPECT_EQ(filter.Test(stream, frame, probe), frame == nullptr);
  }
  // To FFmpeg a null frame means the end of input. Had the empty pointer above reached the
  // encoder, it would be draining now and would refuse this picture.
  tvq::FramePtr black = Black(0);
  EXPECT_TRUE(filter.Filter(stream, black) && filter.Notify(stream, {MediaEvent::kEndOfInput}));
  EXPECT_EQ(next->elements().size(), 1u);
  EXPECT_EQ(Encoder(NewAVEncodeContextFromID(AV_CODEC_ID_H264)).SendFrame(nullptr),
            AVERROR(EINVAL));
}

// Before an Init that has opened an encoder, and after one that has not, nothing reaches an
// encoder.
TEST(EncodeFilter, RefusesWhatComesWithoutAnEncoder) {
  EncodeFilter filter(AV_CODEC_ID_H264);
  // Hardware use is not switched off here, so Init has to fail on this GPU index.
  filter.SetGpuIndex(kAbsentGpu);
  const auto next = Record(filter);
  for (const bool hardware_init : {false, true}) {
    SCOPED_TRACE(hardware_init);
    TestStream stream(VideoStream());
    if (hardware_init) {
      ASSERT_FALSE(filter.Init(stream));
    }
    tvq::FramePtr frame = Black(0);
    EXPECT_FALSE(filter.Filter(stream, frame));
    EXPECT_EQ(stream.errorCode, AVERROR(EINVAL));
    EXPECT_FALSE(filter.Notify(stream, {MediaEvent::kEndOfInput}));
    tvq::PacketPtr probe;
    EXPECT_FALSE(filter.Test(stream, frame, probe));
  }
  EXPECT_EQ(next->calls(), "");
}

// A factory that has no such codec gives an empty context, which the encoder refuses to drive.
TEST(Encoder, WithoutAContextDoesNothing) {
  Encoder encoder(NewAVEncodeContextFromName("none"));
  tvq::PacketPtr packet = tvq::NewAVPacket();
  EXPECT_EQ(encoder.Open(), AVERROR(EINVAL));
  EXPECT_EQ(encoder.SendFrame(Black(0)), AVERROR(EINVAL));
  EXPECT_EQ(encoder.SendEOF(), AVERROR(EINVAL));
  EXPECT_EQ(encoder.ReceivePacket(packet), AVERROR(EINVAL));
  // The packet was not empty before the call, so this shows that a failed receive clears the
  // caller's pointer.
  EXPECT_FALSE(packet);
}

TEST(EncodeFilter, EachEncoderGetsItsOwnOptions) {
  // Every row is run with the preset "fast" and the profile "main". The 10-bit rows expect a
  // 10-bit profile instead, and the hardware encoder gives its preset back as a number. A row that
  // leaves out the last two fields means software and limited range.
  const struct {
    AVCodecID codec;
    AVPixelFormat format;
    const char *option, *value;
    bool hardware = false;
    AVColorRange range = AVCOL_RANGE_MPEG;
  } cases[] = {
      {AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, "x264-params", "force-cfr=1"},
      {AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P10LE, "profile", "high10"},
      {AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P10LE, "profile", "main10"},
      {AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P, "x265-params", "force-cfr=1"},
      {AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P, "x265-params", "range=full", false, AVCOL_RANGE_JPEG},
      {AV_CODEC_ID_H264, AV_PIX_FMT_CUDA, "preset", "3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TestStream stream(VideoStream({25, 1}, kMilliseconds, c.format));
    stream.output_stream.codecpar->color_range = c.range;
    EncodeFilter filter(c.codec);
    filter.SetUseHwaccel(c.hardware);
    filter.SetGpuIndex(kAbsentGpu);
    filter.SetBitRate(100'000);
    filter.SetPreset("fast");
    filter.SetProfile("main");
    Record(filter);
    EXPECT_EQ(filter.Init(stream), !c.hardware);
    // This holds after a failed Init as well: the options are set before the encoder is opened, so
    // the hardware row needs no GPU.
    EXPECT_EQ(OptionOf(filter, c.option), c.value);
  }
}

// The matrix goes before the "rotate" tag: 90 wins over 270, and the tag counts only where there
// is no matrix. A matrix of 89.9 comes out as 89, cut and not rounded. A tag that is not finite
// gives 0, and a stream without any metadata gets no rotation even if it has a matrix.
TEST(MuxSink, CopiesTheRotationOfAStreamWithMetadata) {
  const struct {
    const char *key, *value;
    double matrix, rotation;
  } cases[] = {
      {"language", "und", 89.9, 89}, {"rotate", "270", 0, 270}, {"rotate", "270", 90, 90},
      {"rotate", "inf", 0, 0},       {nullptr, nullptr, 90, 0},
  };
  for (const auto& c : cases) {
    TestStream stream(VideoStream());
    if (c.key != nullptr) av_dict_set(&stream.stream->metadata, c.key, c.value, 0);
    if (c.matrix != 0) tvq::AVStreamSetRotate(stream.stream, c.matrix);
    // Init does not open the file, so this name leaves nothing behind in the working directory.
    MuxSink sink("mp4", "unopened.mp4");
    ASSERT_TRUE(sink.Init(stream));
    EXPECT_NEAR(tvq::AVStreamGetRotate(sink.muxer().GetStream(0).get()), c.rotation, 0.01);
  }
}

TEST(MuxSink, RefusesAFormatThatFFmpegDoesNotKnow) {
  TestStream stream(VideoStream());
  MuxSink sink("no such format", "unopened.mp4");
  EXPECT_FALSE(sink.Init(stream));
  EXPECT_EQ(stream.errorCode, AVERROR(EINVAL));
}

// A file that could not be opened at the first packet takes none of the later ones either.
// Three pictures, encoded for the record, which then describes them.
std::vector<tvq::PacketPtr> EncodedPackets(TestStream& stream) {
  // Init fills in the stream's output parameters, so the sink must later be given this same
  // stream.
  EncodeFilter encoder(AV_CODEC_ID_H264);
  encoder.SetUseHwaccel(false);
  encoder.SetMaxBFrames(0);
  const auto packets = Record(encoder);
  EXPECT_TRUE(encoder.Init(stream));
  for (tvq::FramePtr frame : {Black(0), Black(40), Black(80)}) {
    EXPECT_TRUE(encoder.Filter(stream, frame));
  }
  // The encoder may still hold pictures, so the packets are complete only after this.
  EXPECT_TRUE(encoder.Notify(stream, {MediaEvent::kEndOfInput}));
  return packets->elements();
}

TEST(MuxSink, AFileThatCannotBeOpenedFailsEveryPacket) {
  TestStream stream(VideoStream());
  const std::vector<tvq::PacketPtr> packets = EncodedPackets(stream);
  ASSERT_EQ(packets.size(), 3u);

  const support::TempDir dir;
  for (const bool openable : {true, false}) {
    SCOPED_TRACE(openable);
    // The folder is not created, so opening the second path fails.
    const std::string path = dir / (openable ? "proxy.mp4" : "no folder/proxy.mp4");
    MuxSink sink("mp4", "file:" + path);
    ASSERT_TRUE(sink.Init(stream));
    for (tvq::PacketPtr packet : packets) {
      // Reset for each packet, so that a later refusal has to set its own code, and a success is
      // seen to leave the code alone.
      stream.errorCode = kUnspecifiedError;
      EXPECT_EQ(sink.Filter(stream, packet), openable);
      EXPECT_EQ(stream.errorCode == kUnspecifiedError, openable);
    }
    EXPECT_EQ(sink.wrote_video(), openable);
    // Closing succeeds even when the file could not be opened.
    EXPECT_TRUE(sink.Close(stream));
    EXPECT_EQ(std::filesystem::exists(path), openable);
  }
}

// No packet at all is refused before it opens the file, and what follows is written as before.
TEST(MuxSink, RefusesAMissingPacket) {
  TestStream stream(VideoStream());
  const std::vector<tvq::PacketPtr> packets = EncodedPackets(stream);
  ASSERT_EQ(packets.size(), 3u);
  const support::TempDir dir;
  const std::string path = dir / "proxy.mp4";
  MuxSink sink("mp4", "file:" + path);
  ASSERT_TRUE(sink.Init(stream));
  tvq::PacketPtr missing;
  EXPECT_FALSE(sink.Filter(stream, missing));
  EXPECT_EQ(stream.errorCode, AVERROR(EINVAL));
  EXPECT_FALSE(std::filesystem::exists(path));
  for (tvq::PacketPtr packet : packets) EXPECT_TRUE(sink.Filter(stream, packet));
  EXPECT_TRUE(sink.Close(stream));
  EXPECT_TRUE(sink.wrote_video());
}

// A finished file takes nothing more, and one that was never opened is not made late.
TEST(MuxSink, TakesNoPacketOnceClosed) {
  TestStream stream(VideoStream());
  const std::vector<tvq::PacketPtr> packets = EncodedPackets(stream);
  ASSERT_EQ(packets.size(), 3u);

  const support::TempDir dir;
  // Zero packets leave the file unopened; two leave it written and finished.
  for (const size_t before_close : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(before_close);
    const std::string path = dir / ("proxy" + std::to_string(before_close) + ".mp4");
    MuxSink sink("mp4", "file:" + path);
    ASSERT_TRUE(sink.Init(stream));
    for (size_t i = 0; i < before_close; ++i) {
      tvq::PacketPtr packet = packets[i];
      ASSERT_TRUE(sink.Filter(stream, packet));
    }
    ASSERT_TRUE(sink.Close(stream));
    const bool written = std::filesystem::exists(path);
    const std::string finished = written ? support::ReadFile(path) : "";

    // The third packet has not been sent in either round, so only the earlier Close can be the
    // reason for its refusal.
    tvq::PacketPtr late = packets.back();
    EXPECT_FALSE(sink.Filter(stream, late));
    EXPECT_EQ(stream.errorCode, AVERROR(EINVAL));
    EXPECT_EQ(sink.wrote_video(), before_close > 0);
    EXPECT_TRUE(sink.Close(stream));
    EXPECT_EQ(written, before_close > 0);
    // The second Close must not add another trailer: the bytes have to be the same as after the
    // first.
    EXPECT_EQ(std::filesystem::exists(path) ? support::ReadFile(path) : "", finished);
  }
}

}  // namespace
}  // namespace service
