// `Demuxer::NextPacket` beside `av_read_frame` with the same bitstream filter.
#include <benchmark/benchmark.h>

#include <string>

#include "base/log.h"
#include "media/toolbox/demux/demuxer.h"
#include "support/compare.h"
#include "support/files.h"
#include "support/packet_reading.h"

namespace tvq {
namespace {

// Sums the packet sizes of a whole recording read through one open Demuxer, beside a PlainReader
// on the same file. The seek comes first because every iteration reuses the demuxer that the last
// one left at the end. The loop ends at any nonzero result.
int64_t ReadAll(Demuxer& demuxer) {
  demuxer.Seek(0, 0, AVSEEK_FLAG_BACKWARD);
  int64_t bytes = 0;
  for (PacketPtr packet; demuxer.NextPacket(packet) == 0;) bytes += packet->size;
  return bytes;
}

// The argument is the video's bit rate in Mbit/s.
void NextPacket(benchmark::State& state) {
  GetLogConfig().min_severity = WARNING;
  support::KeepFreedMemory();
  const support::TempDir dir;
  const std::string path = support::MakeNoisyRecording(dir / "a.mp4", state.range(0));
  Demuxer demuxer(path);
  CHECK(demuxer.Open() == 0);
  support::PlainReader plain(path);
  // An early end or a dropped packet would make the totals differ.
  CHECK_EQ(ReadAll(demuxer), plain.ReadAll());
  support::Compare(
      state, [&] { ReadAll(demuxer); }, [&] { plain.ReadAll(); });
}
BENCHMARK(NextPacket)->Arg(50)->Arg(6)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvq
