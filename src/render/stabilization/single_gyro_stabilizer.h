#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "asset/camera_model.h"
#include "media/playlist/time/sample_time.h"
#include "render/stabilization/stabilizer.h"

namespace qelrender {

// Stabilisation from one IMU sample: a fixed rotation that levels the picture, shaped by the
// stabilisation type and the lens, answered for every time. No track, gyro filter or gyro
// stabiliser; the other operations are fixed answers.
//
// Set the public settings before LoadData. One thread uses it; IsDataDirty may be asked from
// another.
class SingleGyroStabilizer : public Stabilizer {
 public:
  static constexpr int kLoaded = 0;
  static constexpr int kNotLoaded = 10;

  SingleGyroStabilizer(RawGyroItem sample, const CameraModelName* camera, std::string offset);
  SingleGyroStabilizer(RawImuItem sample, const CameraModelName* camera, std::string offset);

  // kNotLoaded, with the result unchanged, without an offset or a gyro type, and, for a type
  // that levels the picture by gravity, for a sample whose acceleration has no direction.
  int LoadData() override;
  int ReloadData() override { return kNotLoaded; }
  glm::quat GetStabilizerQuaternion(double) override { return result_.quaternion; }
  glm::quat GetDirectionalQuaternion(double) override { return glm::quat(1, 0, 0, 0); }
  glm::mat4 GetStabilizerMatrix(double) override { return result_.matrix; }
  glm::mat4 GetDirectionalMatrix(double) override { return glm::mat4(1); }
  double ToGyroTimeMs(tvq::ClipTime time, int imuIndex) override;
  // A different type is stored, counted as a change and loaded.
  void SetStabType(int type) override;
  int GetStabType() override { return stabType_; }
  bool IsDataDirty(int lastRevision, int* revision) override;
  bool HasMultiImu() override { return false; }
  std::array<GyroStabilizerPtr, 2> GetGyroStabilizers() override { return {}; }
  void SetMultiTvqStabilizerAligned(bool) override {}
  bool GetMultiTvqStabilizerAligned() override { return false; }
  GyroStabilizerPtr GetGyroStabilizer() override { return nullptr; }
  double GetSweepTimeMs() override { return 0.0; }
  bool CheckIfOutofBoundry(tvq::ClipTime, bool) override { return true; }
  std::shared_ptr<GyroFilter> GetFilter() override { return nullptr; }
  Quaternions GetMultipleStabilizerQuaternions(const std::vector<double>&) override { return {}; }
  double GetAutoHorizontalFovRad(tvq::ClipTime) override { return 0.0; }
  void SetGyroTimeOffsetMs(float) override {}
  void SetSourceOffset(const std::string&) override {}
  void SetFootageFilterType(int) override {}
  void SetOnlineFilterType(int) override {}
  void SetAutoRoll(int) override {}
  void SetOpenGLMode(int) override {}
  void SetGyroFilterRenderFovAdjust(double, double, double, double, double, double) override {}
  void SetAutoFovRange(double) override {}

  int gyroType = -1;
  int accRange = 8;      // g
  int gyroRange = 2000;  // Degrees per second.
  // For kFreeFootage: a quarter turn in place of the identity.
  bool quarterTurn = false;

 private:
  struct Result {
    glm::quat quaternion = glm::quat(1, 0, 0, 0);
    glm::mat4 matrix = glm::mat4(1);
  };

  RawGyroItem sample_{};
  RawImuItem rawSample_{};
  const CameraModelName* camera_;
  std::mutex mutex_;
  int stabType_ = kFullDirectional;
  std::string offset_;
  Result result_;
  std::atomic<int> revision_ = 0;
  bool rawFormat_;
};

}  // namespace qelrender
