/*
 * Runs the deque beside std::deque through one random sequence of operations, then pins down the
 * capacities, exception types and message text that such a run would not show.
 */
#include "geometry/deque.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace tvq {
namespace {

static_assert(std::random_access_iterator<Deque<double>::const_iterator>);

TEST(Deque, AgreesWithTheStandardDeque) {
  std::mt19937 random(1);
  Deque<int> ring;
  std::deque<int> model;
  for (int step = 0; step < 4000; ++step) {
    const auto choice = random() % 100;
    // An empty model forces a push, so pop_front below never meets an empty ring. Pushes outweigh
    // pops, 55 to 43 in 100, so the contents tend to grow between resizes.
    if (choice < 55 || model.empty()) {
      ring.push_back(step);
      model.push_back(step);
    } else if (choice < 98) {
      ring.pop_front();
      model.pop_front();
    } else if (choice == 98) {
      const size_t count = random() % (ring.capacity() / 8 + 200);
      ring.resize(count, -1);
      model.resize(count, -1);
    } else {
      ring = Deque<int>(ring);
    }
    ASSERT_TRUE(std::ranges::equal(ring, model)) << step;
  }
}

TEST(Deque, DoublesWhenFullAndKeepsElementsAfterAnExactResize) {
  Deque<double> ring;
  ring.resize(63, 0);
  EXPECT_EQ(ring.capacity(), 64);
  ring.push_back(1);
  EXPECT_EQ(ring.capacity(), 128);
  ring.resize(200, 2);
  EXPECT_EQ(ring.capacity(), 200);
  ring.push_back(ring[63]);
  EXPECT_EQ(ring.front(), 0);
  EXPECT_EQ(ring.back(), 1);
}

TEST(Deque, RefusesMissingElementsAndImpossibleSizes) {
  Deque<double> ring;
  EXPECT_THROW(ring.front(), std::out_of_range);
  EXPECT_THROW(ring.back(), std::out_of_range);
  EXPECT_THROW(ring.pop_front(), std::out_of_range);
  ring = {1, 2, 3};
  // 2^61 doubles of 8 bytes need 2^64 bytes, which wraps to 0 in a 64-bit size_t, so only a check
  // on the count itself can catch it.
  EXPECT_THROW(ring.reserve(size_t{1} << 61), std::bad_alloc);
  try {
    ring.at(5);
    FAIL();
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "Deque: index (which is 5) >= this->size() (which is 3)");
  }
}

}  // namespace
}  // namespace tvq
