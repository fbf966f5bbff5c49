/*
 * Exercises a fixed-size ring of timestamped orientations through pushes, resizes, lookups and a
 * concurrent writer. Lookups take fractional milliseconds and answer with an orientation
 * interpolated between the two neighbouring samples. A failed lookup repeats the last successful
 * answer, so the order of calls within a test matters. Interpolation is checked against
 * hand-worked angles about one axis and against SciPy for arbitrary rotations.
 */
#include "render/stabilization/queue/circular_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include "support/process.h"
#include "support/wait.h"

namespace qelrender {
namespace {

GyroQueueEntry Entry(int64_t ms, const glm::quat& orientation = glm::quat(1, 0, 0, 0)) {
  GyroQueueEntry entry;
  entry.timestampMs = ms;
  entry.orientation = orientation;
  return entry;
}

// Rotations about one shared axis interpolate linearly in angle, so expected values can be worked
// out by plain arithmetic.
glm::quat AboutZ(float radians) { return glm::angleAxis(radians, glm::vec3(0, 0, 1)); }

TEST(CircularQueue, HoldsOneLessThanItsSlotsAndDropsTheOldest) {
  CircularQueue queue(4, "test");
  EXPECT_FALSE(queue.Contains(0));
  for (int64_t ms : {100, 200, 300}) queue.PushBack(Entry(ms));
  EXPECT_EQ(queue.Size(), 3);
  EXPECT_TRUE(queue.Contains(100));
  // Four slots hold three entries, so this push evicts 100 and leaves 200, 300, 400. That puts 150
  // before the oldest.
  queue.PushBack(Entry(400));
  EXPECT_EQ(queue.Size(), 3);
  EXPECT_EQ(queue.Front().timestampMs, 200);
  EXPECT_FALSE(queue.Contains(150));
  EXPECT_TRUE(queue.Contains(400));
}

TEST(CircularQueue, FailedLookupsAnswerTheLastGoodEntry) {
  CircularQueue queue(8, "test");
  EXPECT_EQ(queue.GetGyroData(5).timestampMs, 0);  // Empty: the default entry.
  queue.PushBackList({Entry(100, AboutZ(0.1f)), Entry(200, AboutZ(0.2f)), Entry(200, AboutZ(0.3f)),
                      Entry(300, AboutZ(0.4f))});

  const GyroQueueEntry mid = queue.GetGyroData(150.9);
  EXPECT_EQ(mid.timestampMs, 150);
  // The timestamp is cut to 150, but the angle uses the full 150.9: 0.509 of the way from 0.1 to
  // 0.2.
  EXPECT_NEAR(glm::angle(mid.orientation), 0.1 + 0.1 * 0.509, 1e-5);

  // Order matters: the first two rows fail and repeat the 150 answered above, so they must run
  // before a row that succeeds. The range check works on the truncated time: 99.5 becomes 99 and
  // misses, 300.7 becomes 300 and hits.
  const struct {
    const char* what;
    double timeMs;
    int64_t answeredMs;
  } cases[] = {
      {"before the oldest, truncated", 99.5, 150},   {"after the newest", 300.5 + 1, 150},
      {"the newest, truncated", 300.7, 300},         {"the oldest", 100, 100},
      {"the later of equal neighbours", 200.5, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(queue.GetGyroData(c.timeMs).timestampMs, c.answeredMs);
  }
  // Starting from the earlier entry at 200 would give an angle near 0.2 instead of 0.3.
  EXPECT_NEAR(glm::angle(queue.GetGyroData(200.5).orientation), 0.3 + 0.1 * 0.005, 1e-5);

  // Times that are no number, or beyond every whole millisecond, lie outside the samples too.
  queue.GetGyroData(150.9);
  // The lookup at 150.9 makes 150 the last good answer again, since the previous one left 200. The
  // last value is 2^63, one past the largest int64_t.
  for (const double t :
       {std::nan(""), double{INFINITY}, -double{INFINITY}, 1e300, -9.3e18, 9223372036854775808.0}) {
    EXPECT_EQ(queue.GetGyroData(t).timestampMs, 150) << t;
  }
}

TEST(CircularQueue, ResizeKeepsTheNewestEntriesInOrder) {
  CircularQueue queue(6, "test");
  for (int64_t ms = 0; ms < 800; ms += 100) queue.PushBack(Entry(ms));  // Wrapped: 300 .. 700.
  // Too few slots, and more than the machine holds: refused, the ring as it was.
  for (const int slots : {1, 0, -5, std::numeric_limits<int>::max()}) {
    queue.Resize(slots);
    EXPECT_EQ(queue.Capacity(), 6) << slots;
    EXPECT_EQ(queue.Size(), 5) << slots;
  }
  // Four slots keep three of the five entries: 500, 600 and 700.
  queue.Resize(4);
  EXPECT_EQ(queue.Size(), 3);
  EXPECT_EQ(queue.Front().timestampMs, 500);
  EXPECT_EQ(queue.GetGyroData(650).timestampMs, 650);
  queue.Resize(10);
  EXPECT_EQ(queue.Size(), 3);
  queue.PushBack(Entry(800));
  EXPECT_EQ(queue.Size(), 4);
  EXPECT_TRUE(queue.Contains(800));
  EXPECT_EQ(queue.Front().timestampMs, 500);
}

// Ring lookups across the wrap against SciPy's spherical interpolation of the same samples.
TEST(CircularQueue, LookupsMatchScipySlerpAcrossTheWrap) {
  std::mt19937 random(7);
  std::normal_distribution<float> normal;
  CircularQueue queue(16, "test");
  std::ostringstream samples;
  for (int i = 0; i < 40; ++i) {
    const glm::quat q =
        glm::normalize(glm::quat(normal(random), normal(random), normal(random), normal(random)));
    queue.PushBack(Entry(i * 50, q));
    // Sixteen slots hold the last 15 of 40 pushes, i = 25 to 39, or 1250 to 1950 ms. This bound
    // and the query range must change with the slot count. Components go out as x, y, z, w, the
    // order from_quat reads.
    if (i >= 25) samples << i * 50 << " " << q.x << " " << q.y << " " << q.z << " " << q.w << "\n";
  }
  std::vector<double> times;
  std::uniform_real_distribution<double> within(1250, 1950);
  for (int i = 0; i < 50; ++i) times.push_back(within(random));
  std::ostringstream queries;
  for (double t : times) queries << t << " ";

  const std::string script = R"(
import sys
import numpy as np
from scipy.spatial.transform import Rotation, Slerp
rows = np.array([[float(v) for v in line.split()] for line in sys.argv[1].strip().split("\n")])
times = np.array([float(v) for v in sys.argv[2].split()])
slerp = Slerp(rows[:, 0], Rotation.from_quat(rows[:, 1:]))
for q in slerp(times).as_quat():
    print(*q)
)";
  const auto expected =
      support::ParseNumbers(support::RunPython(script, {samples.str(), queries.str()}));
  ASSERT_EQ(expected.size(), 4 * times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    const glm::quat q = queue.GetGyroData(times[i]).orientation;
    const double dot = q.x * expected[4 * i] + q.y * expected[4 * i + 1] +
                       q.z * expected[4 * i + 2] + q.w * expected[4 * i + 3];
    // q and -q are the same rotation, so the sign of the dot product is ignored.
    EXPECT_NEAR(std::abs(dot), 1.0, 1e-5) << "at " << times[i];
  }
}

TEST(CircularQueue, ReadsWhileAnotherThreadFeeds) {
  constexpr int64_t kLast = 20000;
  CircularQueue queue(1000, "test");
  queue.PushBack(Entry(0));
  std::atomic<int64_t> newest = 0;
  std::thread feeder([&] {
    for (int64_t ms = 1; ms <= kLast; ++ms) {
      queue.PushBack(Entry(ms, AboutZ(static_cast<float>(ms) * 1e-4f)));
      // Published after the push, so a reader never sees a time that has not been stored yet.
      newest = ms;
    }
  });
  for (int read = 0; read < 3000; ++read) {
    // Staying 10 ms behind puts the time between stored samples. If the feeder laps the reader,
    // the last good entry answers, so only unit length is checked.
    const double t = static_cast<double>(std::max<int64_t>(newest - 10, 0)) + 0.5;
    const GyroQueueEntry entry = queue.GetGyroData(t);
    EXPECT_NEAR(glm::length(entry.orientation), 1.0f, 1e-5f);
  }
  // Keep to EXPECT before the join: an ASSERT would return early and destroy a joinable thread,
  // which terminates the process.
  EXPECT_TRUE(support::WaitFor([&] { return queue.Contains(kLast); }));
  feeder.join();
  EXPECT_EQ(queue.Size(), 999);
  EXPECT_EQ(queue.GetGyroData(kLast - 0.5).timestampMs, kLast - 1);
}

}  // namespace
}  // namespace qelrender
