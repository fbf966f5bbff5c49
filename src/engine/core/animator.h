// Keyframe animation of a tuple of floats. Keyframes are (fraction, value, interpolator), with
// fractions rising from 0; evaluating at a fraction interpolates between the two keyframes around
// it, the local fraction shaped by the later keyframe's interpolator. Times are microseconds of
// the engine clock. Not thread-safe.
#pragma once

#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/containers/ref_counted.h"
#include "engine/core/log.h"

namespace qelengine {

// Maps a fraction in [0, 1] to a shaped fraction.
class TimeInterpolator : public RefCounted {
 public:
  virtual float GetInterpolation(float t) = 0;
};

// Slow at both ends: cos((t + 1) pi) / 2 + 0.5.
class AccelerateDecelerateInterpolator : public TimeInterpolator {
 public:
  float GetInterpolation(float t) override;
};

// Fast at the start: 1 - (1 - t)^(2 factor).
class DecelerateInterpolator : public TimeInterpolator {
 public:
  explicit DecelerateInterpolator(float factor = 1.0f) : factor(factor) {}
  float GetInterpolation(float t) override;

 private:
  float factor;
};

// Component-wise linear interpolation of a tuple of floats.
template <typename Value>
struct DefaultEvaluator {
  Value Evaluate(float fraction, const Value& start, const Value& end) const {
    return std::apply(
        [&](const auto&... from) {
          return std::apply(
              [&](const auto&... to) { return Value{(from + (to - from) * fraction)...}; }, end);
        },
        start);
  }
};

template <typename Value, typename Evaluator = DefaultEvaluator<Value>>
class Animator {
 public:
  static constexpr int64_t kDefaultDuration = 300000;

  struct KeyFrame {
    float fraction;
    Value value;
    Ptr<TimeInterpolator> interpolator;  // null: linear
  };

  // Starts the keyframes anew at fraction 0 with `value`.
  void BeginWith(const Value& value) {
    keyframes.clear();
    keyframes.push_back({0.0f, value, nullptr});
    running = false;
    finished = false;
  }

  // Fractions must rise (a NaN does not); BeginWith comes first.
  void Keyframe(float fraction, const Value& value, Ptr<TimeInterpolator> interpolator = nullptr) {
    if (keyframes.empty()) QEL_ERROR("Animator: must call BeginWith before @method Keyframe\n");
    const float previous = keyframes.back().fraction;
    // Written as "not above", so that a fraction of no number is refused too.
    if (!(fraction > previous)) {
      QEL_ERROR(
          "Animator: Keyframe fraction small than the previous one, current: %.2f, prev: %.2f\n",
          fraction, previous);
    }
    keyframes.push_back({fraction, value, std::move(interpolator)});
  }

  void Start(int64_t durationUs, int64_t startTimeUs) {
    if (running) Log::Info("Animator: start again\n");
    duration = durationUs;
    startTime = startTimeUs;
    running = true;
    finished = false;
  }

  // Needs two keyframes at least. A fraction at or below 0, or one that is no number, gives the
  // first value; one at or past the last keyframe gives the last.
  Value Evaluate(float t) const {
    if (keyframes.size() < 2)
      QEL_ERROR("Animator: must set at least one keyframe with @method Keyframe\n");
    if (!(t > 0.0f)) return keyframes.front().value;
    if (t >= keyframes.back().fraction) return keyframes.back().value;
    size_t next = 1;
    while (keyframes[next].fraction <= t) ++next;
    const KeyFrame& from = keyframes[next - 1];
    const KeyFrame& to = keyframes[next];
    float local = (t - from.fraction) / (to.fraction - from.fraction);
    if (to.interpolator) local = to.interpolator->GetInterpolation(local);
    return evaluator.Evaluate(local, from.value, to.value);
  }

  void Reset() {
    keyframes.clear();
    running = false;
    finished = false;
  }

  const std::vector<KeyFrame>& KeyFrames() const { return keyframes; }

  int64_t duration = kDefaultDuration;
  int64_t startTime = 0;
  bool running = false;
  bool finished = false;

 private:
  Evaluator evaluator;
  std::vector<KeyFrame> keyframes;
};

}  // namespace qelengine
