// A view path that a user steers: one pair of track angles per sample, and a correction at one time
// carried to every other time along the smoothed camera motion.
#pragma once

#include <vector>

#include "viewpath/filter/footage_filter_base.h"

namespace tvq {

class AdaptiveViewPortFilter : public FootageFilterBase_FIR {
 public:
  enum Status : int32_t {
    kInterpolated = 0,
    kNoTrack = 2,
    kAfterLast = 3,
    kBeforeFirst = 5,
    kSingleSample = 6,
  };

  int32_t Filter(double t, Quaternion* out) override;
  double SetSamplePeriod(double /*period*/) override { return 0; }
  void SetReferenceVector(const double v[3]) override { trackReference_ = {v[0], v[1], v[2]}; }
  void Feed(const Quaternion& q, double t, double exposure_ms) override {
    AppendSample(q, t, exposure_ms);
  }
  // Smooths the path and seeds the track from the first sample; -1 when nothing was fed.
  int32_t Process() override;
  void Clear() override;

  // Makes (pitch, yaw) the track at the last sample not after `t`, and carries it along the
  // smoothed motion to the rest. Nothing before Process, nor for an angle that is not finite.
  void UpdateCameraTrackOrientation(double t, double pitch, double yaw);

  // Rz(yaw) Ry(pitch).
  static Quaternion AnglesToQuaternion(const Eigen::Vector2d& pitch_yaw);

  // (pitch, yaw) per time.
  std::vector<Eigen::Vector2d> trackAngles_;
  Eigen::Vector3d trackReference_ = Eigen::Vector3d::Zero();

 private:
  // What carries a smoothed orientation to its track: the correction at the key sample.
  Quaternion carry_ = Quaternion::Identity();
};

}  // namespace tvq
