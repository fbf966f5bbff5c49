#include "engine/input/velocity_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/input/input_event.h"
#include "support/engine_death.h"
#include "support/process.h"

namespace qelengine::_priv {
namespace {

constexpr int64_t kFrameUs = 8000;

// Feeds pointer 0 along (vx, vy) units per second, one sample per frame.
void FeedConstantVelocity(VelocityTracker& tracker, int samples, float vx, float vy) {
  for (int i = 0; i < samples; ++i) {
    const int64_t time = 1000000 + i * kFrameUs;
    IdSet ids;
    ids.add(0);
    const float seconds = static_cast<float>(i * kFrameUs) * 1e-6f;
    const glm::vec2 position(100 + vx * seconds, 50 + vy * seconds);
    tracker.addSample(time, ids, &position);
  }
}

TEST(VelocityTracker, EveryStrategyFindsAConstantVelocity) {
  for (const char* name : {"lsq1", "lsq2", "lsq3", "wlsq2-delta", "wlsq2-central", "wlsq2-recent",
                           "int1", "int2", "legacy"}) {
    SCOPED_TRACE(name);
    VelocityTracker tracker(name);
    FeedConstantVelocity(tracker, 12, 750.0f, -320.0f);
    float vx = 0, vy = 0;
    ASSERT_TRUE(tracker.velocity(0, vx, vy));
    EXPECT_NEAR(vx, 750.0f, 7.5f);
    EXPECT_NEAR(vy, -320.0f, 3.2f);
    EXPECT_EQ(tracker.activeId(), 0);
  }
}

TEST(VelocityTracker, LeastSquaresMatchesAWeightedPolynomialFitElsewhere) {
  // Uneven times and a curved, noisy path, so that the weights and the degree matter.
  std::mt19937 random(31);
  std::vector<int64_t> times;
  std::vector<float> xs;
  int64_t time = 500000;
  for (int i = 0; i < 14; ++i) {
    time += 4000 + random() % 9000;
    times.push_back(time);
    const double s = (time - 500000) * 1e-6;
    xs.push_back(static_cast<float>(20 + 900 * s - 2500 * s * s + (random() % 100) * 0.05));
  }
  for (const char* name :
       {"lsq1", "lsq2", "lsq3", "wlsq2-delta", "wlsq2-central", "wlsq2-recent"}) {
    SCOPED_TRACE(name);
    VelocityTracker tracker(name);
    for (size_t i = 0; i < times.size(); ++i) {
      IdSet ids;
      ids.add(0);
      const glm::vec2 position(xs[i], 0.0f);
      tracker.addSample(times[i], ids, &position);
    }
    VelocityTracker::Estimate estimate;
    ASSERT_TRUE(tracker.estimate(0, estimate));

    // The same system in numpy: times in seconds relative to the newest sample, weights as the
    // strategy defines them (milliseconds between samples), highest power first.
    std::string input = std::string(name) + "\n";
    for (size_t i = 0; i < times.size(); ++i)
      input += std::to_string(times[i]) + " " + std::to_string(xs[i]) + "\n";
    const std::string script = R"(
import sys, numpy as np
lines = sys.stdin.read().split("\n")
name = lines[0]
rows = [list(map(float, l.split())) for l in lines[1:] if l.strip()]
us = np.array([r[0] for r in rows])[::-1]
x = np.array([r[1] for r in rows])[::-1]
degree = {"lsq1": 1, "lsq3": 3}.get(name, 2)
age = (us[0] - us) / 1000.0
def weight(i):
    if name == "wlsq2-delta":
        if i == 0: return 1.0
        d = (us[i - 1] - us[i]) / 1000.0
        return 0.5 if d < 0 else (0.5 + d * 0.05 if d < 10 else 1.0)
    a = age[i]
    if name == "wlsq2-central":
        if a < 0: return 0.5
        if a < 10: return 0.5 + a * 0.05
        if a < 50: return 1.0
        if a < 60: return 0.5 + (60 - a) * 0.05
        return 0.5
    if name == "wlsq2-recent":
        if a < 50: return 1.0
        if a < 100: return 0.5 + (100 - a) * 0.01
        return 0.5
    return 1.0
w = np.array([weight(i) for i in range(len(x))])
t = -(us[0] - us) * 1e-6
coefficients = np.polyfit(t, x, degree, w=w)
print(coefficients[-2], coefficients[-1])
)";
    const std::vector<double> fit = support::ParseNumbers(support::RunPython(script, {}, input));
    ASSERT_EQ(fit.size(), 2u);
    EXPECT_NEAR(estimate.xCoefficients[1], fit[0], std::fabs(fit[0]) * 0.01);
    EXPECT_NEAR(estimate.xCoefficients[0], fit[1], std::fabs(fit[1]) * 0.01);
  }
}

InputEvent PanEvent(int32_t type, int64_t time, float x) {
  InputEvent event(type);
  event.Time = time;
  event.TouchPosition[0] = glm::vec2(x, 0.0f);
  return event;
}

TEST(VelocityTracker, IntegratingFollowsPanEventsAndIgnoresSamplesTooClose) {
  VelocityTracker tracker;
  tracker.addSample(PanEvent(InputEventType::PanningStarted, 0, 0));
  tracker.addSample(PanEvent(InputEventType::Panning, 16000, 16));
  tracker.addSample(PanEvent(InputEventType::MouseMove, 20000, 999));
  tracker.addSample(PanEvent(InputEventType::PanningEnded, 32000, 32));
  float vx = 0, vy = 0;
  ASSERT_TRUE(tracker.velocity(0, vx, vy));
  EXPECT_NEAR(vx, 1000.0f, 0.01f);
  EXPECT_EQ(vy, 0.0f);

  VelocityTracker close;
  close.addSample(PanEvent(InputEventType::PanningStarted, 0, 0));
  close.addSample(PanEvent(InputEventType::PanningEnded, 1000, 50));
  VelocityTracker::Estimate estimate;
  ASSERT_TRUE(close.estimate(0, estimate));
  EXPECT_EQ(estimate.degree, 0u);
  EXPECT_FALSE(close.velocity(0, vx, vy));
  EXPECT_EQ(vx, 0.0f);
  EXPECT_FALSE(close.velocity(7, vx, vy));
}

TEST(VelocityTracker, APauseOf40MsRestartsEveryStrategy) {
  for (const char* name : {"lsq2", "int2", "legacy"}) {
    SCOPED_TRACE(name);
    VelocityTracker tracker(name);
    tracker.addSample(PanEvent(InputEventType::PanningStarted, 0, 0));
    tracker.addSample(PanEvent(InputEventType::Panning, 16000, 16));
    tracker.addSample(PanEvent(InputEventType::PanningEnded, 56000, 32));
    VelocityTracker::Estimate estimate;
    ASSERT_TRUE(tracker.estimate(0, estimate));
    EXPECT_EQ(estimate.degree, 0u);
    float vx, vy;
    EXPECT_FALSE(tracker.velocity(0, vx, vy));
  }
}

// A touch position that is no number, or so far out that the fit overflows, leaves no velocity:
// false with zeros from every strategy, as without samples.
TEST(VelocityTracker, PositionsThatAreNoNumbersGiveNoVelocity) {
  const struct {
    const char* what;
    float x;
  } cases[] = {{"NaN", std::nanf("")}, {"3e38", 3e38f}};
  for (const auto& c : cases) {
    for (const char* name : {"lsq1", "lsq2", "lsq3", "wlsq2-delta", "wlsq2-central", "wlsq2-recent",
                             "int1", "int2", "legacy"}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << name);
      VelocityTracker tracker(name);
      IdSet ids;
      ids.add(0);
      for (int i = 0; i < 10; ++i) {
        const glm::vec2 position(i == 5 || c.x > 1e30f ? c.x * (i % 2 ? 1 : -1) : i * 8.0f, i);
        tracker.addSample(1000000 + i * kFrameUs, ids, &position);
      }
      float vx = 5, vy = 5;
      EXPECT_FALSE(tracker.velocity(0, vx, vy));
      EXPECT_EQ(vx, 0.0f);
      EXPECT_EQ(vy, 0.0f);
    }
  }
}

// The last microseconds before the clock's largest value give the velocity as any others: the
// test for a pause must not pass that value.
TEST(VelocityTracker, TimesJustBeforeTheEndOfTheClock) {
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  for (const char* name : {"lsq1", "lsq2", "lsq3", "wlsq2-delta", "wlsq2-central", "wlsq2-recent",
                           "int1", "int2", "legacy"}) {
    SCOPED_TRACE(name);
    VelocityTracker tracker(name);
    IdSet ids;
    ids.add(0);
    for (int i = 0; i < 6; ++i) {
      const glm::vec2 position(i * 8.0f, 0);
      tracker.addSample(kLast - (5 - i) * kFrameUs, ids, &position);
    }
    float vx = 0, vy = 0;
    EXPECT_TRUE(tracker.velocity(0, vx, vy));
    EXPECT_NEAR(vx, 1000.0f, 1.0f);
    // The last time once more, where the pointer already was, is no step past the clock's end.
    const glm::vec2 again(40.0f, 0);
    tracker.addSample(kLast, ids, &again);
    EXPECT_TRUE(tracker.velocity(0, vx, vy));
    EXPECT_NEAR(vx, 1000.0f, 1.0f);
  }
}

// A null name is no strategy's: none is made, and the tracker keeps its own.
TEST(VelocityTracker, ANullStrategyNameIsUnknown) {
  EXPECT_EQ(makeStrategy(nullptr), nullptr);
  VelocityTracker tracker("lsq2");
  EXPECT_FALSE(tracker.setStrategy(nullptr));
  FeedConstantVelocity(tracker, 12, 750.0f, 0.0f);
  float vx = 0, vy = 0;
  ASSERT_TRUE(tracker.velocity(0, vx, vy));
  EXPECT_NEAR(vx, 750.0f, 7.5f);
}

TEST(VelocityTracker, HistoryStrategiesKeepToTheirWindows) {
  IdSet ids;
  ids.add(0);
  const glm::vec2 old(0, 0), recent(10, 10);
  // Samples every 35 ms on a line of 1000 units per second, except the two oldest, which lie more
  // than 300 ms behind the newest and far off the line.
  VelocityTracker lsq("lsq2");
  VelocityTracker::Estimate estimate;
  for (int64_t time = 0; time <= 350000; time += 35000) {
    const glm::vec2 position(time < 70000 ? -5000.0f : time / 1000.0f, 0.0f);
    lsq.addSample(time, ids, &position);
  }
  ASSERT_TRUE(lsq.estimate(0, estimate));
  EXPECT_EQ(estimate.degree, 2u);
  EXPECT_EQ(estimate.time, 350000);
  EXPECT_NEAR(estimate.xCoefficients[1], 1000.0f, 1.0f);

  VelocityTracker single("lsq2");
  single.addSample(5, ids, &recent);
  ASSERT_TRUE(single.estimate(0, estimate));
  EXPECT_EQ(estimate.degree, 0u);
  EXPECT_EQ(estimate.xCoefficients[0], 10.0f);
  EXPECT_EQ(estimate.confidence, 1.0f);

  // Samples less than 10 ms after the oldest one give the legacy strategy nothing to measure.
  VelocityTracker legacy("legacy");
  legacy.addSample(0, ids, &old);
  legacy.addSample(4000, ids, &recent);
  legacy.addSample(9000, ids, &recent);
  ASSERT_TRUE(legacy.estimate(0, estimate));
  EXPECT_EQ(estimate.degree, 0u);
  legacy.addSample(20000, ids, &recent);
  ASSERT_TRUE(legacy.estimate(0, estimate));
  EXPECT_EQ(estimate.degree, 1u);
  EXPECT_NEAR(estimate.xCoefficients[1], 500.0f, 0.5f);  // 10 units in 20 ms
}

TEST(IdSet, RemembersTheOrderOfAdding) {
  IdSet ids;
  ids.add(5);
  ids.add(6);
  ids.add(7);
  ids.remove(5);
  ids.add(8);  // takes the free slot 0
  EXPECT_EQ(ids.indexOf(8), 0);
  EXPECT_EQ(ids.idAt(ids.firstSlot()), 6);
  EXPECT_EQ(ids.idAt(ids.lastSlot()), 8);
  EXPECT_EQ(ids.count(), 3);
  using support::ExpectEngineDeath;
  ExpectEngineDeath(
      [] {
        IdSet full;
        for (int i = 0; i < 33; ++i) full.add(i);
      },
      "failed add id: 32, id set full\n");
  ExpectEngineDeath([] { IdSet().indexOf(3); }, "id: 3 not found in set\n");
  ExpectEngineDeath([] { IdSet().firstSlot(); }, "no id in set\n");
  ExpectEngineDeath([] { VelocityTracker tracker("lsq2x"); }, "configure stragegy failed: lsq2x\n");
}

}  // namespace
}  // namespace qelengine::_priv
