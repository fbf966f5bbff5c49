// `Demuxer::NextPacket` beside `av_read_frame` with the same bitstream filter.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

extern "C" {
#include <libavcodec/bsf.h>
}

#include "base/log.h"
#include "media/toolbox/demux/demuxer.h"
#include "support/compare.h"
#include "support/files.h"
#include "support/recording.h"

namespace tvq {
namespace {

class PlainReader {
 public:
  explicit PlainReader(const std::string& path) {
    AVFormatContext* input = nullptr;
    CHECK(avformat_open_input(&input, path.c_str(), nullptr, nullptr) == 0);
    input_.reset(input);
    CHECK(avformat_find_stream_info(input, nullptr) >= 0);
    AVBSFContext* filter = nullptr;
    CHECK(av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &filter) == 0);
    filter_.reset(filter);
    CHECK(avcodec_parameters_copy(filter->par_in, input->streams[0]->codecpar) >= 0);
    CHECK(av_bsf_init(filter) == 0);
  }

  int64_t ReadAll() {
    av_seek_frame(input_.get(), 0, 0, AVSEEK_FLAG_BACKWARD);
    const UniqueHandle<AVPacket, av_packet_free> packet(av_packet_alloc());
    int64_t bytes = 0;
    while (av_read_frame(input_.get(), packet.get()) == 0) {
      if (packet->stream_index == 0) {
        av_bsf_send_packet(filter_.get(), packet.get());
        av_bsf_receive_packet(filter_.get(), packet.get());
      }
      bytes += packet->size;
      av_packet_unref(packet.get());
    }
    return bytes;
  }

 private:
  UniqueHandle<AVFormatContext, avformat_close_input> input_;
  UniqueHandle<AVBSFContext, av_bsf_free> filter_;
};

int64_t ReadAll(Demuxer& demuxer) {
  demuxer.Seek(0, 0, AVSEEK_FLAG_BACKWARD);
  int64_t bytes = 0;
  for (PacketPtr packet; demuxer.NextPacket(packet) == 0;) bytes += packet->size;
  return bytes;
}

// Left alone, glibc returns freed packets to the system or keeps them as the heap happens to lie,
// and the page faults can triple the time of whichever side is unlucky.
void KeepFreedMemory() {
  constexpr int kThreshold = 16 << 20;
  mallopt(M_MMAP_THRESHOLD, kThreshold);
  mallopt(M_TRIM_THRESHOLD, kThreshold);
}

// The argument is the video's bit rate in Mbit/s.
void NextPacket(benchmark::State& state) {
  GetLogConfig().min_severity = WARNING;
  KeepFreedMemory();
  const support::TempDir dir;
  const std::string path = support::MakeRecording(
      dir / "a.mp4",
      {.width = 640,
       .height = 640,
       .frames = 120,
       .video = "-vf noise=alls=30:allf=t -c:v libx264 -preset ultrafast -g 30 -b:v " +
                std::to_string(state.range(0)) + "M",
       .audio = "-c:a aac"});
  Demuxer demuxer(path);
  CHECK(demuxer.Open() == 0);
  PlainReader plain(path);
  CHECK_EQ(ReadAll(demuxer), plain.ReadAll());
  support::Compare(
      state, [&] { ReadAll(demuxer); }, [&] { plain.ReadAll(); });
}
BENCHMARK(NextPacket)->Arg(50)->Arg(6)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvq
