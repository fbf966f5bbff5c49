// `MediaAsset::NextSample` beside `av_read_frame` with the same bitstream filter.
#include <benchmark/benchmark.h>

#include <string>

#include "base/log.h"
#include "media/playlist/reader/media_asset.h"
#include "support/compare.h"
#include "support/files.h"
#include "support/packet_reading.h"

namespace tvq {
namespace {

// Reads a whole recording through one MediaAsset and sums the packet sizes, beside a PlainReader
// on the same file. Both objects stay open over all iterations, so each pass has to seek back to
// the start. Any nonzero result ends the loop, error or end of file.
int64_t ReadAll(MediaAsset& asset) {
  CHECK(!asset.Seek(0, 0, AVSEEK_FLAG_BACKWARD));
  int64_t bytes = 0;
  for (MediaSamplePtr sample; !asset.NextSample(sample);) bytes += sample->GetPacket()->size;
  return bytes;
}

// The argument is the video's bit rate in Mbit/s.
void NextSample(benchmark::State& state) {
  GetLogConfig().min_severity = WARNING;
  support::KeepFreedMemory();
  const support::TempDir dir;
  const std::string path = support::MakeNoisyRecording(dir / "a.mp4", state.range(0));
  MediaAsset asset(path, 0);
  CHECK(!asset.Load());
  support::PlainReader plain(path);
  // Equal byte totals show that neither reader stopped early.
  CHECK_EQ(ReadAll(asset), plain.ReadAll());
  support::Compare(
      state, [&] { ReadAll(asset); }, [&] { plain.ReadAll(); });
}
BENCHMARK(NextSample)->Arg(50)->Arg(6)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvq
