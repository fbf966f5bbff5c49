#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/stabilization/time/base_time_converter.h"

namespace qelrender {

class ExposureRawData;
class TimelapseRawData;
class TimeMapRawData;

// The converter of the precomputed stabiliser. A video time becomes the gyro time of the middle of
// its frame's exposure: mapped through the time map, placed after its segment's start (through the
// time-lapse records or the exposure records where the footage asks for it), delayed by the offset,
// and moved back by half the exposure found there.
//
// No lock: set it up before other threads convert.
class GyroTimeConverter final : public BaseTimeConverter {
 public:
  using ExposureList = std::vector<std::shared_ptr<ExposureRawData>>;

  // Entry 0 of `exposure` is the primary IMU's, entry 1 the secondary's; both may be missing.
  GyroTimeConverter(std::vector<double> segmentStartTimesMs, double timeOffsetMs,
                    const ExposureList& exposure, std::shared_ptr<TimelapseRawData> timelapse);
  virtual ~GyroTimeConverter() = default;

  void SetTimeOffsetMs(double ms) override { timeOffsetMs_ = ms; }
  double GetTimeOffsetMs() override { return timeOffsetMs_; }
  // Rewrites `time` to the video time converted. A clip without a segment gives 0 and a warning.
  double ToGyroTimeMs(tvq::ClipTime& time, int imuIndex) override;
  void SetFixedTimeMs(double ms) override;
  void ClearFixedTime() override { hasFixedTime_ = false; }
  bool HasFixedTime() override { return hasFixedTime_; }
  double GetFixedTimeMs() override { return fixedTimeMs_; }

  static double ConvertToGyroTimeMs(const tvq::ClipTime& time, double segmentStartMs,
                                    double offsetMs, int calculateMethod, int imuIndex,
                                    const ExposureList& exposure,
                                    const std::shared_ptr<TimelapseRawData>& timelapse);
  // A plain video time, without segments, time-lapse records, time map or calculate method.
  double MsToGyroTimeMs(double videoMs, int imuIndex);
  static double ConvertMsToGyroTimeMs(double videoMs, double offsetMs, int imuIndex,
                                      const ExposureList& exposure);
  // Back from a gyro time, after the first segment; no exact inverse.
  double GyroTimeMsToVideoMs(double gyroMs, int imuIndex);

  // The value 1 lets the exposure records map video times to gyro times.
  static constexpr int kExposureMapping = 1;

  void SetTimestampCalculateMethod(int method) { timestampCalculateMethod_ = method; }
  int GetTimestampCalculateMethod() const { return timestampCalculateMethod_; }
  void SetTimeMapData(std::shared_ptr<TimeMapRawData> timeMap) {
    timeMapData_ = std::move(timeMap);
  }
  const std::shared_ptr<TimeMapRawData>& GetTimeMapData() const { return timeMapData_; }
  void SetTimelapseData(std::shared_ptr<TimelapseRawData> data) {
    timelapseData_ = std::move(data);
  }
  const std::vector<double>& GetSegmentStartTimesMs() const { return segmentStartTimesMs_; }

 private:
  std::vector<double> segmentStartTimesMs_;
  double timeOffsetMs_;
  ExposureList exposureData_;
  std::shared_ptr<TimelapseRawData> timelapseData_;
  std::shared_ptr<TimeMapRawData> timeMapData_;
  int32_t timestampCalculateMethod_ = 0;
  bool hasFixedTime_ = false;
  double fixedTimeMs_ = -1.0;
};

}  // namespace qelrender
