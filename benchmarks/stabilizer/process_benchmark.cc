// Whole clips at 1 kHz through each road of Process, beside a bare Eigen loop that only integrates
// the gyroscope. The argument is the clip's length in minutes; the ratio and the heap
// that the result holds per sample should not depend on it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "stabilizer/gyro_stabilizer.h"
#include "support/camera_motion.h"
#include "support/compare.h"
#include "support/gyro_peer.h"
#include "support/memory.h"

namespace tvq::Stabilizer {
namespace {

using support::BareEigenLoop;
using support::HeapInUse;

constexpr int kFilterDecimated = 7;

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
