// The muxer beside FFmpeg's bare muxing calls, on a minute of what a proxy holds. The bytes go
// nowhere, so that no disk hides the difference.
#include "base/log.h"
#include "media/ffmpeg/packet_util.h"
#include "media/ffmpeg/stream_util.h"
#include "media/toolbox/mux/muxer.h"
#include "media/toolbox/mux/recorder/packet_recorder.h"
#include "support/compare.h"
#include "support/files.h"
#include "support/media.h"
#include "support/recording.h"

namespace {

using support::Media;

// Writes one recording held in memory as an mp4 to the null device, once through Muxer and once
// through FFmpeg's own calls. Both sides add the streams in the recording's order, write the
// packets and close within each iteration. The variants differ only in a function that Mux calls
// on the muxer before opening it.
constexpr char kNowhere[] = "/dev/null";

const Media& Minute() {
  // Runs once, on the first call. The directory goes out of scope with the lambda, so the packets
  // are used later without the file.
  static const Media media = [] {
    const support::TempDir dir;
    return Media::Read(support::MakeRecording(
        dir / "minute.mp4", {.width = 640,
                             .height = 360,
                             .frames = 1800,
                             .video = "-c:v libx264 -preset ultrafast -b:v 5M -pix_fmt yuv420p",
                             .audio = "-c:a aac"}));
  }();
  return media;
}

void Describe(AVStream& stream, const AVStream& source) {
  avcodec_parameters_copy(stream.codecpar, source.codecpar);
  // Only a hint to the muxer: writing the header may replace it.
  stream.time_base = source.time_base;
}

void MuxWithFfmpeg(const Media& media) {
  const tvq::FormatContextPtr context = tvq::NewOutputAVFormatContext("mp4", kNowhere);
  for (const auto& source : media.streams) Describe(*tvq::NewAVStream(context), *source);
  CHECK_EQ(avio_open(&context->pb, kNowhere, AVIO_FLAG_WRITE), 0);
  CHECK(avformat_write_header(context.get(), nullptr) >= 0);
  for (const tvq::PacketPtr& original : media.packets) {
    // Rescaling changes the timestamps and writing takes the packet's reference, so a clone is
    // spent and the shared recording stays fit for the next iteration.
    const tvq::PacketPtr packet = tvq::ClonePacket(original);
    // Possible only after the header, which settles the output time base. From 1/30 to 1/15360,
    // for instance, a timestamp of 2 becomes 1024.
    av_packet_rescale_ts(packet.get(), media.streams[packet->stream_index]->time_base,
                         context->streams[packet->stream_index]->time_base);
    CHECK_EQ(av_interleaved_write_frame(context.get(), packet.get()), 0);
  }
  CHECK_EQ(av_write_trailer(context.get()), 0);
  avio_closep(&context->pb);
}

void Mux(benchmark::State& state, void (*prepare)(tvq::Muxer&)) {
  tvq::GetLogConfig().min_severity = tvq::WARNING;
  const Media& media = Minute();
  const auto mux = [&] {
    tvq::Muxer muxer(tvq::NewOutputAVFormatContext("mp4", kNowhere));
    for (const auto& source : media.streams) Describe(*muxer.AddStream(), *source);
    // After the streams are added, since MarkPanorama asks for stream 0, and before Open.
    prepare(muxer);
    CHECK_EQ(muxer.Open(), 0);
    for (const tvq::PacketPtr& packet : media.packets) {
      const AVRational time_base = media.streams[packet->stream_index]->time_base;
      CHECK_EQ(muxer.WritePacket(tvq::ClonePacket(packet), time_base), 0);
    }
    CHECK_EQ(muxer.Close(), 0);
  };
  support::Compare(state, mux, [&] { MuxWithFfmpeg(media); });
}

void AsItIs(tvq::Muxer&) {}
void MarkPanorama(tvq::Muxer& muxer) {
  muxer.set_panorama_video_metadata(muxer.GetStream(0), "equirectangular", "mono");
}
void AttachRecorder(tvq::Muxer& muxer) {
  muxer.SetPacketRecorder(std::make_shared<tvq::PacketRecorder>(kNowhere));
}

BENCHMARK_CAPTURE(Mux, Plain, AsItIs)->UseRealTime();
BENCHMARK_CAPTURE(Mux, Panorama, MarkPanorama)->UseRealTime();
BENCHMARK_CAPTURE(Mux, Recorded, AttachRecorder)->UseRealTime();

}  // namespace
