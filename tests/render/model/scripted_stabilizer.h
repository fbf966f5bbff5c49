// A stabiliser whose correction turns about the vertical axis at a fixed rate, with a data
// revision the test moves on. Gyro time is the clip's time in milliseconds plus an offset.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "render/stabilization/stabilizer.h"

namespace qelrender {

class ScriptedStabilizer : public Stabilizer {
 public:
  explicit ScriptedStabilizer(double radiansPerMs, double offsetMs = 0)
      : rate_(radiansPerMs), offset_(offsetMs) {}

  glm::quat GetStabilizerQuaternion(double timeMs) override {
    return glm::angleAxis(static_cast<float>(rate_ * timeMs), glm::vec3(0, 1, 0));
  }
  glm::quat GetDirectionalQuaternion(double timeMs) override {
    return glm::angleAxis(static_cast<float>(0.5 * rate_ * timeMs), glm::vec3(1, 0, 0));
  }
  glm::mat4 GetStabilizerMatrix(double timeMs) override {
    return glm::mat4_cast(GetStabilizerQuaternion(timeMs));
  }
  glm::mat4 GetDirectionalMatrix(double timeMs) override {
    return glm::mat4_cast(GetDirectionalQuaternion(timeMs));
  }
  double ToGyroTimeMs(tvq::ClipTime time, int) override {
    return time.segmentSrcTime.ToMs() + offset_;
  }
  bool IsDataDirty(int lastRevision, int* revision) override {
    *revision = revision_;
    return lastRevision != revision_;
  }
  void PrintInfo() override { ++printed; }
  int GetStabType() override { return 2; }
  std::shared_ptr<GyroFilter> GetFilter() override { return nullptr; }

  int LoadData() override { return 0; }
  int ReloadData() override { return 0; }
  void SetStabType(int) override {}
  bool HasMultiImu() override { return false; }
  std::array<GyroStabilizerPtr, 2> GetGyroStabilizers() override { return {}; }
  void SetMultiTvqStabilizerAligned(bool) override {}
  bool GetMultiTvqStabilizerAligned() override { return false; }
  GyroStabilizerPtr GetGyroStabilizer() override { return nullptr; }
  double GetSweepTimeMs() override { return 0; }
  bool CheckIfOutofBoundry(tvq::ClipTime, bool) override { return false; }
  Quaternions GetMultipleStabilizerQuaternions(const std::vector<double>& timesMs) override {
    Quaternions out;
    for (double t : timesMs) out.push_back(GetStabilizerQuaternion(t));
    return out;
  }
  double GetAutoHorizontalFovRad(tvq::ClipTime) override { return 0; }
  void SetGyroTimeOffsetMs(float) override {}
  void SetSourceOffset(const std::string&) override {}
  void SetFootageFilterType(int) override {}
  void SetOnlineFilterType(int) override {}
  void SetAutoRoll(int) override {}
  void SetOpenGLMode(int) override {}
  void SetGyroFilterRenderFovAdjust(double, double, double, double, double, double) override {}
  void SetAutoFovRange(double) override {}

  void Touch() { ++revision_; }
  int printed = 0;

 private:
  double rate_;
  double offset_;
  int revision_ = 0;
};

}  // namespace qelrender
