// What a benchmark reads of its own memory, from /proc/self and the allocator.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace support {

// A field of /proc/self/status in kB (VmRSS, the resident size; VmHWM, its peak), or -1.
inline long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// Runs `work` once to bring up its workers and their stacks, then again with the peak restarted
// (writing 5 to clear_refs), and reports the second run's growth of the peak as "peak_kb".
template <typename Work>
void ReportPeak(benchmark::State& state, Work work) {
  work();
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKb("VmRSS");
  work();
  state.counters["peak_kb"] = static_cast<double>(StatusKb("VmHWM") - before);
}

// The resident size in kB.
inline long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The bytes the allocator has handed out and not had back.
inline double HeapInUse() {
  const auto info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

}  // namespace support
