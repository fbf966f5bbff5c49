/*
 * Conversion runs in two stages: the member function settles which video time applies and finds
 * the segment's start, then a static function does the arithmetic from its arguments alone. Both
 * forward paths, with and without segments, end in the same step, which adds the delay and takes
 * off half the exposure. The setters change state that later conversions read, so a delay, time
 * map or fixed time must be set before the conversion it should affect.
 */
#include "render/stabilization/time/gyro_time_converter.h"

#include "asset/sensor/exposure_raw_data.h"
#include "asset/sensor/time_map_raw_data.h"
#include "asset/sensor/timelapse_raw_data.h"
#include "base/log.h"
#include "media/playlist/time/sample_time.h"

namespace qelrender {
namespace {

// The list must not be empty, because an index out of range falls back to entry 0; both callers
// test for that first. The entry returned may still be null.
const std::shared_ptr<ExposureRawData>& SelectExposure(const GyroTimeConverter::ExposureList& list,
                                                       int imuIndex) {
  const bool listed = imuIndex >= 0 && static_cast<size_t>(imuIndex) < list.size();
  return list[listed ? imuIndex : 0];
}

// Half the exposure of the frame at a gyro time, in milliseconds; 0 without exposure records.
double HalfExposureMs(const GyroTimeConverter::ExposureList& list, int imuIndex, double gyroMs) {
  if (list.empty()) return 0;
  const auto& exposure = SelectExposure(list, imuIndex);
  // The factor 1000 turns seconds into milliseconds: an exposure of 0.01 gives 5.
  return exposure ? exposure->GetExposureAtTime(gyroMs) * 0.5 * 1000 : 0;
}

}  // namespace

GyroTimeConverter::GyroTimeConverter(std::vector<double> segmentStartTimesMs, double timeOffsetMs,
                                     const ExposureList& exposure,
                                     std::shared_ptr<TimelapseRawData> timelapse)
    : segmentStartTimesMs_(std::move(segmentStartTimesMs)),
      timeOffsetMs_(timeOffsetMs),
      exposureData_(exposure),
      timelapseData_(std::move(timelapse)) {}

void GyroTimeConverter::SetFixedTimeMs(double ms) {
  fixedTimeMs_ = ms;
  hasFixedTime_ = true;
}

double GyroTimeConverter::ToGyroTimeMs(tvq::ClipTime& time, int imuIndex) {
  double videoMs = time.segmentSrcTime.ToMs();
  if (timeMapData_) videoMs = timeMapData_->MapTime(videoMs);
  const int segment = time.segmentIndex;
  // Leaving here keeps `time` unchanged, even when a fixed time is set.
  if (segment < 0 || static_cast<size_t>(segment) >= segmentStartTimesMs_.size()) {
    LOG(W) << "GyroTimeConverter can not get gyro time offset, segment: " << segment;
    return 0.0;
  }
  // This comes after the time map, so a fixed time replaces the mapped value and is not mapped
  // itself.
  if (hasFixedTime_) videoMs = fixedTimeMs_;
  // The static function reads the video time out of `time`, so the chosen value has to be stored
  // there first.
  time.segmentSrcTime = tvq::PwTime::FromMs(videoMs, tvq::kPwTimebase);
  return ConvertToGyroTimeMs(time, segmentStartTimesMs_[segment], timeOffsetMs_,
                             timestampCalculateMethod_, imuIndex, exposureData_, timelapseData_);
}

double GyroTimeConverter::ConvertToGyroTimeMs(const tvq::ClipTime& time, double segmentStartMs,
                                              double offsetMs, int calculateMethod, int imuIndex,
                                              const ExposureList& exposure,
                                              const std::shared_ptr<TimelapseRawData>& timelapse) {
  const double videoMs = time.segmentSrcTime.ToMs();
  double base = segmentStartMs + videoMs;
  // Time-lapse records win over the calculate method. The segment start is taken to video time,
  // the clip's time is added there, and the sum is taken back to a system timestamp.
  if (timelapse) {
    base = timelapse->SystemTimestampFromVideoPts(
        timelapse->SystemTimestampToVideoPts(segmentStartMs) + videoMs);
  } else if (calculateMethod == kExposureMapping) {
    ExposureRawData* source = exposure.empty() ? nullptr : SelectExposure(exposure, imuIndex).get();
    if (source) {
      base = source->SystemTimestampMsFromVideoPts(time);
    } else {
      // The base stays at segment start plus video time.
      LOG(W) << "use exposure data map gyro timestamp, but empty, stabilizer maybe bad effect";
    }
  }
  // The exposure is looked up at the delayed time. With a start of 1000, a video time of 500, a
  // delay of 20 and an exposure of 0.01 s, this is 1520 and the result 1515.
  const double gyroMs = base + offsetMs;
  return gyroMs - HalfExposureMs(exposure, imuIndex, gyroMs);
}

double GyroTimeConverter::ConvertMsToGyroTimeMs(double videoMs, double offsetMs, int imuIndex,
                                                const ExposureList& exposure) {
  const double gyroMs = videoMs + offsetMs;
  return gyroMs - HalfExposureMs(exposure, imuIndex, gyroMs);
}

double GyroTimeConverter::MsToGyroTimeMs(double videoMs, int imuIndex) {
  if (hasFixedTime_) videoMs = fixedTimeMs_;
  return ConvertMsToGyroTimeMs(videoMs, timeOffsetMs_, imuIndex, exposureData_);
}

// Start, delay and half exposure are undone in one sum: 1515 with a start of 1000, a delay of 20
// and a half exposure of 5 gives 500. A fixed time plays no part, and without segments the start
// counts as 0.
double GyroTimeConverter::GyroTimeMsToVideoMs(double gyroMs, int imuIndex) {
  const double halfExposure = HalfExposureMs(exposureData_, imuIndex, gyroMs + timeOffsetMs_);
  const double firstStart = segmentStartTimesMs_.empty() ? 0 : segmentStartTimesMs_.front();
  return gyroMs - firstStart - timeOffsetMs_ + halfExposure;
}

}  // namespace qelrender
