/*
 * Extends a planned path by one entry per sample, then resmooths it under the margin limit and
 * emits its oldest entry. PlanStep needs the new sample already in windowQuats_, since it reads
 * the previous one at n - 2; it adds one plan entry per call, which keeps plan and window aligned
 * by index. The increments have a separate history, limited by averageLength_, so emission leaves
 * them alone.
 */
#include "viewpath/online/predictive_filter.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using Eigen::Vector4d;

constexpr double kMargin = 20;
constexpr int kResmoothingPasses = 30;
constexpr double kRateBlend = 0.25;
constexpr double kRateDamping = 0.85;
constexpr double kCorrectionBlend = 0.35;

Quaterniond NonNegativeW(const Quaterniond& q) { return q.w() < 0 ? Quaterniond(-q.coeffs()) : q; }

Quaterniond TurnBack(const Vector3d& part, double angle) {
  const double norm = part.norm();
  // Negated so that a NaN norm also ends here; a zero part has no axis to divide out.
  if (!(norm > 0)) return Quaterniond::Identity();
  return Quaterniond(Eigen::AngleAxisd(angle, -part / norm));
}

}  // namespace

void OrientNonLinearSlidingWindowFilterPro::Reset() {
  planQuats_.clear();
  increments_.clear();
  rate_ = smoothedRate_ = correction_ = Quaternion::Identity();
  incrementMoments_.setIdentity();
  boostCount_ = 0;
  SlidingWindowFilterBase::Reset();
}

FilterInterf::Quaternion OrientNonLinearSlidingWindowFilterPro::ClampToMargin(
    const Quaternion& y, const Quaternion& x) const {
  return x * boundry_->ClampRotationWithMargin(x.conjugate() * y, kMargin);
}

void OrientNonLinearSlidingWindowFilterPro::PlanStep(const Quaternion& x) {
  if (planQuats_.empty()) {
    planQuats_.push_back(x);
    return;
  }
  const size_t n = windowQuats_.size();
  rate_ = Quaternion::Identity();
  if (n >= 2) {
    const Quaternion increment = windowQuats_[n - 2].conjugate() * x;
    const Vector4d i = increment.coeffs();
    increments_.push_back(increment);
    // The outer product is the same for i and -i, so the sign of an increment does not matter. The
    // eigenvector of the largest eigenvalue, which Eigen sorts last, is the mean turn, and the
    // added identity does not shift it.
    incrementMoments_ += i * i.transpose();
    if (increments_.size() > static_cast<size_t>(std::max(averageLength_, 0))) {
      const Vector4d oldest = increments_[0].coeffs();
      incrementMoments_ -= oldest * oldest.transpose();
      increments_.pop_front();
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(incrementMoments_);
    rate_.coeffs() = solver.eigenvectors().col(3).normalized();
  }
  rate_ = NonNegativeW(rate_);
  const double half_rate = std::acos(std::clamp(rate_.w(), -1.0, 1.0));
  smoothedRate_ = smoothedRate_.slerp(kRateBlend, rate_);
  // For a steady turn this settles at 0.2125 / 0.3625, about 0.59 of the rate, so the prediction
  // trails and the rest falls to the correction.
  smoothedRate_ = Quaternion::Identity().slerp(kRateDamping, smoothedRate_);

  const Quaternion predicted = planQuats_[planQuats_.size() - 1] * smoothedRate_;
  const Quaternion d = NonNegativeW(x.conjugate() * predicted);
  const ProjectBoundry::Point margins = boundry_->GetBorderMargin(d);
  Quaternion y;
  if (margins.x() > 0 && margins.y() > 0) {
    const Eigen::Vector2d& reference = boundry_->identityMargin;
    const bool near = margins.x() < edgeMarginFraction_ * reference.x() ||
                      margins.y() < edgeMarginFraction_ * reference.y() || d.w() < edgeCos_;
    boostCount_ = std::clamp(boostCount_ + (near ? 1 : -1), 1, std::max(boostMax_, 1));
    // The step never shrinks below one unit, so at rest the plan circles the input within about a
    // unit instead of settling on it.
    const double step =
        (std::max(0.0, 2 * half_rate / rateScale_ - 1) + 1) * boostCount_ * stepUnit_;
    // At 1.2 degrees per sample and a boostCount_ of 5 the step is 3 * 5 * 0.03 = 0.45 degrees;
    // correction_ moves 0.35 of the way to that turn and carries over to the next sample.
    correction_ = correction_.slerp(kCorrectionBlend, TurnBack(d.vec(), step));
    y = predicted * correction_;
  } else {
    // The short way round, so that the turn back removes the deviation and not its complement.
    const Quaternion e = NonNegativeW((x.conjugate() * predicted).normalized());
    const double angle = 2 * std::acos(std::clamp(e.w(), -1.0, 1.0));
    // A deviation of 20 degrees is turned back by 7 at once; correction_ stays as it was.
    y = predicted * TurnBack(e.vec(), kCorrectionBlend * angle);
  }
  planQuats_.push_back(ClampToMargin(y, x));
}

int32_t OrientNonLinearSlidingWindowFilterPro::Feed(const Quaternion& q, double t,
                                                    double /*hint*/) {
  if (!HasCameraModel()) return kNoCameraModel;
  if (!IsSample(q, t)) return kRefusedSample;
  windowQuats_.push_back(q.conjugate());
  windowTimes_.push_back(t);
  PlanStep(windowQuats_[windowQuats_.size() - 1]);

  const size_t m = planQuats_.size();
  scratch_.resize(m);
  if (m >= 4) {
    for (int pass = 0; pass < kResmoothingPasses; ++pass) {
      for (size_t g = 1; g + 2 < m; ++g) {
        // Copied anew for each g, so an entry is smoothed with its older neighbour's new value.
        // The oldest and the two newest entries stay fixed.
        for (size_t j = 0; j < m; ++j) scratch_[j] = planQuats_[j];
        planQuats_[g] = ClampToMargin(WindowKernel(scratch_[g - 1], scratch_[g], scratch_[g + 1]),
                                      windowQuats_[g]);
      }
    }
  }
  if (windowQuats_.size() > static_cast<size_t>(std::max(windowSize_, 0))) {
    Emit(planQuats_[0], windowTimes_[0]);
    planQuats_.pop_front();
    windowQuats_.pop_front();
    windowTimes_.pop_front();
  }
  return 0;
}

}  // namespace tvq
