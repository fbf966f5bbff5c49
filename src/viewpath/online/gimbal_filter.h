// The view follows the camera like a three-axis motorised gimbal in follow mode: it turns about
// yaw, pitch and roll with speeds that accelerate, brake and saturate by how far the camera has
// drifted from it, and a hard limit catches up when the drift grows too large. It looks nine
// samples ahead, so its output lags the input by nine samples.
//
// Angles here are in half turns: 1 is 180 degrees.
#pragma once

#include "viewpath/online/sliding_window_filter.h"

namespace tvq {

class GimbalFilter : public SlidingWindowFilterBase {
 public:
  struct AxisParameters {
    double driftLimit1, driftLimit2, driftLimit3;
    double speed1, speed2, speed3;
    double accelSlow, accelDecel, accelMid, accelFast;
  };

  int32_t Feed(const Quaternion& q, double t, double hint) override;
  // Emits every pending sample; the next Feed starts again.
  void Flush() override;
  void Reset() override;

  bool started_ = false;
  Quaternion gimbal_ = Quaternion::Identity();
  double yawSpeed_ = 0, pitchSpeed_ = 0, rollSpeed_ = 0;
  int32_t yawLimitCountPos_ = 0, yawLimitCountNeg_ = 0;
  int32_t pitchLimitCountPos_ = 0, pitchLimitCountNeg_ = 0;
  int32_t rollLimitCountPos_ = 0, rollLimitCountNeg_ = 0;
  double limitStep_ = 1.0 / 360;
  Deque<Quaternion> inputQuats_;
  Deque<double> inputTimes_;
  int32_t lookAhead_ = 10;
  bool limitEnabled_ = true;
  AxisParameters yaw_ = {16.0 / 360, 26.0 / 360,  32.0 / 360, 0.2 / 360, 1.6 / 360,
                         6.0 / 360,  0.006 / 360, 0.1 / 360,  0.4 / 360, 1.0 / 360};
  AxisParameters pitch_ = yaw_;
  AxisParameters roll_ = {20.0 / 360, 30.0 / 360,  50.0 / 360, 0.2 / 360, 1.0 / 360,
                          4.0 / 360,  0.006 / 360, 0.1 / 360,  0.4 / 360, 1.0 / 360};

  // Yaw, pitch and roll of `r` = X(roll) Y(pitch) Z(yaw).
  static Eigen::Vector3d SplitAngles(const Quaternion& r);

 private:
  void Step();
  void EmitOldest();
};

}  // namespace tvq
