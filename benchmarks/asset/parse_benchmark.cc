// Opening camera footage, trailer included, beside FFmpeg opening the same file. The argument is
// the size of the gyro record in bytes, on which the time should not depend.
#include "asset/video/video_asset.h"
#include "base/log.h"
#include "media/ffmpeg/av.h"
#include "support/compare.h"
#include "support/files.h"
#include "support/offsets.h"
#include "support/recording.h"
#include "support/trailer.h"

namespace {

using support::TrailerRecord;

// Both numbers are protobuf field numbers of the metadata record that MakeFootage writes: 2
// carries the camera name string, 5 the offset string.
constexpr int kCameraField = 2;
constexpr int kOffsetField = 5;

// Records a short video, then appends the trailer behind it. Only the gyro payload grows with
// gyro_size, so a change in time between the two arguments comes from that record alone.
std::string MakeFootage(const std::string& path, size_t gyro_size) {
  const auto metadata = support::WireMessage()
                            .Bytes(kCameraField, "Telvanor Vossa")
                            .Bytes(kOffsetField, support::kPairOffsetV1);
  support::MakeRecording(path, {.width = 1920, .height = 960, .frames = 60, .audio = "-c:a aac"});
  return support::AppendFile(
      path, support::ChainedTrailer({
                {TrailerRecord::kGyro, TrailerRecord::kBinary, support::RandomBytes(gyro_size)},
                {TrailerRecord::kMetadata, TrailerRecord::kProtobuf, metadata.str()},
            }));
}

void ParseVideo(benchmark::State& state) {
  // The threshold is global and stays raised after the benchmark, which keeps lower-severity log
  // output out of the timed rounds.
  tvq::GetLogConfig().min_severity = tvq::ERROR;
  const support::TempDir dir;
  const std::string path = MakeFootage(dir / "footage.mp4", state.range(0));
  support::Compare(
      state,
      [&] {
        qelrender::VideoAsset asset(path, qelrender::kNoNetworkId);
        // The asset is built inside the closure, so every round opens the file anew.
        CHECK(asset.Parse(qelrender::kParseAll) && asset.GetCameraName() && asset.HasVideo());
      },
      [&] {
        // A null context makes avformat_open_input allocate one; avformat_close_input frees it, so
        // no round leaks.
        AVFormatContext* context = nullptr;
        CHECK(avformat_open_input(&context, path.c_str(), nullptr, nullptr) == 0);
        CHECK(avformat_find_stream_info(context, nullptr) >= 0);
        avformat_close_input(&context);
      });
}
// 56 << 10 is 57,344 bytes and 56 << 20 is 58,720,256, a factor of 1024.
BENCHMARK(ParseVideo)->Arg(56 << 10)->Arg(56 << 20)->UseRealTime();

}  // namespace
