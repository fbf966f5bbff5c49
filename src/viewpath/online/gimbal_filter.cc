/*
 * Steers a virtual gimbal after a queue of inverted orientations, giving one output for each
 * queued sample. Feed queues a sample and, once the look-ahead is filled, releases the oldest;
 * Flush releases the rest. Before each release, Step measures how far the queue has drifted from
 * gimbal_, picks a bounded speed for each axis and turns gimbal_ by it. Speeds and limit counters
 * carry over from step to step, so the samples must come in order. Angles, speeds and drift limits
 * are in half turns, and speeds are per sample.
 */
#include "viewpath/online/gimbal_filter.h"

#include <algorithm>
#include <cmath>

#include "geometry/angles.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

// In half turns, 0.5 is 90 degrees.
Quaterniond Turn(double half_turns, const Vector3d& axis) {
  return Quaterniond(Eigen::AngleAxisd(half_turns * kPi, axis));
}

// The next speed of one axis from the mean drift, before the hard limit. Roll has rules of its
// own, with `roll_room` the drift that yaw and pitch leave it.
double NextSpeed(const GimbalFilter::AxisParameters& p, double speed, double drift, int pending,
                 bool is_roll, double roll_room) {
  const double e = std::abs(drift);
  // What would remain if the present speed were held for all pending samples: drift 0.10, speed
  // 0.01 and 8 pending leave 0.02.
  const double left = drift - pending * speed;
  const double t = std::abs(speed);
  // True when one more step at this speed would overshoot the mean drift, or when the axis moves
  // away from it.
  const bool opposing = e < t || drift * speed < 0;
  double u, cap;
  if (e < p.driftLimit1) {
    if (is_roll) {
      u = p.accelMid;
      cap = p.speed2;
      if (t < p.speed1) {
        u = p.accelSlow;
        cap = p.speed1;
      }
    } else if (t < p.speed1) {
      u = p.accelSlow;
      cap = p.speed1;
    } else {
      u = p.accelDecel;
      cap = p.speed2;
    }
    // When opposing, `left` points against the speed, so a change of at most t can stop the axis
    // but not reverse it.
    if (opposing) u = std::min(t, p.speed1);
  } else if (e < p.driftLimit2) {
    if (t < p.speed1) {
      u = std::max(p.speed1 - t, p.accelMid);
      // A slow axis may reach speed1 at once, but beyond that at most doubles its speed in a step.
      cap = std::max(std::abs(2 * speed), p.speed1);
    } else {
      u = p.accelDecel;
      cap = p.speed2;
    }
    if (opposing) u = std::min(t, p.speed2);
  } else {
    cap = p.speed3;
    if (is_roll) {
      // Lets a slow axis jump to half of speed2: with speed2 0.02, t 0.002 and accelFast 0.004, u
      // is 0.008 and the speed can reach 0.010.
      u = t < p.speed2 ? std::max(p.speed2 / 2 - t, p.accelFast) : p.accelMid;
      if (opposing || std::abs(left) > roll_room) u = p.accelFast;
    } else if (std::abs(left) < p.driftLimit3) {
      u = t < p.speed2 ? std::max(p.speed2 / 2 - t, p.accelFast) : p.accelMid;
      if (opposing) u = p.accelFast;
    } else {
      u = p.accelFast;
      if (t < p.speed2 && p.speed2 - t > p.accelFast) u = p.speed2 - t;
    }
  }
  // The cap is applied last and wins over u: speed 0.03 with u 0.005 and cap 0.02 falls straight
  // to 0.02.
  return std::clamp(speed + std::clamp(left, -u, u), -cap, cap);
}

// The hard limit: a speed that leaves the oldest sample too far behind catches up with it, and
// each catch-up tightens the limit; only yaw's also eases the opposite counter.
double HardLimit(double speed, double own_angle, double base_limit, double floor, double step,
                 int extra, int& positive, int& negative, bool touch_other) {
  // What still separates the gimbal from the oldest sample after this step. With base 0.1, step
  // 0.01, positive 2, extra 1 and a lower floor, the limit is 0.07; a d of 0.09 adds 0.02 to the
  // speed and raises the counter to 3. A step within the limit lowers the counter by one.
  const double d = own_angle - speed;
  if (d > 0) {
    const double limit = std::max(base_limit - (positive + extra) * step, floor);
    if (d > limit) {
      speed += d - limit;
      ++positive;
    } else if (positive > 0) {
      --positive;
    }
    if (touch_other && negative > 0) --negative;
  } else {
    const double limit = std::max(base_limit - (negative + extra) * step, floor);
    if (-d > limit) {
      speed -= -d - limit;
      ++negative;
    } else if (negative > 0) {
      --negative;
    }
    if (touch_other && positive > 0) --positive;
  }
  return speed;
}

}  // namespace

// Splits a rotation into yaw, pitch and roll such that roll about X times pitch about Y times yaw
// about Z gives it back, the product Step builds.
Vector3d GimbalFilter::SplitAngles(const Quaternion& rotation) {
  // -q is the same rotation; the split wants the short way round.
  const Quaternion r = rotation.w() < 0 ? Quaternion(-rotation.coeffs()) : rotation;
  // Roll leaves X in place, so v depends on pitch and yaw alone.
  const Vector3d v = r.conjugate() * Vector3d::UnitX();
  const double pitch = std::asin(std::clamp(v.z(), -1.0, 1.0)) / kPi;
  const double c = std::cos(pitch * kPi);
  double yaw;
  if (c > 1e-10) {
    yaw = std::atan2(std::clamp(-v.y() / c, -1.0, 1.0), std::clamp(v.x() / c, -1.0, 1.0)) / kPi;
  } else {
    // Looking straight up or down, yaw and roll share an axis. The signs pick a yaw of 0.25 or
    // 0.75 either way, and the roll below takes up the rest.
    yaw = std::atan2(v.y() < 0 ? -1 : 1, v.x() < 0 ? -1 : 1) / kPi;
  }
  const Quaternion m =
      r * Turn(yaw, Vector3d::UnitZ()).conjugate() * Turn(pitch, Vector3d::UnitY()).conjugate();
  return {yaw, pitch, 2 * std::atan2(m.x(), m.w()) / kPi};
}

void GimbalFilter::Reset() {
  SlidingWindowFilterBase::Reset();
  started_ = false;
  gimbal_ = Quaternion::Identity();
  yawSpeed_ = pitchSpeed_ = rollSpeed_ = 0;
  yawLimitCountPos_ = yawLimitCountNeg_ = pitchLimitCountPos_ = pitchLimitCountNeg_ = 0;
  rollLimitCountPos_ = rollLimitCountNeg_ = 0;
  inputQuats_.clear();
  inputTimes_.clear();
}

int32_t GimbalFilter::Feed(const Quaternion& q, double t, double /*hint*/) {
  if (!HasCameraModel()) return kNoCameraModel;
  if (!IsSample(q, t)) return kRefusedSample;
  inputQuats_.push_back(q.conjugate());
  inputTimes_.push_back(t);
  // The gimbal starts on the first sample, which is only queued. With a look-ahead of 5, the fifth
  // Feed emits the first sample and four stay queued.
  if (!started_) {
    gimbal_ = inputQuats_.back();
    yawSpeed_ = pitchSpeed_ = rollSpeed_ = 0;
    yawLimitCountPos_ = yawLimitCountNeg_ = pitchLimitCountPos_ = pitchLimitCountNeg_ = 0;
    rollLimitCountPos_ = rollLimitCountNeg_ = 0;
    started_ = true;
    return 0;
  }
  if (inputQuats_.size() >= static_cast<size_t>(std::max(lookAhead_, 1))) EmitOldest();
  return 0;
}

void GimbalFilter::Flush() {
  while (!inputQuats_.empty()) EmitOldest();
  // The next sample fed then places the gimbal afresh, with speeds and counters at zero.
  started_ = false;
  SlidingWindowFilterBase::Flush();
}

void GimbalFilter::EmitOldest() {
  // Must run before the pop, as it reads the oldest sample at index 0 and needs a queue that is
  // not empty.
  Step();
  const double t = inputTimes_.front();
  inputQuats_.pop_front();
  inputTimes_.pop_front();
  Emit(gimbal_, t);
}

void GimbalFilter::Step() {
  const int pending = static_cast<int>(inputQuats_.size());
  // The older part of the queue: 6 of 10 samples, or 1 of 1.
  const int averaged = pending / 2 + 1;
  Vector3d mean = Vector3d::Zero(), oldest = Vector3d::Zero();
  for (int i = 0; i < averaged; ++i) {
    const Vector3d angles = SplitAngles(gimbal_.conjugate() * inputQuats_[i]);
    if (i == 0) oldest = angles;
    mean += angles;
  }
  mean /= averaged;
  // Roll is limited last, so these counters are from the previous step; a count of 5 tightens yaw
  // and pitch by 2 more steps.
  const int roll_extra = std::max(rollLimitCountPos_, rollLimitCountNeg_) / 2;

  double yaw = NextSpeed(yaw_, yawSpeed_, mean[0], pending, false, 0);
  if (limitEnabled_) {
    yaw = HardLimit(yaw, oldest[0], yaw_.driftLimit3, yaw_.driftLimit1, limitStep_, roll_extra,
                    yawLimitCountPos_, yawLimitCountNeg_, true);
  }
  yawSpeed_ = yaw;
  double pitch = NextSpeed(pitch_, pitchSpeed_, mean[1], pending, false, 0);
  if (limitEnabled_) {
    pitch = HardLimit(pitch, oldest[1], pitch_.driftLimit3, pitch_.driftLimit1, limitStep_,
                      roll_extra, pitchLimitCountPos_, pitchLimitCountNeg_, false);
  }
  pitchSpeed_ = pitch;
  // Needs the final yaw and pitch speeds. A driftLimit3 of 0.05 with 0.02 and 0.01 left on those
  // axes gives roll 0.03; if the room runs out, HardLimit falls back on driftLimit1.
  const double room =
      roll_.driftLimit3 - std::max(std::abs(oldest[1] - pitch), std::abs(oldest[0] - yaw));
  double roll = NextSpeed(roll_, rollSpeed_, mean[2], pending, true, room);
  if (limitEnabled_) {
    roll = HardLimit(roll, oldest[2], room, roll_.driftLimit1, limitStep_, 0, rollLimitCountPos_,
                     rollLimitCountNeg_, false);
  }
  rollSpeed_ = roll;
  const Quaternion increment = Turn(rollSpeed_, Vector3d::UnitX()) *
                               Turn(pitchSpeed_, Vector3d::UnitY()) *
                               Turn(yawSpeed_, Vector3d::UnitZ());
  // The drift was measured in the gimbal's own frame, so the increment multiplies on the right;
  // normalizing keeps rounding from building up over the steps.
  gimbal_ = (gimbal_ * increment).normalized();
}

}  // namespace tvq
