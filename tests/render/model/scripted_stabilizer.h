// Stabilisers that answer from a script. ScriptedStabilizer's correction turns about the vertical
// axis at a fixed rate, with a data revision the test moves on; gyro time is the clip's time in
// milliseconds plus an offset. SweepStabilizer is a camera turning about the vertical axis while
// its rows are read out over a sweep, for the per-vertex paths that undo a rolling shutter.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "media/playlist/time/sample_time.h"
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

// Turns at a fixed rate about +y over a sweep, after a fixed offset; the directional part stays.
// Counts the batched queries and the times asked that are no numbers, and can answer them short or
// give capture times that are no numbers, from its clocks or its sweep.
class SweepStabilizer : public ScriptedStabilizer {
 public:
  SweepStabilizer(double degreesPerSecond, double sweepMs, glm::quat offset = {1, 0, 0, 0},
                  glm::quat directional = {1, 0, 0, 0})
      : ScriptedStabilizer(0),
        rate_(glm::radians(degreesPerSecond) / 1000),
        sweep_(sweepMs),
        offset_(offset),
        turned_(offset != glm::quat(1, 0, 0, 0)),
        directional_(directional) {}
  glm::quat GetStabilizerQuaternion(double ms) override {
    CountNoNumber(ms);
    return At(ms);
  }
  glm::quat GetDirectionalQuaternion(double ms) override {
    CountNoNumber(ms);
    return directional_;
  }
  double GetSweepTimeMs() override { return sweep_; }
  void SetSweepTimeMs(double sweepMs) { sweep_ = sweepMs; }
  double ToGyroTimeMs(tvq::ClipTime time, int imu) override {
    return brokenClock || imu == brokenImuClock ? std::nan("")
                                                : ScriptedStabilizer::ToGyroTimeMs(time, imu);
  }
  // Leaves out the first `shortBy` of the times asked.
  Quaternions GetMultipleStabilizerQuaternions(const std::vector<double>& times) override {
    ++batches;
    batchSizes.push_back(times.size());
    for (const double t : times) CountNoNumber(t);
    const size_t first = std::min(shortBy, times.size());
    Quaternions out(times.size() - first);
    for (size_t i = first; i < times.size(); ++i) out[i - first] = At(times[i]);
    return out;
  }

  int batches = 0;
  std::vector<size_t> batchSizes;
  size_t shortBy = 0;
  // Every clock, or that of one IMU only, gives times that are no numbers.
  bool brokenClock = false;
  int brokenImuClock = -1;
  // Times asked, singly or in a batch, that are no numbers.
  int noNumberTimes = 0;

 private:
  void CountNoNumber(double ms) {
    if (!std::isfinite(ms)) ++noNumberTimes;
  }
  // Without an offset the turn alone, as the product would give it: the per-vertex benchmarks
  // time thousands of these a frame.
  glm::quat At(double ms) const {
    const glm::quat turn = glm::angleAxis(static_cast<float>(rate_ * ms), glm::vec3(0, 1, 0));
    return turned_ ? offset_ * turn : turn;
  }

  double rate_, sweep_;
  glm::quat offset_;
  bool turned_;
  glm::quat directional_;
};

}  // namespace qelrender
