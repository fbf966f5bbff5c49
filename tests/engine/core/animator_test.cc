#include "engine/core/animator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <tuple>

#include "support/engine_death.h"
#include "support/process.h"

namespace qelengine {
namespace {

using Zoom = std::tuple<float, float>;  // field of view, distance

TEST(Animator, InterpolatorsFollowTheirClosedForms) {
  AccelerateDecelerateInterpolator smooth;
  DecelerateInterpolator once(1.0f), twice(2.0f);
  for (int i = 0; i <= 100; ++i) {
    const double t = i / 100.0;
    SCOPED_TRACE(t);
    EXPECT_NEAR(smooth.GetInterpolation(static_cast<float>(t)),
                0.5 - 0.5 * std::cos(t * std::numbers::pi), 1e-6);
    EXPECT_NEAR(once.GetInterpolation(static_cast<float>(t)), t * (2 - t), 1e-6);
    EXPECT_NEAR(twice.GetInterpolation(static_cast<float>(t)), 1 - std::pow(1 - t, 4), 1e-6);
  }
}

TEST(Animator, AZoomMatchesInterpolationElsewhere) {
  Animator<Zoom> zoom;
  EXPECT_EQ(zoom.duration, 300000);
  zoom.BeginWith({90.0f, 1.0f});
  zoom.Keyframe(0.4f, {60.0f, 2.5f});
  zoom.Keyframe(1.0f, {75.0f, 0.5f}, Ptr<TimeInterpolator>(new DecelerateInterpolator(1.0f)));
  std::string values;
  for (int i = 0; i <= 10; ++i) {
    const auto [fov, distance] = zoom.Evaluate(i / 10.0f);
    values += std::to_string(fov) + " " + std::to_string(distance) + "\n";
  }
  const std::string script = R"(
import numpy as np
keys = np.array([0.0, 0.4, 1.0])
fov = np.array([90.0, 60.0, 75.0])
distance = np.array([1.0, 2.5, 0.5])
for t in np.linspace(0, 1, 11):
    k = min(max(np.searchsorted(keys, t, side="right"), 1), 2)
    local = (t - keys[k - 1]) / (keys[k] - keys[k - 1])
    if k == 2:
        local = 1 - (1 - local) ** 2
    shaped = keys[k - 1] + local * (keys[k] - keys[k - 1])
    print(np.interp(shaped, keys, fov), np.interp(shaped, keys, distance))
)";
  const std::vector<double> expected = support::ParseNumbers(support::RunPython(script));
  const std::vector<double> got = support::ParseNumbers(values);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-4) << i;

  testing::internal::CaptureStdout();
  zoom.Start(500000, 1234);
  zoom.Start(200000, 99);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Animator: start again\n");
  EXPECT_TRUE(zoom.running);
  EXPECT_EQ(zoom.duration, 200000);
  EXPECT_EQ(zoom.startTime, 99);

  Animator<Zoom> copy;
  copy = zoom;
  EXPECT_EQ(copy.KeyFrames().size(), 3u);
  EXPECT_EQ(std::get<0>(copy.Evaluate(0.7f)), std::get<0>(zoom.Evaluate(0.7f)));
  EXPECT_TRUE(copy.running);
  zoom.Reset();
  EXPECT_TRUE(zoom.KeyFrames().empty());
  EXPECT_FALSE(zoom.running);
}

// A fraction outside the keyframes holds the nearer end; one that is no number has made no
// progress and holds the start.
TEST(Animator, FractionsPastTheKeyframesHoldAnEnd) {
  Animator<Zoom> zoom;
  zoom.BeginWith({90.0f, 1.0f});
  zoom.Keyframe(0.5f, {60.0f, 2.5f});
  zoom.Keyframe(0.8f, {75.0f, 0.5f}, Ptr<TimeInterpolator>(new AccelerateDecelerateInterpolator));
  const Zoom start{90.0f, 1.0f}, end{75.0f, 0.5f};
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float t;
    Zoom expected;
  } cases[] = {{std::nanf(""), start},
               {-inf, start},
               {-1.0f, start},
               {0.0f, start},
               {0.8f, end},
               {1.0f, end},
               {2.0f, end},
               {inf, end}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(zoom.Evaluate(c.t), c.expected);
  }
}

TEST(Animator, MisuseIsFatal) {
  using support::ExpectEngineDeath;
  ExpectEngineDeath(
      [] {
        Animator<Zoom>().Keyframe(1.0f, {1, 1});
      },
      "Animator: must call BeginWith before @method Keyframe\n");
  ExpectEngineDeath(
      [] {
        Animator<Zoom> animator;
        animator.BeginWith({0, 0});
        animator.Keyframe(0.5f, {1, 1});
        animator.Keyframe(0.5f, {2, 2});
      },
      "Animator: Keyframe fraction small than the previous one, current: 0.50, prev: 0.50\n");
  ExpectEngineDeath(
      [] {
        Animator<Zoom> animator;
        animator.BeginWith({0, 0});
        animator.Keyframe(std::nanf(""), {1, 1});
      },
      "Animator: Keyframe fraction small than the previous one, current: nan, prev: 0.00\n");
  ExpectEngineDeath(
      [] {
        Animator<Zoom> animator;
        animator.BeginWith({0, 0});
        animator.Evaluate(0.5f);
      },
      "Animator: must set at least one keyframe with @method Keyframe\n");
}

}  // namespace
}  // namespace qelengine
