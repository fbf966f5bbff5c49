#pragma once

#include <array>

#include "geometry/imu_sample.h"

namespace tvq {

// Removes one-sample spikes from a gyroscope stream, at a delay of one sample. Not thread-safe.
class JitterFilter {
 public:
  // From the third call on, releases the sample before `in` (a spike as the mean of its neighbours)
  // and returns true. Until then `out` is `in`. The two may be one object.
  bool Process(const ImuSample& in, ImuSample& out);

  void Reset() { held_count_ = 0; }

  // Whether the middle rate lies far out on the same side of both neighbours.
  bool IsSpike(const ImuSample& previous, const ImuSample& middle, const ImuSample& next) const;

 private:
  std::array<ImuSample, 2> held_;  // Oldest first.
  size_t held_count_ = 0;
};

}  // namespace tvq
