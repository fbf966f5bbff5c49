#pragma once

#include "geometry/imu_sample.h"

namespace tvq {

// sum += weight * sample, in all ten values, the time included.
inline void AddWeighted(ImuSample& sum, double weight, const ImuSample& sample) {
  sum.accel += weight * sample.accel;
  sum.gyro += weight * sample.gyro;
  sum.extra += weight * sample.extra;
  sum.time += weight * sample.time;
}

// Lets one template serve lists of samples and lists of raw records.
inline const ImuSample& AsSample(const ImuSample& sample) { return sample; }
inline ImuSample AsSample(const RawImuSample& record) { return record.ToImuSample(); }

}  // namespace tvq
