/*
 * Runs a Kalman filter on an orientation matrix and the covariance of its error. The first sample
 * after a reset only aligns the estimate to gravity; a later one turns it by the gyroscope's rate
 * and then corrects it with the low-passed acceleration. Gravity and heading both go through
 * Measure, which updates the covariance and returns a turn for TurnEstimate to apply. Prediction
 * comes before correction, because a measurement is compared with the orientation at its own time.
 */
#include "stabilizer/estimator/orientation_akf.h"

#include <Eigen/LU>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "geometry/rotation.h"

namespace tvq::Stabilizer {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

// Seconds.
constexpr double kLongestGap = 0.8;
constexpr double kLongestStep = 0.5;
constexpr double kLongestUnbridgedGap = 0.005;
constexpr double kBridgeStep = 0.002;
constexpr double kGravityTimeConstant = 0.2122065907891938;  // A first-order low-pass at 0.75 Hz.

constexpr double kStillRate = 0.005;
constexpr int kStillStepsToFreeze = 100;
constexpr int kStillStepsToStopCorrecting = 2000;

constexpr double kHeadingNoise = 1;

// The rotation vector that turns the predicted direction onto the measured one.
Vector3d Residual(const Vector3d& predicted, const Vector3d& measured) {
  const Eigen::AngleAxisd turn(QuaternionBetweenVectors(predicted, measured));
  return turn.angle() * turn.axis();
}

Matrix3d PseudoInverse(const Matrix3d& m) {
  // The measurement noise normally keeps the matrix far from singular.
  if (std::abs(m.determinant()) >= 1) return m.inverse();
  const Eigen::JacobiSVD<Matrix3d, Eigen::NoQRPreconditioner> svd(
      m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  // A zero inverse makes the gain zero, so the measurement then changes neither the estimate nor
  // the covariance.
  if (svd.info() != Eigen::Success) return Matrix3d::Zero();
  const Vector3d inverse_values =
      (svd.singularValues().array() + std::numeric_limits<double>::epsilon()).inverse();
  return svd.matrixV() * inverse_values.asDiagonal() * svd.matrixU().transpose();
}

}  // namespace

void OrientationAKF::Reset() {
  IGyroFilterBase::Reset();
  run_ = {};
}

void OrientationAKF::SetProcessNoiseScale(double scale) {
  run_.process_noise = scale * Matrix3d::Identity();
}

void OrientationAKF::SetNoiseAndBiases(const Matrix3d& process_noise, const Matrix3d& /*reserved*/,
                                       const Vector3d& gyro_bias, const Vector3d& accel_bias) {
  // Has to come first, because it renews the very values set below. A later Reset() likewise
  // returns the biases to zero and the process noise to identity.
  Reset();
  run_.gyro_bias = gyro_bias;
  run_.accel_bias = accel_bias;
  if (std::abs(process_noise.determinant()) > 0) run_.process_noise = process_noise;
}

int OrientationAKF::ProcessSample(const ImuSample& sample) {
  if (shared_.initialised) {
    const double gap = std::abs(sample.time - run_.last_propagation_time);
    if (gap < kLongestGap) {
      if (gap > kLongestUnbridgedGap) BridgeGap(sample);
      Predict(sample.gyro, sample.time);
    } else {
      run_.last_propagation_time = sample.time;
    }
  }
  CorrectGravity(sample.accel, sample.time);
  // Kept with its bias, which Predict subtracts, and stored last because BridgeGap interpolates
  // from the previous sample's rate.
  kept_.last_raw_rate = sample.gyro;
  return 0;
}

// Interpolates the rate across the gap, in either direction of time. For a gap of 7 ms it predicts
// at 0, 2, 4 and 6 ms, with 0, 2/7, 4/7 and 6/7 of the new rate, and the caller's own Predict
// crosses the last 1 ms.
void OrientationAKF::BridgeGap(const ImuSample& sample) {
  // The count ends the loop at times so large that a step no longer changes them.
  constexpr int kMostSteps = static_cast<int>(kLongestGap / kBridgeStep) + 1;
  const double start = run_.last_propagation_time;
  const double gap = sample.time - start;
  double time = start;
  for (int i = 0; i < kMostSteps && (sample.time - time) * gap > 0; ++i) {
    const double fraction = (time - start) / gap;
    Predict((1 - fraction) * kept_.last_raw_rate + fraction * sample.gyro, time);
    time += std::copysign(kBridgeStep, gap);
  }
}

int OrientationAKF::Predict(const Vector3d& rate, double time) {
  if (shared_.initialised) {
    const double interval = time - run_.last_propagation_time;
    UpdateStepMean(interval);
    if (std::abs(interval) < kLongestStep) Propagate(rate, interval);
  }
  run_.last_propagation_time = time;
  // Set after Propagate, which needs the previous call's rate when time runs backwards.
  shared_.last_rate = rate - run_.gyro_bias;
  return 0;
}

void OrientationAKF::UpdateStepMean(double interval) {
  constexpr double kMemory = 0.95;
  // The mean is 0 after a reset, so the step count restarts here as well.
  if (run_.mean_step <= 0) {
    run_.mean_step = std::abs(interval);
    kept_.step_count = 1;
  } else {
    run_.mean_step = kMemory * run_.mean_step + (1 - kMemory) * std::abs(interval);
    ++kept_.step_count;
  }
}

void OrientationAKF::Propagate(const Vector3d& raw_rate, double interval) {
  const bool moving = (raw_rate.array().abs() > kStillRate).any();
  // One moving axis restarts the count, and the steps of a bridged gap count too. The 100th still
  // step in a row is the first that no longer turns the estimate, while the covariance keeps
  // growing.
  kept_.still_count = moving ? 0 : kept_.still_count + 1;
  if (kept_.still_count < kStillStepsToFreeze) {
    // Either way round, an interval is crossed with the rate at its later end.
    const Vector3d rate = interval < 0 ? shared_.last_rate : Vector3d(raw_rate - run_.gyro_bias);
    const Matrix3d turn = RotationVectorToMatrix(-rate * interval);
    TurnEstimate(turn);
    run_.gravity = turn * run_.gravity;
  }
  run_.covariance += interval * interval * run_.process_noise;
}

int OrientationAKF::CorrectGravity(const Vector3d& accel, double time) {
  if (shared_.initialised) {
    LowPassGravity(accel - run_.accel_bias, time);
    UpdateNoise(run_.gravity.norm());
    const Matrix3d turn =
        Measure(shared_.gravity_reference, run_.gravity.normalized(), run_.gravity_noise);
    // Measure has already updated the covariance, even if the turn is dropped here.
    if (kept_.still_count <= kStillStepsToStopCorrecting) {
      TurnEstimate(turn);
      run_.gravity = turn * run_.gravity;
    }
  } else {
    Initialise(accel - run_.accel_bias, time);
  }
  run_.last_correction_time = time;
  return 0;
}

void OrientationAKF::Initialise(const Vector3d& accel, double time) {
  constexpr double kNoGravityYet = 0.001;
  const double weight = run_.gravity.norm() < kNoGravityYet ? 0 : kept_.low_pass_weight;
  run_.gravity = weight * run_.gravity + (1 - weight) * accel;
  shared_.orientation = RotationMatrixBetweenVectors(shared_.gravity_reference, run_.gravity);
  shared_.initialised = true;
  run_.last_propagation_time = time;
}

// The held vector gets the smaller of two weights. By the count of steps, a new sample gets 1/2,
// then 1/3 and so on; by the time constant it gets 0.023 at 5 ms, which takes over after some 43
// steps.
void OrientationAKF::LowPassGravity(const Vector3d& accel, double time) {
  constexpr double kLeastWeight = 0.6;
  constexpr double kFreeFallNorm = 0.3;
  const double interval = std::abs(time - run_.last_correction_time);
  kept_.low_pass_weight = std::max(kLeastWeight, 1 - interval / (interval + kGravityTimeConstant));
  // Early on, this is the plain mean of the samples so far.
  const double weight =
      std::min(kept_.low_pass_weight, 1 - 1 / static_cast<double>(kept_.step_count + 1));
  if (run_.gravity.norm() < kFreeFallNorm) run_.gravity.normalize();
  run_.gravity = (1 - weight) * accel + weight * run_.gravity;
}

void OrientationAKF::UpdateNoise(double norm) {
  constexpr double kSteadyDeviation = 2.5;
  constexpr double kChangingDeviation = 8.5;
  constexpr double kFullChange = 0.2;
  constexpr double kLargestError = 30;
  run_.norm_change = 0.85 * std::abs(norm - kept_.previous_norm) + 0.15 * run_.norm_change;
  kept_.previous_norm = norm;
  // Lengths n and 1/n count alike: 2 g and 0.5 g both just reach the cap of 30. A length of 0
  // gives infinity, which the cap also brings down to 30.
  const double error = std::min(kLargestError, 60 * std::abs(1 / norm + norm - 2));
  run_.norm_error = 0.5 * error * error + 0.5 * run_.norm_error;

  // At a steady 1 g the deviation settles at 2.5 and the noise at 6.25; a norm_change of 0.1 alone
  // makes them 5.5 and 30.25.
  const double change = (kChangingDeviation - kSteadyDeviation) * run_.norm_change / kFullChange;
  const double deviation =
      std::min(kSteadyDeviation + change, kChangingDeviation) + run_.norm_error;
  run_.gravity_noise = deviation * deviation;
}

int OrientationAKF::CorrectHeading(const Vector3d& direction, double time) {
  // The first heading after a reset only records its time.
  if (run_.last_heading_time != 0) {
    const Vector3d up = shared_.orientation.col(2);
    // Drops the part of the direction that lies along the vertical, so that tilt does not pass for
    // a heading error.
    const Vector3d level = up.cross(direction.normalized().cross(up).normalized()).normalized();
    TurnEstimate(Measure(shared_.heading_reference, level, kHeadingNoise));
  }
  run_.last_heading_time = time;
  return 0;
}

Matrix3d OrientationAKF::Measure(const Vector3d& reference, const Vector3d& measured,
                                 double noise) {
  constexpr double kNudge = 1e-7;
  static const Matrix3d kNudges[] = {RotationVectorToMatrix({kNudge, 0, 0}),
                                     RotationVectorToMatrix({0, kNudge, 0}),
                                     RotationVectorToMatrix({0, 0, kNudge})};
  const Vector3d predicted = shared_.orientation * reference;
  const Vector3d residual = Residual(predicted, measured);
  Matrix3d jacobian;
  // Finds by finite differences how a small turn about each body axis lessens the residual. A turn
  // about the predicted direction itself has no effect, so gravity cannot show a heading error.
  for (int axis = 0; axis < 3; ++axis) {
    jacobian.col(axis) = (residual - Residual(kNudges[axis] * predicted, measured)) / kNudge;
  }

  const Matrix3d cross_covariance = run_.covariance * jacobian.transpose();
  // With an identity covariance and noise 6.25, a small residual is corrected by 1/7.25 of itself,
  // about 14%.
  const Matrix3d gain =
      cross_covariance * PseudoInverse(jacobian * cross_covariance + noise * Matrix3d::Identity());
  run_.covariance = (Matrix3d::Identity() - gain * jacobian) * run_.covariance;
  return RotationVectorToMatrix(gain * residual);
}

void OrientationAKF::TurnEstimate(const Matrix3d& turn) {
  shared_.orientation = turn * shared_.orientation;
  // The covariance is held in body axes, so it has to turn along with them.
  run_.covariance = turn * run_.covariance * turn.transpose();
}

int OrientationAKF::SaveState(void** out) const {
  if (IGyroFilterBase::SaveState(out) == 0) return 0;
  // The base has allocated the full size, because GetStateSize() is overridden. The order of the
  // parts has to match LoadState.
  char* own = static_cast<char*>(*out) + sizeof shared_;
  std::memcpy(own, &run_, sizeof run_);
  std::memcpy(own + sizeof run_, &kept_, sizeof kept_);
  return GetStateSize();
}

int OrientationAKF::LoadState(void** in) {
  if (in == nullptr || *in == nullptr) return 0;
  const char* own = static_cast<const char*>(*in) + sizeof shared_;
  std::memcpy(static_cast<void*>(&run_), own, sizeof run_);
  std::memcpy(static_cast<void*>(&kept_), own + sizeof run_, sizeof kept_);
  return IGyroFilterBase::LoadState(in);
}

}  // namespace tvq::Stabilizer
