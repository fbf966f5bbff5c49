#pragma once

// The two forms of an inertial sample, laid out as in a gyro record. A file holds the raw form
// exactly when its metadata sets "is_raw_gyro". Samples stand in increasing time order.

#include <array>
#include <cstdint>
#include <iosfwd>

namespace extra_info {

// Full scales of a sensor whose metadata names none.
inline constexpr uint32_t kDefaultAccRange = 8;      // g
inline constexpr uint32_t kDefaultGyroRange = 2000;  // degrees per second

// The axes are offset binary: 0x8000 is zero and 0 is minus the full scale.
struct [[gnu::packed]] RawGyroSample {
  uint64_t timestamp = 0;  // microseconds
  uint16_t acc[3] = {};
  uint16_t gyro[3] = {};
};
static_assert(sizeof(RawGyroSample) == 20);

struct GyroSample {
  int64_t timestamp = 0;            // milliseconds
  std::array<double, 3> acc = {};   // g
  std::array<double, 3> gyro = {};  // radians per second
};
static_assert(sizeof(GyroSample) == 56);

// A raw accelerometer axis in g.
double ScaleAcceleration(uint16_t raw, uint32_t range_g);

// A raw gyroscope axis in radians per second.
double ScaleAngularRate(uint16_t raw, uint32_t range_degrees_per_second);

// The time stamp and the six axes, joined by "_".
std::ostream& operator<<(std::ostream& out, const RawGyroSample& sample);
std::ostream& operator<<(std::ostream& out, const GyroSample& sample);

}  // namespace extra_info
