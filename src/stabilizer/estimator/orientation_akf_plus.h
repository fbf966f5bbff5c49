#pragma once

#include <Eigen/Geometry>

#include "geometry/deque.h"
#include "stabilizer/estimator/gyro_filter_base.h"
#include "stabilizer/filter/vector3_iir_filter.h"

namespace tvq::Stabilizer {

// Splits the orientation in two: the integrated gyroscope, never corrected, and an alignment that
// a Kalman filter turns slowly towards the long-term mean of the acceleration. A correction shows
// in orientation() from the next sample on. Snapshots hold only the interface's state.
class OrientationAKFPlus : public IGyroFilterBase {
 public:
  OrientationAKFPlus() { OrientationAKFPlus::Reset(); }

  void Reset() override;
  bool IsAligned() const override { return true; }
  void SetProcessNoiseScale(double /*scale*/) override {}

  int ProcessSample(const ImuSample& sample) override;
  int Predict(const Eigen::Vector3d& rate, double time) override;
  int CorrectGravity(const Eigen::Vector3d& accel, double time) override;
  int CorrectHeading(const Eigen::Vector3d& /*direction*/, double /*time*/) override { return 0; }

  double GetTimeOffset() const override { return 0.0005; }

 private:
  Eigen::Vector3d WindowMean(const Eigen::Vector3d& accel);
  void CorrectAlignment(const Eigen::Vector3d& gravity);

  Vector3IirFilter gravity_filter_;
  Deque<Eigen::Vector3d> accel_sums_;  // Running sums, in the frame of the integrated gyroscope.
  Eigen::Quaterniond integrated_;
  Eigen::Quaterniond alignment_;
  Eigen::Matrix3d covariance_;  // Of the alignment error's rotation vector.
  double last_rate_time_ = 0;
  bool has_sample_ = false;
};

}  // namespace tvq::Stabilizer
