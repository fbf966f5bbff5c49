#include "render/stabilization/time/runtime_time_converter.h"

#include "geometry/time_index.h"
#include "media/playlist/time/sample_time.h"

namespace qelrender {

RuntimeTimeConverter::RuntimeTimeConverter(Times videoTimesMs, Times gyroTimesMs,
                                           double timeOffsetMs)
    : videoTimesMs_(std::move(videoTimesMs)),
      gyroTimesMs_(std::move(gyroTimesMs)),
      timeOffsetMs_(timeOffsetMs) {}

void RuntimeTimeConverter::SetTimeOffsetMs(double ms) {
  hasTimeOffsetOverride_ = true;
  timeOffsetOverrideMs_ = ms;
}

double RuntimeTimeConverter::GetTimeOffsetMs() {
  return hasTimeOffsetOverride_ ? timeOffsetOverrideMs_ : timeOffsetMs_;
}

void RuntimeTimeConverter::SetFixedTimeMs(double ms) {
  fixedTimeMs_ = ms;
  hasFixedTime_ = true;
}

double RuntimeTimeConverter::ToGyroTimeMs(tvq::ClipTime& time, int /*imuIndex*/) {
  const double clipMs = time.clipSrcTime.ToMs();
  return VideoMsToGyroMs(clipMs > 0 ? clipMs : time.segmentSrcTime.ToMs());
}

double RuntimeTimeConverter::VideoMsToGyroMs(double videoMs) const {
  if (!videoTimesMs_ || !gyroTimesMs_ || gyroTimesMs_->empty()) return -1.0;
  if (hasFixedTime_) videoMs = fixedTimeMs_;
  const auto& video = *videoTimesMs_;
  const auto& gyro = *gyroTimesMs_;
  // Video times past the gyro list have no gyro time to give: such lists are no map.
  if (gyro.size() < video.size()) return -1.0;
  // A time before a first entry that repeats follows the segment from the last repeat on, as the
  // search takes the last of equal times everywhere else.
  const int i = tvq::FindSegmentIndex(video, videoMs);
  if (i < 0) return gyro.at(0);
  if (static_cast<size_t>(i) + 1 == video.size()) return gyro.at(i);
  const double v0 = video.at(i);
  const double g0 = gyro.at(i);
  double g = g0 + (videoMs - v0) / (video.at(i + 1) - v0) * (gyro.at(i + 1) - g0);
  if (hasTimeOffsetOverride_) g = g - timeOffsetMs_ + timeOffsetOverrideMs_;
  return g;
}

void RuntimeTimeConverter::Reset(double videoMs, double gyroMs) {
  videoTimesMs_ = std::make_shared<tvq::Deque<double>>(tvq::Deque<double>{videoMs});
  gyroTimesMs_ = std::make_shared<tvq::Deque<double>>(tvq::Deque<double>{gyroMs});
}

}  // namespace qelrender
