// The decoder and encoder facades beside bare libavcodec loops with the same codec, threads and
// options.
#include <benchmark/benchmark.h>

#include <string>

extern "C" {
#include <libavutil/opt.h>
}

#include "base/log.h"
#include "media/codec/decode/ffmpeg_decoder.h"
#include "media/codec/encode/ffmpeg_encoder.h"
#include "media/ffmpeg/frame_util.h"
#include "support/compare.h"
#include "support/files.h"
#include "support/media.h"
#include "support/recording.h"

namespace tvq {
namespace {

// Runs the same decoding and encoding job twice, once through a facade and once through a plain
// libavcodec loop, and gives both to support::Compare. Each job returns how many frames or packets
// came out, and each benchmark first checks that the two counts agree, so that equal work is
// timed. The input is prepared before the timing and shared by both sides. The settings stand
// twice, in the facade's key list and on the bare context, and have to be changed in pairs.
constexpr int kThreads = 2;
constexpr int kWidth = 640;
constexpr int kHeight = 360;

using UniqueContext = UniqueHandle<AVCodecContext, avcodec_free_context>;

int DecodeWithFacade(const AVStream& stream, const std::vector<PacketPtr>& packets) {
  using Key = DecoderSettingKey;
  const AVCodecParameters& par = *stream.codecpar;
  FFmpegDecoder decoder;
  // Hardware decoding is off, as the peer opens a plain software context. The values passed here
  // one by one reach the peer through avcodec_parameters_to_context.
  CHECK(decoder.Open({{Key::kCodecID, par.codec_id},
                      {Key::kEnableVideoHwaccel, false},
                      {Key::kThreads, kThreads},
                      {Key::kExtradata, Extradata(par.extradata, par.extradata_size)},
                      {Key::kVideoWidth, par.width},
                      {Key::kVideoHeight, par.height},
                      {Key::kPktTimebase, stream.time_base}}) == nullptr);
  // Each frame is let go at once, as a consumer of the stream does; so does the peer.
  int count = 0;
  std::vector<MediaSamplePtr> samples;
  for (const PacketPtr& packet : packets) {
    CHECK(decoder.DecodePacket(packet, &samples) == nullptr);
    // A packet may yield no frame or several, because B-frames and threading hold pictures back,
    // so the size is added instead of one per packet.
    count += static_cast<int>(samples.size());
    samples.clear();
  }
  // Each call hands out one held-back frame, and an empty sample ends the loop. An error ends it
  // too and would show only as a differing count in Decode.
  for (MediaSamplePtr sample; decoder.SendEOF(sample) == nullptr && sample;) ++count;
  return count;
}

int DecodeBare(const AVStream& stream, const std::vector<PacketPtr>& packets) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  UniqueContext context(avcodec_alloc_context3(codec));
  CHECK(avcodec_parameters_to_context(context.get(), stream.codecpar) >= 0);
  // Threads and time base are read when the codec is opened, so they are set before avcodec_open2.
  context->thread_count = kThreads;
  context->pkt_timebase = stream.time_base;
  CHECK(avcodec_open2(context.get(), codec, nullptr) == 0);
  const UniqueHandle<AVFrame, av_frame_free> frame(av_frame_alloc());
  int count = 0;
  // Stops at any nonzero result: EAGAIN while the decoder wants more input, end of file after the
  // flush. One AVFrame is enough, since avcodec_receive_frame drops its old contents first.
  const auto drain = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) ++count;
  };
  for (const PacketPtr& packet : packets) {
    CHECK(avcodec_send_packet(context.get(), packet.get()) == 0);
    // Emptying the decoder after each packet keeps the next send from returning EAGAIN, which the
    // CHECK would take for a failure.
    drain();
  }
  // A null packet starts the flush; without it the frames still held for reordering would be
  // missing from the count.
  avcodec_send_packet(context.get(), nullptr);
  drain();
  return count;
}

void Decode(benchmark::State& state) {
  GetLogConfig().min_severity = WARNING;
  const support::TempDir dir;
  const std::string path = support::MakeRecording(
      dir / "a.mp4", {.width = kWidth,
                      .height = kHeight,
                      .frames = 120,
                      .video = "-c:v libx264 -preset veryfast -g 30 -bf 2 -pix_fmt yuv420p"});
  // The packets are in memory before the timing starts, so reading the file is not measured. They
  // all go to the decoder of stream 0, which holds because the recording is asked for with video
  // options only.
  const support::Media media = support::Media::Read(path);
  const AVStream& stream = *media.streams.at(0);
  CHECK_EQ(DecodeWithFacade(stream, media.packets), DecodeBare(stream, media.packets));
  support::Compare(
      state, [&] { DecodeWithFacade(stream, media.packets); },
      [&] { DecodeBare(stream, media.packets); });
}
BENCHMARK(Decode)->Iterations(20)->Unit(benchmark::kMillisecond);

std::vector<FramePtr> Pictures(int count) {
  std::vector<FramePtr> frames;
  for (int i = 0; i < count; ++i) {
    FramePtr frame = NewAVFrame(kWidth, kHeight, AV_PIX_FMT_YUV420P, 32);
    for (int plane = 0; plane < 3; ++plane) {
      // In YUV420P the two chroma planes have half the width and half the height: 320 x 180 here.
      const int width = plane == 0 ? kWidth : kWidth / 2;
      const int height = plane == 0 ? kHeight : kHeight / 2;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // Rows are linesize apart, which may exceed the width because of the alignment. The
          // pattern is a gradient that shifts by 3 per picture: plane 1, x = 10, y = 5, i = 2
          // gives 20 + 10 + 6 = 36.
          frame->data[plane][y * frame->linesize[plane] + x] =
              static_cast<uint8_t>((x * (plane + 1) + y * 2 + i * 3) & 0xFF);
        }
      }
    }
    // Counts in the encoders' time base of 1/30 s and rises by one per picture, as an encoder
    // needs increasing timestamps.
    frame->pts = i;
    frames.push_back(frame);
  }
  return frames;
}

size_t EncodeWithFacade(const std::vector<FramePtr>& frames) {
  using Key = InputSettingKey;
  FFmpegEncoder encoder;
  CHECK(encoder.Open({{Key::kCodecID, AV_CODEC_ID_H264},
                      {Key::kEnableVideoHwaccel, false},
                      {Key::kTimebase, AVRational{1, 30}},
                      {Key::kVideoFramerate, AVRational{30, 1}},
                      {Key::kVideoPixelFormat, AV_PIX_FMT_YUV420P},
                      {Key::kVideoWidth, kWidth},
                      {Key::kVideoHeight, kHeight},
                      {Key::kVideoGopSize, 30},
                      {Key::kThreads, kThreads},
                      {Key::kPreset, std::string("veryfast")},
                      {Key::kCrf, 23}}) == nullptr);
  std::vector<PacketPtr> packets;
  for (const FramePtr& frame : frames) CHECK(encoder.EncodeFrame(frame, &packets) == nullptr);
  // Brings out the packets that the encoder still holds for lookahead and B-frames.
  CHECK(encoder.SendEOF(&packets) == nullptr);
  return packets.size();
}

size_t EncodeBare(const std::vector<FramePtr>& frames) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  UniqueContext context(avcodec_alloc_context3(codec));
  context->time_base = {1, 30};
  context->framerate = {30, 1};
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->width = kWidth;
  context->height = kHeight;
  context->gop_size = 30;
  context->thread_count = kThreads;
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Preset and crf are private options of libx264, so they are set on priv_data, and before the
  // codec is opened.
  av_opt_set(context->priv_data, "preset", "veryfast", 0);
  av_opt_set_int(context->priv_data, "crf", 23, 0);
  CHECK(avcodec_open2(context.get(), codec, nullptr) == 0);
  const UniqueHandle<AVPacket, av_packet_free> packet(av_packet_alloc());
  size_t count = 0;
  const auto drain = [&] {
    while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
      ++count;
      // The one packet is reused, so its payload is let go before the next one is received.
      av_packet_unref(packet.get());
    }
  };
  for (const FramePtr& frame : frames) {
    CHECK(avcodec_send_frame(context.get(), frame.get()) == 0);
    drain();
  }
  avcodec_send_frame(context.get(), nullptr);
  drain();
  return count;
}

void Encode(benchmark::State& state) {
  GetLogConfig().min_severity = WARNING;
  av_log_set_level(AV_LOG_ERROR);
  const std::vector<FramePtr> frames = Pictures(60);
  CHECK_EQ(EncodeWithFacade(frames), EncodeBare(frames));
  support::Compare(
      state, [&] { EncodeWithFacade(frames); }, [&] { EncodeBare(frames); });
}
BENCHMARK(Encode)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvq
