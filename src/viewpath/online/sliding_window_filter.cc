/*
 * Holds what the online filters share: the smoothing kernel, two searches along a rotation, the
 * output history and the adjustment of a sample for its stabilisation type. Results enter the
 * history through Emit, and Filter later reads it by time, which relies on times arriving in
 * ascending order. UpdateThreshold and TrackUp carry state from one sample to the next, so their
 * results depend on being called in sample order.
 */
#include "viewpath/online/sliding_window_filter.h"

#include <algorithm>
#include <cmath>

#include "geometry/angles.h"
#include "geometry/look_at.h"

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;

const double kDefaultThresholdCos = std::cos(ToRadians(25));
const double kLevelLimit = std::cos(ToRadians(10));
constexpr double kUprightBand = 0.373;
constexpr int kPullSteps = 7;
constexpr int kWeightBisections = 5;

Quaterniond Power(const Quaterniond& d, int exponent) {
  Quaterniond result = Quaterniond::Identity();
  for (int i = 0; i < exponent; ++i) result = result * d;
  return result;
}

// The third column of the look-at frame: `up` without its part along `a`.
Vector3d ReorthogonalisedUp(const Vector3d& a, const Vector3d& up) {
  return LookAtRotation(a, up).col(2);
}

double HalfAngle(const Quaterniond& q) {
  return std::acos(std::clamp(std::abs(q.normalized().w()), 0.0, 1.0));
}

}  // namespace

// The weights work out at one third each: angles of 0, 3 and 9 degrees about one axis give 1 and
// 7, then 4.
Quaterniond WindowKernel(const Quaterniond& a, const Quaterniond& b, const Quaterniond& c) {
  return a.slerp(1.0 / 3, b).slerp(0.5, b.slerp(2.0 / 3, c));
}

// Bisects for the smallest share of the way that passes, assuming that once a share passes, larger
// ones do too. If passing starts at 0.3 the result is 0.3047, on the passing side. The start
// itself is not tested, and one that already passes would still move by 1/128, so the callers test
// first. If nothing passes, the result is the far end.
Quaterniond PullToward(const Quaterniond& from, const Quaterniond& to,
                       const std::function<bool(const Quaterniond&)>& passes) {
  double lo = 0, hi = 1;
  for (int i = 0; i < kPullSteps; ++i) {
    const double f = (lo + hi) / 2;
    (passes(from.slerp(f, to)) ? hi : lo) = f;
  }
  return from.slerp(hi, to);
}

// Finds how many times over d could be repeated and still be good, and returns the inverse. If the
// second power is the last good one, the fifth and third fail and the bisection returns 1 / 2. The
// result is 0 or lies above 0.2, and is 1 when no larger power tried is good; d itself is not
// tested.
double ExtrapolationWeight(const Quaterniond& d,
                           const std::function<bool(const Quaterniond&)>& good) {
  const Quaterniond d3 = Power(d, 3), d5 = Power(d, 5);
  if (good(d5)) return 0;
  Quaterniond lo = d, hi = d3;
  double lo_exponent = 1, hi_exponent = 3;
  if (good(d3)) {
    lo = d3;
    hi = d5;
    lo_exponent = 3;
    hi_exponent = 5;
  }
  for (int i = 0; i < kWeightBisections; ++i) {
    const Quaterniond middle = lo.slerp(0.5, hi);
    const double exponent = (lo_exponent + hi_exponent) / 2;
    if (good(middle)) {
      lo = middle;
      lo_exponent = exponent;
    } else {
      hi = middle;
      hi_exponent = exponent;
    }
  }
  return 1 / lo_exponent;
}

SlidingWindowFilterBase::SlidingWindowFilterBase()
    : maxAngleCos_(kDefaultThresholdCos), thresholdCos_(kDefaultThresholdCos) {
  for (double degrees : {0.25, 0.5, 1.0, 2.0, 3.0, 5.0}) {
    focalThresholdCos_.push_back(std::cos(ToRadians(degrees)));
  }
  outOfBoundary_ = [this](const Quaternion& q) { return boundry_->IsOutOfBoundry(q); };
}

bool SlidingWindowFilterBase::SetLensOffset(const std::string& offset, bool with_rotation_type) {
  bool result = false;
  if (poseDetector_.SetLensOffset(offset)) {
    result = boundry_->SetLensOffset(offset, with_rotation_type);
  }
  Reset();
  return result;
}

bool SlidingWindowFilterBase::SetLensOffset(const LensOffset& offset) {
  poseDetector_.SetLensOffset(offset);
  const bool result = boundry_->SetLensOffset(offset);
  Reset();
  return result;
}

void SlidingWindowFilterBase::Reset() {
  FilterInterf::Reset();
  windowQuats_.clear();
  windowTimes_.clear();
  outputQuats_.clear();
  outputTimes_.clear();
  complete_ = flushed_ = false;
  if (openGLMode_ && boundry_) {
    boundry_->snappedLensOrientation = OpenGLViewOrientation();
    SetProjectBoundryRoll(*boundry_, 0);
  }
}

void SlidingWindowFilterBase::Emit(const Quaternion& q, double t) {
  outputQuats_.push_back(q);
  outputTimes_.push_back(t);
  while (outputQuats_.size() > static_cast<size_t>(std::max(outputCapacity_, 0))) {
    outputQuats_.pop_front();
    outputTimes_.pop_front();
  }
}

int32_t SlidingWindowFilterBase::Filter(double t, Quaternion* out) {
  const size_t n = std::min(outputTimes_.size(), outputQuats_.size());
  Quaternion chosen = Quaternion::Identity();
  int32_t status = kInterpolated;
  if (n < 2) {
    if (n == 1) chosen = outputQuats_[0];
    status = kTooFewOutputs;
  } else if (t > outputTimes_[n - 1]) {
    chosen = outputQuats_[n - 1];
    status = kAfterNewest;
  } else if (!(t >= outputTimes_[0])) {
    // A NaN time lies nowhere in the history: it has the oldest output, but is not a success.
    chosen = outputQuats_[0];
    status = kBeforeOldest;
  } else {
    size_t lo = 0, hi = n - 1;
    while (lo + 1 < hi) {
      const size_t mid = (lo + hi) / 2;
      (t >= outputTimes_[mid] ? lo : hi) = mid;
    }
    // With times 0, 10, 20, 30 and t = 15 the search ends at lo = 1, hi = 2, and f is 0.5. A t
    // equal to the newest time gives g = n - 1, which has no successor to blend with.
    const size_t g = lo + (t >= outputTimes_[lo + 1] ? 1 : 0);
    if (g + 1 < n) {
      const double f =
          std::max(0.0, (t - outputTimes_[g]) / (outputTimes_[g + 1] - outputTimes_[g]));
      chosen = outputQuats_[g].slerp(f, outputQuats_[g + 1]);
    } else {
      chosen = outputQuats_[n - 1];
    }
  }
  *out = boundry_ ? chosen * boundry_->faceOrientation : chosen;
  return status;
}

void SlidingWindowFilterBase::UpdateThreshold(double hint) {
  if (!(hint > 0)) return;
  double limit = 0;
  if (hint >= 12) {
    // Truncated in doubles: a long exposure, however long, takes the first entry.
    const double index = std::max(0.0, std::trunc((33.4 - hint) * 0.25 + 0.5));
    // A hint of 20 gives trunc(3.35 + 0.5) = 3, the 2 degree entry; 12 reaches index 5 and 33.4
    // index 0. Below 12 limit stays 0 and maxAngleCos_ decides.
    const double last = static_cast<double>(focalThresholdCos_.size() - 1);
    limit = focalThresholdCos_[static_cast<size_t>(std::min(index, last))];
  }
  thresholdCos_ = 0.1 * std::max(maxAngleCos_, limit) + 0.9 * thresholdCos_;
}

void SlidingWindowFilterBase::SetUpFirstSample(const Quaternion& q) {
  if (openGLMode_) {
    boundry_->snappedLensOrientation = OpenGLViewOrientation();
    SetProjectBoundryRoll(*boundry_, 0);
  }
  if (stabType_ == kFreeFootage || stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE) {
    // Follows the zero roll set above, so for these types the gravity roll is the one that stands.
    SetProjectBoundryRoll(*boundry_, GetGravityRoll(q));
  }
}

FilterInterf::Quaternion SlidingWindowFilterBase::AdjustForType(const Quaternion& s) {
  const bool tracking =
      stabType_ == kFullDirectional || stabType_ == TVQ_ABSOLUTE_HORIZON_LINE_REFINE;
  if (!tracking && stabType_ != TVQ_RELATIVE_HORIZON_LINE_REFINE) return s;
  const Quaternion reference = boundry_->faceOrientation;
  const Quaternion in_frame = s * reference;
  const Quaternion r = tracking ? TrackUp(in_frame) : LevelBlend(in_frame);
  return r * reference.conjugate();
}

FilterInterf::Quaternion SlidingWindowFilterBase::LevelBlend(const Quaternion& s) const {
  const Vector3d a = s * -Vector3d::UnitX();
  const Vector3d z = s * Vector3d::UnitZ();
  int axis = 0;
  for (int i = 1; i < 3; ++i) {
    if (std::abs(z[i]) > std::abs(z[axis])) axis = i;
  }
  Vector3d u = Vector3d::Zero();
  u[axis] = z[axis] > 0 ? 1 : -1;
  if (!(std::abs(a.dot(u)) < kLevelLimit)) return s;
  const Quaternion level(LookAtRotation(a, u));
  const double h = HalfAngle(level * s.conjugate());
  double weight = 0;
  if (h <= levelBlendAngle_ / 2) {
    weight = 1;
  } else if (h <= levelBlendAngle_) {
    // Falls from 1 at half of levelBlendAngle_ to 0 at the whole, so three quarters of it gives
    // 0.5; h is a half angle.
    weight = (levelBlendAngle_ - h) / (levelBlendAngle_ / 2);
  }
  return s.slerp(weight, level);
}

FilterInterf::Quaternion SlidingWindowFilterBase::TrackUp(const Quaternion& s) {
  const Vector3d a = s * -Vector3d::UnitX();
  const Vector3d z = Vector3d::UnitZ();
  const double h = a.cross(z).norm();
  const double v = -a.x();
  const auto follow_up = [&](double band) {
    // Close to the vertical, z gives no stable up direction, so the last one is carried along.
    upVector_ = h < band ? ReorthogonalisedUp(a, upVector_) : z;
    return Quaternion(LookAtRotation(a, upVector_));
  };
  if (boundry_->GetLensRotationType() == 4) return follow_up(kUprightBand);

  if (v * lastSide_ < 0) flipSide_ = !flipSide_;
  int step = 0;
  if (flipSide_ && h > flipBand_ && lastHorizontal_ < flipBand_) {
    if (flipStep_ == 0) {
      flipStartUp_ = upVector_;
      flipStep_ = 1;
    }
    step = flipStep_;
  } else if (flipStep_ >= 1 && flipSide_ && !(h < flipBand_)) {
    step = flipStep_;
  } else if (flipStep_ != 0) {
    // flipStep_ holds the next step, so taking off 2 goes back to the one before the last played:
    // after step 5 it is 6, and step 4 follows.
    flipStep_ -= 2;
    if (flipStep_ <= 0) {
      flipStep_ = 0;
    } else {
      step = flipStep_;
    }
  }

  Quaternion r;
  if (step > 0) {
    const Quaternion from(LookAtRotation(a, flipStartUp_));
    const Quaternion to(LookAtRotation(a, z));
    Quaternion e1 = s.conjugate() * from, e2 = s.conjugate() * to;
    // Keeps each sign in line with the previous sample. Eigen's slerp would pick the shorter way
    // anew each time and could switch sides in mid-flip, so the weights are worked out here.
    if (e1.dot(flipFrom_) < 0) e1.coeffs() = -e1.coeffs();
    if (e2.dot(flipTo_) < 0) e2.coeffs() = -e2.coeffs();
    flipFrom_ = e1;
    flipTo_ = e2;
    const double f = double(step) / flipSteps_;
    const double c = e1.dot(e2);
    double w1 = 1 - f, w2 = f;
    // At |c| = 1 the sine would be zero, so the linear weights stay.
    if (std::abs(c) < 1) {
      const double angle = std::acos(c);
      w1 = std::sin((1 - f) * angle) / std::sin(angle);
      w2 = std::sin(f * angle) / std::sin(angle);
    }
    r = s * Quaternion(w1 * e1.coeffs() + w2 * e2.coeffs());
    flipStep_ = step + 1;
    // At the last step f is 1 and r is the view with z up, so follow_up can take over without a
    // jump.
    if (step >= flipSteps_) {
      flipStep_ = 0;
      flipSide_ = false;
    }
  } else {
    r = follow_up(flipBand_);
  }
  lastHorizontal_ = h;
  lastSide_ = v;
  return r;
}

}  // namespace tvq
