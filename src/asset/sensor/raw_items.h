// The items of the sensor records, laid out as in the trailer. Time stamps are on the camera's own
// clock, the "system time". Unless noted they count microseconds in a raw-gyro file and
// milliseconds in any other; the "time scale" is the number of these units in a millisecond.
#pragma once

#include <array>
#include <cstdint>

#include "metadata/gyro/gyro_sample.h"

namespace qelrender {

using RawImuItem = extra_info::RawGyroSample;
using RawGyroItem = extra_info::GyroSample;

constexpr uint64_t GyroItemSize(bool is_raw) {
  return is_raw ? sizeof(RawImuItem) : sizeof(RawGyroItem);
}

constexpr double SensorTimeScale(bool is_raw) { return is_raw ? 1000 : 1; }

// One for each captured frame.
struct RawExposureItem {
  int64_t timestamp = 0;
  double exposure = 0;  // Seconds.
};
static_assert(sizeof(RawExposureItem) == 16);

struct RawTimelapseItem {
  int64_t timestamp = 0;
};
static_assert(sizeof(RawTimelapseItem) == 8);

// The state of automatic exposure, white balance and focus.
struct RawThreeAItem {
  // The top 13 bits of the fifth word, the only reading that is interpreted.
  uint32_t Value() const { return words[3] >> 19; }

  uint32_t timestamp = 0;  // Always milliseconds.
  std::array<uint32_t, 11> words = {};
};
static_assert(sizeof(RawThreeAItem) == 48);

// These three are only joined here, by their leading fields.
struct [[gnu::packed]] RawGpsItem {
  int64_t timestamp = 0;
  uint16_t fraction = 0;  // Orders items of one time stamp.
  uint8_t fix[43] = {};
};
static_assert(sizeof(RawGpsItem) == 53);

struct [[gnu::packed]] RawStartNumItem {
  int64_t timestamp = 0;
  uint16_t fraction = 0;
  uint8_t value = 0;
};
static_assert(sizeof(RawStartNumItem) == 11);

struct RawSpeedItem {
  uint64_t timestamp = 0;
  uint8_t value[8] = {};
};
static_assert(sizeof(RawSpeedItem) == 16);

struct RawTimeMapItem {
  double from = 0;
  double to = 0;
};
static_assert(sizeof(RawTimeMapItem) == 16);

}  // namespace qelrender
