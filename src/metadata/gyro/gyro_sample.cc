/*
 * Converts raw axis readings to physical units through one shared linear scaling, and prints both
 * sample forms through one template.
 */
#include "metadata/gyro/gyro_sample.h"

#include <numbers>
#include <ostream>

namespace extra_info {
namespace {

constexpr int kRawZero = 0x8000;

double Scale(uint16_t raw, uint32_t range) {
  // The subtraction runs in int, so readings below 0x8000 turn negative; the cast precedes the
  // unsigned range, which would otherwise wrap them. With range 8, 0xC000 gives 16384 * 8 / 32768
  // = 4.
  return static_cast<double>(raw - kRawZero) * range / kRawZero;
}

template <typename Sample>
std::ostream& Print(std::ostream& out, const Sample& sample) {
  // Axes print with the stream's own precision.
  out << sample.timestamp;
  for (int i = 0; i < 3; ++i) out << '_' << sample.acc[i];
  for (int i = 0; i < 3; ++i) out << '_' << sample.gyro[i];
  return out;
}

}  // namespace

double ScaleAcceleration(uint16_t raw, uint32_t range_g) { return Scale(raw, range_g); }

double ScaleAngularRate(uint16_t raw, uint32_t range_degrees_per_second) {
  return Scale(raw, range_degrees_per_second) * std::numbers::pi / 180;
}

std::ostream& operator<<(std::ostream& out, const RawGyroSample& sample) {
  return Print(out, sample);
}

std::ostream& operator<<(std::ostream& out, const GyroSample& sample) { return Print(out, sample); }

}  // namespace extra_info
