/*
 * Keeps the last two raw samples so that each one is judged against both neighbours before
 * release; a repaired value never enters the window.
 */
#include "stabilizer/imu/jitter_filter.h"

#include "stabilizer/imu/sample_math.h"

namespace tvq {

bool JitterFilter::Process(const ImuSample& in, ImuSample& out) {
  if (held_count_ < held_.size()) {
    out = held_[held_count_++] = in;
    return false;
  }
  auto& [previous, middle] = held_;
  ImuSample released = middle;
  if (IsSpike(previous, middle, in)) {
    released = {};
    AddWeighted(released, 0.5, previous);
    AddWeighted(released, 0.5, in);
    released.time = middle.time;
  }
  previous = middle;
  middle = in;
  // Assigned last, because `out` may be `in`, which the line above still reads.
  out = released;
  return true;
}

bool JitterFilter::IsSpike(const ImuSample& previous, const ImuSample& middle,
                           const ImuSample& next) const {
  constexpr double kThreshold = 25;  // rad/s
  // A lone jump of 36 rad/s gives 1296, above the bound of 1250; one of 35 gives 1225 and stays.
  return (middle.gyro - previous.gyro).dot(middle.gyro - next.gyro) > 2 * kThreshold * kThreshold;
}

}  // namespace tvq
