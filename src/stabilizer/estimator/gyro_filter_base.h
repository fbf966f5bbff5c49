#pragma once

#include <Eigen/Core>
#include <memory>

#include "geometry/imu_sample.h"

namespace tvq::Stabilizer {

// Estimates a camera's orientation from its IMU samples, one at a time. The orientation is a
// world-to-body matrix, and the world's gravity points along (0, 0, -1). Rates are rad/s,
// accelerations g and times seconds. The int results are 0. Not thread-safe.
class IGyroFilterBase {
 public:
  virtual ~IGyroFilterBase() = default;

  virtual void Reset();
  virtual bool IsAligned() const = 0;
  virtual void SetProcessNoiseScale(double scale) = 0;

  // The orientation `interval` seconds after the last step, if the last rate persists.
  virtual int ExtrapolateOrientation(double interval, Eigen::Matrix3d& out) const;

  // Afterwards, orientation() is that at the sample's time plus GetTimeOffset().
  virtual int ProcessSample(const ImuSample& sample) = 0;
  virtual int Predict(const Eigen::Vector3d& rate, double time) = 0;
  virtual int CorrectGravity(const Eigen::Vector3d& accel, double time) = 0;
  // `direction` is the world's (0, 1, 0) as measured in the body frame.
  virtual int CorrectHeading(const Eigen::Vector3d& direction, double time) = 0;

  virtual double GetTimeOffset() const { return 0; }
  virtual double GetTimeResolution() const { return 0.001; }

  // A snapshot is GetStateSize() bytes that only the same class of the same build can load. Saving
  // allocates it, and the caller releases it with free(). Both return the size, or 0, changing
  // nothing, for a null place to save to or a null snapshot.
  virtual int SaveState(void** out) const;
  virtual int LoadState(void** in);
  virtual int GetStateSize() const { return sizeof(SharedState); }

  // Whether every axis lies strictly inside the sensor's range.
  bool IsRateInRange(const Eigen::Vector3d& rate) const;
  bool IsAccelInRange(const Eigen::Vector3d& accel) const;

  const Eigen::Matrix3d& orientation() const { return shared_.orientation; }

 protected:
  // Plain numbers only, because snapshots copy its bytes.
  struct SharedState {
    bool initialised = false;  // Aligned to gravity since the last reset.
    double accel_limit = 8;
    double rate_limit = 32;
    Eigen::Vector3d gravity_reference{0, 0, -1};
    Eigen::Vector3d heading_reference{0, 1, 0};
    Eigen::Matrix3d orientation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d last_rate = Eigen::Vector3d::Zero();
  };

  SharedState shared_;
};

// The filter types with a meaning of their own. They travel as plain integers.
enum FilterType : int {
  kFilterForwardBackward = 6,
  kFilterLowPassAligned = 10,
  kFilterGyroOnly = 12,
  kFilterExtended = 13,
};

// The adaptive estimator, except with flag 1: then none for types 0 to 5, and the extended one for
// kFilterExtended.
std::shared_ptr<IGyroFilterBase> CreateGyroFilter(int type, int flag);

}  // namespace tvq::Stabilizer
