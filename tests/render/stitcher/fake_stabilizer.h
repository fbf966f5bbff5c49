// A stabiliser whose gyro track turns at a constant rate, with its readout sweep, stabilisation
// type, data version and track boundary set by the test. A second IMU may follow the first through
// a fixed mounting rotation.
#pragma once

#include <atomic>
#include <cmath>

#include <Eigen/Geometry>

#include "media/playlist/time/sample_time.h"
#include "render/stabilization/stabilizer.h"
#include "stabilizer/gyro_stabilizer.h"
#include "support/camera_motion.h"

namespace qelrender::testing {

// Builds the gyro track once in the constructor and hands it out through shared pointers, so its
// callers see the same queues. A test steers the rest by assigning the public fields, which the
// overrides read back at call time; the remaining overrides return identities, zeros or empty
// results. AddSecondImu derives its track from the first one, and until it is called the object
// reports a single IMU.
class FakeStabilizer : public Stabilizer {
 public:
  // World to body turns about z by `degreesPerSecond`; the track covers [0, seconds].
  explicit FakeStabilizer(double degreesPerSecond = 0, double seconds = 20)
      : gyro_(
            std::make_shared<tvq::Stabilizer::GyroStabilizer>(support::kBodyAxesGyroType, 12, 1)) {
    // Both ends are included, one sample per millisecond: 20 seconds give 20001 samples, the last
    // at t = 20.0. Counting whole ticks keeps rounding errors from adding up in t.
    for (long tick = 0; tick <= std::lround(seconds * 1000); ++tick) {
      const double t = tick / 1000.0;
      gyro_->GetTimestampQueue().push_back(t);
      gyro_->GetQuaternionQueue().push_back(Eigen::Quaterniond(
          Eigen::AngleAxisd(degreesPerSecond * t * M_PI / 180, Eigen::Vector3d::UnitZ())));
    }
  }

  // A second IMU whose track is the first's turned by `mount` from the right.
  void AddSecondImu(const Eigen::Quaterniond& mount) {
    second_ = std::make_shared<tvq::Stabilizer::GyroStabilizer>(support::kBodyAxesGyroType, 12, 1);
    second_->GetTimestampQueue() = gyro_->GetTimestampQueue();
    // With the mount on the right, conj(q) * (q * mount) is `mount` at each sample, so the
    // relative rotation stays constant however the body turns. The copied timestamps keep both
    // queues paired by index.
    for (const Eigen::Quaterniond& q : gyro_->GetQuaternionQueue()) {
      second_->GetQuaternionQueue().push_back(q * mount);
    }
  }

  double sweepMs = 0;
  std::atomic<int> stabType = kStill;
  int version = 0;
  bool outOfBoundary = false;
  bool aligned = false;
  int alignedCalls = 0;

  int LoadData() override { return 0; }
  int ReloadData() override { return 0; }
  glm::quat GetStabilizerQuaternion(double) override { return glm::quat(1, 0, 0, 0); }
  glm::quat GetDirectionalQuaternion(double) override { return glm::quat(1, 0, 0, 0); }
  glm::mat4 GetStabilizerMatrix(double) override { return glm::mat4(1); }
  glm::mat4 GetDirectionalMatrix(double) override { return glm::mat4(1); }
  // Gyro time equals source time. The result is in milliseconds while the queue holds seconds:
  // 1500 ms belongs to the sample at 1.5.
  double ToGyroTimeMs(tvq::ClipTime time, int) override { return time.clipSrcTime.ToMs(); }
  void SetStabType(int type) override { stabType = type; }
  int GetStabType() override { return stabType; }
  // The revision is written even when nothing changed. A caller that passes it back sees a new
  // `version` as dirty once.
  bool IsDataDirty(int lastRevision, int* revision) override {
    *revision = version;
    return version != lastRevision;
  }
  bool HasMultiImu() override { return second_ != nullptr; }
  std::array<GyroStabilizerPtr, 2> GetGyroStabilizers() override { return {gyro_, second_}; }
  void SetMultiTvqStabilizerAligned(bool value) override {
    aligned = value;
    ++alignedCalls;
  }
  bool GetMultiTvqStabilizerAligned() override { return aligned; }
  GyroStabilizerPtr GetGyroStabilizer() override { return gyro_; }
  double GetSweepTimeMs() override { return sweepMs; }
  bool CheckIfOutofBoundry(tvq::ClipTime, bool) override { return outOfBoundary; }
  std::shared_ptr<GyroFilter> GetFilter() override { return nullptr; }
  Quaternions GetMultipleStabilizerQuaternions(const std::vector<double>&) override { return {}; }
  double GetAutoHorizontalFovRad(tvq::ClipTime) override { return 0; }
  void SetGyroTimeOffsetMs(float) override {}
  void SetSourceOffset(const std::string&) override {}
  void SetFootageFilterType(int) override {}
  void SetOnlineFilterType(int) override {}
  void SetAutoRoll(int) override {}
  void SetOpenGLMode(int) override {}
  void SetGyroFilterRenderFovAdjust(double, double, double, double, double, double) override {}
  void SetAutoFovRange(double) override {}

 private:
  GyroStabilizerPtr gyro_;
  GyroStabilizerPtr second_;
};

}  // namespace qelrender::testing
