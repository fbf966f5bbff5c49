#pragma once

#include <memory>

#include "geometry/deque.h"
#include "render/stabilization/time/base_time_converter.h"

namespace qelrender {

// The converter of the runtime stabiliser: interpolates in a ready-made map of ascending video
// times to gyro times, both in milliseconds, shared with the stabilisation result it came from.
// Times before the second entry follow the first piece; times at or after the last entry give the
// last gyro time, where a new delay does not apply.
//
// No lock: change the lists only while nothing converts.
class RuntimeTimeConverter final : public BaseTimeConverter {
 public:
  using Times = std::shared_ptr<tvq::Deque<double>>;

  // The lists are kept, not copied, and must be equally long: a gyro list shorter than the video
  // one is no map. `timeOffsetMs` is the delay the map was made with.
  RuntimeTimeConverter(Times videoTimesMs, Times gyroTimesMs, double timeOffsetMs);
  virtual ~RuntimeTimeConverter() = default;

  // Shifts interpolated results from the delay of the map to this one.
  void SetTimeOffsetMs(double ms) override;
  double GetTimeOffsetMs() override;
  // The clip's second time when it is positive, else its first; -1 without a map. The IMU index
  // is ignored and `time` is left as it is.
  double ToGyroTimeMs(tvq::ClipTime& time, int imuIndex) override;
  void SetFixedTimeMs(double ms) override;
  void ClearFixedTime() override { hasFixedTime_ = false; }
  bool HasFixedTime() override { return hasFixedTime_; }
  double GetFixedTimeMs() override { return fixedTimeMs_; }

  // The stabiliser switches between the main and the sub-stream map with this.
  void SetGyroTimeList(Times gyroTimesMs) { gyroTimesMs_ = std::move(gyroTimesMs); }
  // Starts a map of one entry, in new lists: whoever shares the old ones keeps them.
  void Reset(double videoMs, double gyroMs);

  // The conversion proper, of a video time in milliseconds.
  double VideoMsToGyroMs(double videoMs) const;

 private:
  Times videoTimesMs_;
  Times gyroTimesMs_;
  double timeOffsetMs_;
  bool hasFixedTime_ = false;
  double fixedTimeMs_ = -1.0;
  bool hasTimeOffsetOverride_ = false;
  double timeOffsetOverrideMs_ = 0;
};

}  // namespace qelrender
