// The engine's containers beside the standard ones.
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/core/containers/array.h"
#include "engine/core/containers/map.h"
#include "engine/core/containers/set.h"
#include "support/compare.h"

namespace {

using namespace qelengine;

// Neither side reserves room, so the cost of regrowing while a million ints arrive is part of the
// measurement. Reading the last element keeps the loop from being optimised away.
void ArrayAdd(benchmark::State& state) {
  constexpr int kCount = 1000000;
  support::Compare(
      state,
      [] {
        Array<int> array;
        for (int i = 0; i < kCount; ++i) array.Add(i);
        benchmark::DoNotOptimize(array.Back());
      },
      [] {
        std::vector<int> vector;
        for (int i = 0; i < kCount; ++i) vector.push_back(i);
        benchmark::DoNotOptimize(vector.back());
      });
}
BENCHMARK(ArrayAdd)->UseRealTime();

// Returns count distinct keys in random order. The set drops duplicates, so the loop runs until
// enough different values are in. The seed is fixed, so the same count gives the same keys in the
// same order on every call.
std::vector<int> RandomKeys(int count) {
  std::mt19937 random(41);
  std::set<int> keys;
  while (static_cast<int>(keys.size()) < count) keys.insert(static_cast<int>(random()));
  std::vector<int> shuffled(keys.begin(), keys.end());
  // A set iterates in ascending order; without the shuffle every container would be fed sorted
  // keys.
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  return shuffled;
}

// Times 100 rounds over 1000 present keys, 100,000 lookups a side. One side sums indices and the
// other sums values, so the totals differ; they only keep the lookups alive.
void MapFindIndex(benchmark::State& state) {
  const std::vector<int> keys = RandomKeys(1000);
  Map<int, int> map;
  std::map<int, int> peer;
  for (const int key : keys) {
    map.Add(key, key);
    peer.emplace(key, key);
  }
  support::Compare(
      state,
      [&] {
        int64_t sum = 0;
        for (int round = 0; round < 100; ++round)
          for (const int key : keys) sum += map.FindIndex(key);
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        // Keys span the whole int range, and 100,000 of them can add up to about 2 * 10^14, far
        // beyond 32 bits.
        int64_t sum = 0;
        for (int round = 0; round < 100; ++round)
          for (const int key : keys) sum += peer.find(key)->second;
        benchmark::DoNotOptimize(sum);
      });
}
BENCHMARK(MapFindIndex)->UseRealTime();

// Each round starts from an empty map and destroys it on leaving the closure, so freeing the
// entries is counted along with the inserts.
void MapBuild(benchmark::State& state) {
  const std::vector<int> keys = RandomKeys(static_cast<int>(state.range(0)));
  support::Compare(
      state,
      [&] {
        Map<int, int> map;
        for (const int key : keys) map.Add(key, key);
        benchmark::DoNotOptimize(map.Size());
      },
      [&] {
        std::map<int, int> map;
        for (const int key : keys) map.emplace(key, key);
        benchmark::DoNotOptimize(map.size());
      });
}
BENCHMARK(MapBuild)->Arg(1000)->UseRealTime();

// The same scheme as MapBuild, with keys alone.
void SetBuild(benchmark::State& state) {
  const std::vector<int> keys = RandomKeys(static_cast<int>(state.range(0)));
  support::Compare(
      state,
      [&] {
        Set<int> set;
        for (const int key : keys) set.Add(key);
        benchmark::DoNotOptimize(set.Size());
      },
      [&] {
        std::set<int> set;
        for (const int key : keys) set.insert(key);
        benchmark::DoNotOptimize(set.size());
      });
}
BENCHMARK(SetBuild)->Arg(1000)->UseRealTime();

}  // namespace
