#include "base/fastest_form.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tvq {
namespace {

// Holds the core for `length`, whatever else the machine runs meanwhile.
void Spin(std::chrono::microseconds length) {
  const auto end = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < end) {
  }
}

TEST(FastestForm, PicksTheFormThatTakesLeastWhereverItStands) {
  using std::chrono::microseconds;
  const struct {
    const char* what;
    std::vector<microseconds> lengths;
    int fastest;
  } cases[] = {
      {"first", {microseconds(0), microseconds(3000)}, 0},
      {"second", {microseconds(3000), microseconds(0)}, 1},
      {"middle of three", {microseconds(2000), microseconds(200), microseconds(4000)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> runs(c.lengths.size());
    const int picked = FastestForm(static_cast<int>(c.lengths.size()), [&](int form) {
      ++runs[form];
      Spin(c.lengths[form]);
    });
    EXPECT_EQ(picked, c.fastest);
    // Once to warm up and once a round.
    for (const int count : runs) EXPECT_EQ(count, 10);
  }
  EXPECT_EQ(FastestForm(1, [](int) {}), 0);
}

}  // namespace
}  // namespace tvq
