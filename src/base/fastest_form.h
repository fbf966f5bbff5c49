// Choosing among forms of one routine that give the same results, by timing them on the processor
// at hand rather than by its name: which form is faster depends on the cost of its instructions
// (gathers, for one) and on the cache sizes, and neither follows the vendor.
#pragma once

#include <chrono>
#include <vector>

namespace tvq {

// The index of the fastest of `forms` forms: `run`(f) runs form f once on a small working set.
// Each form runs once to warm the caches, then `rounds` times, the forms in turn, and its least
// time counts, so that a core taken away for a while costs one round of one form and not the
// choice. A tie goes to the lower index.
template <typename Run>
int FastestForm(int forms, Run&& run, int rounds = 9) {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::duration> least(forms, Clock::duration::max());
  for (int f = 0; f < forms; ++f) run(f);
  for (int round = 0; round < rounds; ++round) {
    // Every other round runs the forms backwards, so that none always follows the same one.
    for (int i = 0; i < forms; ++i) {
      const int f = round % 2 == 0 ? i : forms - 1 - i;
      const auto start = Clock::now();
      run(f);
      const auto taken = Clock::now() - start;
      if (taken < least[f]) least[f] = taken;
    }
  }
  int fastest = 0;
  for (int f = 1; f < forms; ++f) {
    if (least[f] < least[fastest]) fastest = f;
  }
  return fastest;
}

}  // namespace tvq
