/*
 * Checks the argument order of the raw memory calls by their effect on small arrays, and the unit,
 * origin and direction of the engine clock against the standard steady clock.
 */
#include "engine/core/memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace qelengine {
namespace {

TEST(Memory, ArgumentOrderIsSourceFirstAndSizeBeforeValue) {
  uint8_t a[4] = {1, 2, 3, 4};
  uint8_t b[4] = {9, 9, 9, 9};
  Memory::Copy(a, b, 4);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(a[0], 1);

  uint8_t overlap[6] = {1, 2, 3, 4, 5, 6};
  // Source and target share two elements, so a plain forward copy would end in 1, 2, 1, 2 instead
  // of 1, 2, 3, 4.
  Memory::Move(overlap, overlap + 2, 4);
  EXPECT_EQ(overlap[2], 1);
  EXPECT_EQ(overlap[5], 4);

  uint8_t d[4] = {0, 0, 0, 0};
  Memory::Fill(d, 3, 0xAB);
  EXPECT_EQ(d[2], 0xAB);
  EXPECT_EQ(d[3], 0);
  Memory::Clear(d, 2);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[2], 0xAB);
}

TEST(Clock, CountsMicrosecondsFromProgramStartWithoutGoingBack) {
  const int64_t first = Clock::Now();
  // The test program has run for well under a minute when it gets here.
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 60'000'000);
  int64_t last = first;
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = Clock::Now();
    ASSERT_GE(now, last);
    last = now;
  }
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) {
  }
  EXPECT_GE(Clock::Now() - first, 20'000);
}

}  // namespace
}  // namespace qelengine
