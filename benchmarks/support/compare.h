#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace support {

// Runs `ours` and `peer` in turn, so that both meet the same machine, and reports their mean wall
// times and the counter "ratio": our time over the peer's.
template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours ours, Peer peer) {
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double, std::milli> our_time{}, peer_time{};
  for (auto _ : state) {
    const auto start = Clock::now();
    ours();
    const auto between = Clock::now();
    peer();
    our_time += between - start;
    peer_time += Clock::now() - between;
  }
  state.counters["ours_ms"] = {our_time.count(), benchmark::Counter::kAvgIterations};
  state.counters["peer_ms"] = {peer_time.count(), benchmark::Counter::kAvgIterations};
  state.counters["ratio"] = our_time / peer_time;
}

}  // namespace support
