/*
 * Splits the orientation into integrated_, the gyroscope's turn since the reset, and alignment_,
 * which takes the world to the frame where the integration began. Gravity stands still in that
 * frame, so accelerations are turned back into it and averaged over a long window. The filtered
 * mean first sets alignment_ and later corrects it, and a change reaches orientation() with the
 * next Predict.
 */
#include "stabilizer/estimator/orientation_akf_plus.h"

#include <Eigen/LU>

#include "geometry/rotation.h"
#include "stabilizer/imu/gyro_step.h"

namespace tvq::Stabilizer {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

constexpr size_t kWindowLength = 15000;
constexpr int kWarmUpSteps = 1000;

constexpr double kInitialVariance = 10;
constexpr double kProcessNoise = 1;  // Per second squared.
constexpr double kMeasurementNoise = 20;

}  // namespace

void OrientationAKFPlus::Reset() {
  IGyroFilterBase::Reset();
  integrated_.setIdentity();
  alignment_.setIdentity();
  covariance_ = kInitialVariance * Matrix3d::Identity();
  // A Predict straight after this only records its rate and time, because the stored ones date
  // from before the reset.
  has_sample_ = false;
  accel_sums_.clear();
  // Gain 1 at rest, a notch near 9e-4 rad per sample, and gain 0.01 above.
  gravity_filter_.SetCoefficients(Eigen::Vector2d(-1.9998749661083, 0.9998749740035),
                                  Vector3d(0.0099993768241, -0.019998745753, 0.0099993768241));
}

int OrientationAKFPlus::ProcessSample(const ImuSample& sample) {
  Predict(sample.gyro, sample.time);
  CorrectGravity(sample.accel, sample.time);
  return 0;
}

int OrientationAKFPlus::Predict(const Vector3d& rate, double time) {
  if (has_sample_) {
    const double interval = time - last_rate_time_;
    integrated_ = (GyroStep(shared_.last_rate, rate, interval) * integrated_).normalized();
    covariance_.diagonal().array() += interval * interval * kProcessNoise;
  }
  has_sample_ = true;
  shared_.last_rate = rate;
  last_rate_time_ = time;
  shared_.orientation = (integrated_ * alignment_).toRotationMatrix();
  return 0;
}

int OrientationAKFPlus::CorrectGravity(const Vector3d& accel, double /*time*/) {
  Vector3d gravity = WindowMean(integrated_.conjugate() * accel).normalized();
  if (shared_.initialised) {
    gravity_filter_.Step(gravity, gravity);
    CorrectAlignment(gravity);
  } else {
    // Feeding the filter its own output shrinks the vector but keeps its direction.
    for (int i = 0; i <= kWarmUpSteps; ++i) gravity_filter_.Step(gravity, gravity);
    alignment_ = QuaternionBetweenVectors(shared_.gravity_reference, gravity).normalized();
    shared_.initialised = true;
  }
  has_sample_ = true;
  return 0;
}

Vector3d OrientationAKFPlus::WindowMean(const Vector3d& accel) {
  accel_sums_.push_back(accel_sums_.empty() ? accel : Vector3d(accel_sums_.back() + accel));
  const auto count = static_cast<double>(accel_sums_.size());
  if (accel_sums_.size() < kWindowLength) return accel_sums_.back() / count;
  // The entries are running sums. With 15000 of them, the newest less the oldest covers the last
  // 14999 samples, hence count - 1.
  const Vector3d mean = (accel_sums_.back() - accel_sums_.front()) / (count - 1);
  accel_sums_.pop_front();
  return mean;
}

void OrientationAKFPlus::CorrectAlignment(const Vector3d& gravity) {
  // The error is a small turn v in world axes, on the right of alignment_. It moves the predicted
  // gravity by alignment_ * (v x reference), which is this matrix times v, so the correction below
  // is multiplied on the right too.
  const Matrix3d jacobian =
      -alignment_.toRotationMatrix() * SkewSymmetricMatrix(shared_.gravity_reference);
  const Matrix3d innovation =
      jacobian * covariance_ * jacobian.transpose() + kMeasurementNoise * Matrix3d::Identity();
  // After a reset, variance 10 against noise 20 corrects about a third of the first residual and
  // leaves about 6.67, so the next correction takes a quarter.
  const Matrix3d gain = covariance_ * jacobian.transpose() * innovation.inverse();
  const Vector3d residual = gravity.normalized() - alignment_ * shared_.gravity_reference;
  covariance_ = (Matrix3d::Identity() - gain * jacobian) * covariance_;
  alignment_ *= RotationVectorToQuaternion(gain * residual);
}

}  // namespace tvq::Stabilizer
