/*
 * Turns each sample into a target and moves a smoothed path after it. Feed derives the target and
 * its offset from the raw sample, Chase continues the path from the newest window entry,
 * MoveWindowTowardTargets shifts the stored entries, and Refine smooths and limits them before the
 * oldest is emitted. chaseCount_, raised by Chase under strain, strengthens the gain in both
 * moves. The window deques share one index per sample, so they are pushed and popped together.
 */
#include "viewpath/online/path_plan_filter.h"

#include <algorithm>
#include <cmath>

#include "geometry/angles.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;

const double kChaseCos = std::cos(ToRadians(6));
const double kWindowCos = std::cos(ToRadians(5));
constexpr double kNudge = 0.001;
constexpr double kLevelNudge = 0.1;
// From this refinement pass on, only the oldest entries are smoothed again.
constexpr int kFullPasses = 2;
constexpr size_t kLateEntries = 4;

}  // namespace

void OrientPathPlanSlidingWindowFilter::Reset() {
  SlidingWindowFilterBase::Reset();
  rawQuats_.clear();
  targetQuats_.clear();
  offsetQuats_.clear();
  scratch_.assign(std::max(windowSize_, 0), Quaternion::Identity());
  chaseCount_ = 0;
}

double OrientPathPlanSlidingWindowFilter::PlanWeight(const Quaternion& offset, const Quaternion& d,
                                                     double least_cos) const {
  // The larger cosine is the tighter limit. Below, offset * e equals conj(raw) * target * e, the
  // deviation seen from the raw sample, which is what the boundary test takes.
  const double c = std::max(least_cos, maxAngleCos_);
  const auto good = [&](const Quaternion& e) {
    return std::abs(e.w()) > c && !outOfBoundary_(offset * e);
  };
  return ExtrapolationWeight(d, good);
}

FilterInterf::Quaternion OrientPathPlanSlidingWindowFilter::ThresholdPull(
    const Quaternion& y, const Quaternion& reference) const {
  return PullToward(y, reference, [&](const Quaternion& c) {
    return IsInside((reference.conjugate() * c).normalized());
  });
}

FilterInterf::Quaternion OrientPathPlanSlidingWindowFilter::BoundaryPull(
    const Quaternion& y, const Quaternion& reference, const Quaternion& raw) const {
  // Moves toward reference but tests against raw; if no tried blend is inside the image, the
  // result is reference itself.
  return PullToward(y, reference, [&](const Quaternion& c) {
    return !outOfBoundary_((raw.conjugate() * c).normalized());
  });
}

FilterInterf::Quaternion OrientPathPlanSlidingWindowFilter::Chase(const Quaternion& x,
                                                                  const Quaternion& target,
                                                                  const Quaternion& offset) {
  const Quaternion& last = windowQuats_[windowQuats_.size() - 1];
  const Quaternion d = target.conjugate() * last;
  const Quaternion view = x.conjugate() * last;
  double weight = 1;
  if (std::abs(d.w()) > kChaseCos && !outOfBoundary_(view))
    weight = PlanWeight(offset, d, kChaseCos);
  if (weight >= 0.6) {
    ++chaseCount_;
  } else if (chaseCount_ > 0) {
    --chaseCount_;
  }
  double gain = 0.001;
  // Continuous at 0.4, where 0.02 * 0.05 equals the resting 0.001. A weight of 0.7 gives (0.707 +
  // 0.02) * 0.05, about 0.036, and a chaseCount_ of 10 doubles that.
  if (weight > 0.4) gain = (std::sqrt((weight - 0.4) / 0.6) + 0.02) * 0.05;
  if (chaseCount_ > 0) gain = std::min(1.0, (1 + 0.1 * chaseCount_) * gain);
  Quaternion y = last.slerp(gain, target);
  if (!IsInside((target.conjugate() * y).normalized())) {
    // The nudge carries y slightly past the point where the test begins to pass, so it does not
    // rest right on the limit.
    y = ThresholdPull(y, target).slerp(kNudge, target);
  }
  if (outOfBoundary_(x.conjugate() * y)) y = BoundaryPull(y, target, x).slerp(kNudge, target);
  return y;
}

void OrientPathPlanSlidingWindowFilter::MoveWindowTowardTargets() {
  const size_t n = windowQuats_.size();
  int count = 0;
  double sum = 0;
  for (size_t j = 0; j < n; ++j) {
    const Quaternion e = (targetQuats_[j].conjugate() * windowQuats_[j]).normalized();
    if (!IsInside(e) || outOfBoundary_(offsetQuats_[j] * e)) {
      ++count;
      sum += 1;
    } else {
      const double weight = PlanWeight(offsetQuats_[j], e, kWindowCos);
      if (weight > 0.2) {
        ++count;
        sum += weight;
      }
    }
  }
  double gain = 0.002;
  // With windowSize_ = 20 and 15 strained entries whose weights sum to 9, the mean of 0.6 gives
  // (0.5 + 0.05) * 0.04 = 0.022; a chaseCount_ of 20 then doubles it.
  if (1.4 * count > windowSize_) gain = ((sum / count - 0.2) / 0.8 + 0.05) * 0.04;
  if (chaseCount_ > 0) gain = std::min(1.0, gain * (1 + 0.05 * chaseCount_));
  std::vector<Quaternion> targets(n);
  // Smooths a copy, as the stored targets are still needed unsmoothed for the limits in Refine.
  for (size_t j = 0; j < n; ++j) targets[j] = targetQuats_[j];
  if (n >= 3) {
    std::vector<Quaternion> previous;
    for (int pass = 0; pass < passes_; ++pass) {
      previous = targets;
      for (size_t j = 1; j + 1 < n; ++j) {
        targets[j] = WindowKernel(previous[j - 1], previous[j], previous[j + 1]);
      }
    }
  }
  for (size_t j = n / 5; j < n; ++j) windowQuats_[j] = windowQuats_[j].slerp(gain, targets[j]);
}

void OrientPathPlanSlidingWindowFilter::Refine() {
  const size_t n = windowQuats_.size();
  const auto check = [&](size_t j) {
    Quaternion& w = windowQuats_[j];
    const Quaternion& target = targetQuats_[j];
    if (!IsInside((target.conjugate() * w).normalized())) w = ThresholdPull(w, target);
    if (outOfBoundary_((rawQuats_[j].conjugate() * w).normalized())) {
      w = BoundaryPull(w, target, rawQuats_[j]);
    }
  };
  if (n == 1) {
    check(0);
    return;
  }
  if (n <= 2) return;
  for (int pass = 0; pass < passes_; ++pass) {
    // Sized to the window as it stands, which holds one more sample while it is refined.
    scratch_.resize(n);
    for (size_t j = 0; j < n; ++j) scratch_[j] = windowQuats_[j];
    // With seven passes and a long window, two passes cover the inner entries and five cover
    // entries 1 to 3, the next to be emitted.
    const size_t end = pass >= kFullPasses ? std::min(n - 1, kLateEntries) : n - 1;
    for (size_t j = 1; j < end; ++j) {
      windowQuats_[j] = WindowKernel(scratch_[j - 1], scratch_[j], scratch_[j + 1]);
      check(j);
    }
  }
}

int32_t OrientPathPlanSlidingWindowFilter::Feed(const Quaternion& q, double t, double hint) {
  if (!HasCameraModel()) return kNoCameraModel;
  if (!IsSample(q, t)) return kRefusedSample;
  UpdateThreshold(hint);
  if (rawQuats_.empty()) SetUpFirstSample(q);
  const Quaternion x = q.conjugate();
  Quaternion target = AdjustForType(x);
  // Has to come before offset is taken, which must describe the target finally used.
  if (stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE && outOfBoundary_(x.conjugate() * target)) {
    target = BoundaryPull(target, x, x).slerp(kLevelNudge, x);
  }
  const Quaternion offset = x.conjugate() * target;
  Quaternion y = target;
  if (!windowQuats_.empty()) {
    // Chase goes first: it starts from the newest entry before the window moves, and the window's
    // gain uses the count it has just updated.
    y = Chase(x, target, offset);
    MoveWindowTowardTargets();
  }
  rawQuats_.push_back(x);
  targetQuats_.push_back(target);
  offsetQuats_.push_back(offset);
  windowQuats_.push_back(y);
  windowTimes_.push_back(t);
  Refine();
  if (windowQuats_.size() > static_cast<size_t>(std::max(windowSize_, 0))) {
    Emit(windowQuats_[0], windowTimes_[0]);
    windowQuats_.pop_front();
    windowTimes_.pop_front();
    rawQuats_.pop_front();
    targetQuats_.pop_front();
    offsetQuats_.pop_front();
  }
  return 0;
}

}  // namespace tvq
