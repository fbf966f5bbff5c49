#pragma once

#include <cstdint>

#include "stabilizer/estimator/gyro_filter_base.h"

namespace tvq::Stabilizer {

// An adaptive Kalman filter. The gyroscope propagates the orientation and the low-passed
// acceleration corrects it, the less the further its length is from 1 g. Samples may also come in
// reverse order. A camera that lies still is frozen: first its turning, later its corrections.
class OrientationAKF : public IGyroFilterBase {
 public:
  // Keeps the stillness count and what is known of the acceleration's last length.
  void Reset() override;
  // False as long as the last correction had the time 0.
  bool IsAligned() const override { return run_.last_correction_time != 0; }
  void SetProcessNoiseScale(double scale) override;

  // Gaps of more than 5 ms are bridged in small steps; those of 0.8 s or more are skipped.
  int ProcessSample(const ImuSample& sample) override;
  int Predict(const Eigen::Vector3d& rate, double time) override;
  int CorrectGravity(const Eigen::Vector3d& accel, double time) override;
  int CorrectHeading(const Eigen::Vector3d& direction, double time) override;

  double GetTimeResolution() const override { return 0.6 * run_.mean_step + 1e-13; }

  int SaveState(void** out) const override;
  int LoadState(void** in) override;
  int GetStateSize() const override { return sizeof shared_ + sizeof run_ + sizeof kept_; }

  // Resets, then sets the biases to subtract and, unless it is singular, the process noise. The
  // second matrix is reserved.
  virtual void SetNoiseAndBiases(const Eigen::Matrix3d& process_noise,
                                 const Eigen::Matrix3d& reserved, const Eigen::Vector3d& gyro_bias,
                                 const Eigen::Vector3d& accel_bias);

  void SetLowPassWeight(double weight) { kept_.low_pass_weight = weight; }
  // Adapts the gravity measurement's noise to the length of the filtered acceleration.
  void UpdateNoise(double norm);
  void UpdateStepMean(double interval);

 private:
  // What Reset() renews, and what it keeps. Plain numbers only, as in SharedState.
  struct RunState {
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Identity();     // Of the error's rotation vector.
    Eigen::Matrix3d process_noise = Eigen::Matrix3d::Identity();  // Per second squared.
    double gravity_noise = 5;
    Eigen::Vector3d gyro_bias = Eigen::Vector3d::Zero();
    Eigen::Vector3d accel_bias = Eigen::Vector3d::Zero();
    Eigen::Vector3d gravity = Eigen::Vector3d::Zero();  // Low-passed, and turned with the body.
    double last_correction_time = 0;  // For this and the heading, 0 means none yet.
    double last_heading_time = 0;
    double last_propagation_time = 0;
    double mean_step = 0;
    double norm_change = 0;
    double norm_error = 0;
  };
  struct KeptState {
    Eigen::Vector3d last_raw_rate = Eigen::Vector3d::Zero();
    double previous_norm = 0.98;
    double low_pass_weight = 0.98;
    int64_t step_count = 0;
    int64_t still_count = 0;
  };

  void BridgeGap(const ImuSample& sample);
  void Propagate(const Eigen::Vector3d& raw_rate, double interval);
  void Initialise(const Eigen::Vector3d& accel, double time);
  void LowPassGravity(const Eigen::Vector3d& accel, double time);
  // Updates the covariance for a measurement of the world direction `reference`, and returns the
  // turn that corrects the orientation.
  Eigen::Matrix3d Measure(const Eigen::Vector3d& reference, const Eigen::Vector3d& measured,
                          double noise);
  void TurnEstimate(const Eigen::Matrix3d& turn);

  RunState run_;
  KeptState kept_;
};

}  // namespace tvq::Stabilizer
