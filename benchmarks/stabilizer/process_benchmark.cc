// Whole clips at 1 kHz through each road of Process, beside a bare Eigen loop that only integrates
// the gyroscope. The argument is the clip's length in minutes; the ratio and the heap
// that the result holds per sample should not depend on it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "stabilizer/gyro_stabilizer.h"
#include "support/camera_motion.h"
#include "support/compare.h"

namespace tvq::Stabilizer {
namespace {

constexpr int kFilterDecimated = 7;

double HeapInUse() {
  const auto info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

void BareEigenLoop(const std::vector<ImuSample>& samples) {
  std::vector<Eigen::Quaterniond> track = {Eigen::Quaterniond::Identity()};
  track.reserve(samples.size());
  for (size_t i = 1; i < samples.size(); ++i) {
    const Eigen::Vector3d turn =
        -(samples[i - 1].gyro + samples[i].gyro) / 2 * (samples[i].time - samples[i - 1].time);
    track.push_back(
        (Eigen::AngleAxisd(turn.norm(), turn.normalized()) * track.back()).normalized());
  }
  benchmark::DoNotOptimize(track.data());
}

void Process(benchmark::State& state, int filter_type) {
  const auto samples = support::CameraMotion::Shaky().Samples(60.0 * state.range(0), 1000);
  const auto process = [&] {
    const double heap_before = HeapInUse();
    GyroStabilizer stabilizer(support::kBodyAxesGyroType, filter_type, 1);
    if (stabilizer.Process(samples, false, false) != 0) state.SkipWithError("Process failed");
    state.counters["bytes_per_sample"] = (HeapInUse() - heap_before) / samples.size();
  };
  support::Compare(state, process, [&] { BareEigenLoop(samples); });
}

void Lengths(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(Process, gyro_only, kFilterGyroOnly)->Apply(Lengths);
BENCHMARK_CAPTURE(Process, low_pass_aligned, kFilterLowPassAligned)->Apply(Lengths);
BENCHMARK_CAPTURE(Process, decimated, kFilterDecimated)->Apply(Lengths);
BENCHMARK_CAPTURE(Process, estimator, kFilterForwardBackward)->Apply(Lengths);

}  // namespace
}  // namespace tvq::Stabilizer
