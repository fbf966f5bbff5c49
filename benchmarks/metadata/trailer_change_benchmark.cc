// Changes of a clip's trailer of 200 MiB on the local disk, beside writing the same bytes with
// pwrite and fsync, which is what a change that cared for nothing but its bytes would cost. The
// argument is the size of the bytes written. The counter "peak_growth_kb" is how far the
// process's memory rose during our change.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/unique_fd.h"
#include "metadata/io_tool.h"
#include "metadata/source/file_source.h"
#include "support/compare.h"
#include "support/files.h"
#include "support/memory.h"
#include "support/trailer.h"

namespace {

using support::TrailerRecord;

constexpr size_t kLargeSize = 200 << 20;

struct Clip {
  Clip() {
    tvq::GetLogConfig().min_severity = tvq::ERROR;
    support::WriteFile(path, support::RandomBytes(1 << 20));
    support::AppendLargeChainedTrailer(
        path, {}, TrailerRecord::kGyro, support::RandomBytes(1 << 20, 2), kLargeSize,
        {{TrailerRecord::kMetadata, TrailerRecord::kProtobuf, "metadata of the clip"}});
    support::WriteFile(peer_path, "");
  }

  support::TempDir dir;
  const std::string path = dir / "clip.mp4";
  const std::string peer_path = dir / "peer";
};

Clip& GetClip() {
  static Clip clip;
  return clip;
}

// Appends `bytes` to a file of its own and makes them durable, then cuts them off again.
void WriteWithPwrite(const std::string& bytes) {
  const chisel::UniqueFd file(open(GetClip().peer_path.c_str(), O_RDWR | O_CLOEXEC));
  CHECK(pwrite(file.get(), bytes.data(), bytes.size(), 0) == std::ssize(bytes));
  CHECK(fsync(file.get()) == 0);
  CHECK(ftruncate(file.get(), 0) == 0);
}

template <typename Change>
void CompareChange(benchmark::State& state, Change change) {
  // Every change writes other bytes, or it would find nothing to do.
  std::string bytes = support::RandomBytes(state.range(0), 3);
  extra_info::FileSource source(GetClip().path);
  extra_info::IOTool tool(&source);
  CHECK(tool.ReadHeader() == 0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = support::StatusKb("VmRSS");
  support::Compare(
      state,
      [&] {
        ++bytes[0];
        CHECK(change(tool, bytes) == 0);
      },
      [&] { WriteWithPwrite(bytes); });
  state.counters["peak_growth_kb"] = static_cast<double>(support::StatusKb("VmHWM") - before);
}

// The appended records pile up: a few MiB more on a trailer of 200 MiB.
void AppendRecord(benchmark::State& state) {
  CompareChange(state, [](extra_info::IOTool& tool, const std::string& bytes) {
    extra_info::FrameInfo info{extra_info::FrameTypeExposure, extra_info::FrameFormatBinary};
    return tool.AppendFrame(info, bytes.data(), static_cast<int>(bytes.size()));
  });
}
BENCHMARK(AppendRecord)->Arg(64 << 10)->UseRealTime()->Iterations(20);

void EditMetadata(benchmark::State& state) {
  CompareChange(state, [](extra_info::IOTool& tool, const std::string& bytes) {
    extra_info::FrameInfo info{extra_info::FrameTypeMetadata, extra_info::FrameFormatProtobuf};
    return tool.WriteFrame(info, bytes.data(), static_cast<int>(bytes.size()));
  });
}
BENCHMARK(EditMetadata)->Arg(1 << 10)->UseRealTime()->Iterations(20);

}  // namespace
