/*
 * Computes what a turning camera's gyro and accelerometer would read at a given time, from
 * formulas and without integration. The values of three angle curves give the orientation, and
 * their slopes the turn rates that Sample() adds up in body axes. Samples() lays such readings on
 * an even time grid, and ToRawRecords() turns readings into integer counts.
 */
#include "support/camera_motion.h"

#include <algorithm>
#include <cmath>

#include "geometry/angles.h"

namespace support {
namespace {

using Eigen::AngleAxisd;
using Eigen::Quaterniond;
using Eigen::Vector3d;

// A value of 0 becomes kZeroCount and full_scale twice that. The clamp makes larger values
// saturate, since casting an out-of-range double is undefined.
uint16_t ToCount(double value, double full_scale) {
  constexpr double kZero = tvq::RawImuSample::kZeroCount;
  return static_cast<uint16_t>(
      std::clamp(std::round(kZero + value / full_scale * kZero), 0.0, 65535.0));
}

}  // namespace

double AngleCurve::At(double time) const {
  return offset + rate * time + amplitude * std::sin(2 * tvq::kPi * frequency * time);
}

double AngleCurve::Slope(double time) const {
  const double omega = 2 * tvq::kPi * frequency;
  return rate + amplitude * omega * std::cos(omega * time);
}

CameraMotion CameraMotion::Shaky() {
  return {.yaw = {.amplitude = 0.5, .frequency = 0.7},
          .pitch = {.offset = 0.2, .amplitude = 0.3, .frequency = 1.1},
          .roll = {.offset = -0.3, .amplitude = 0.4, .frequency = 0.9}};
}

Quaterniond CameraMotion::Orientation(double time) const {
  return (AngleAxisd(yaw.At(time), Vector3d::UnitZ()) *
          AngleAxisd(pitch.At(time), Vector3d::UnitY()) *
          AngleAxisd(roll.At(time), Vector3d::UnitX()))
      .conjugate();
}

tvq::ImuSample CameraMotion::Sample(double time) const {
  const Quaterniond q = Orientation(time);
  const Vector3d yaw_axis = q * Vector3d::UnitZ();
  // Only roll lies between the pitch axis and the body, so undoing roll is enough.
  const Vector3d pitch_axis = AngleAxisd(-roll.At(time), Vector3d::UnitX()) * Vector3d::UnitY();
  return {.accel = -yaw_axis,
          .gyro = yaw.Slope(time) * yaw_axis + pitch.Slope(time) * pitch_axis +
                  roll.Slope(time) * Vector3d::UnitX(),
          .time = time};
}

std::vector<tvq::ImuSample> CameraMotion::Samples(double seconds, double sample_rate) const {
  // Rounded because 0.29 s at 100 Hz multiplies to just under 29, which truncation would make 28.
  std::vector<tvq::ImuSample> samples(std::lround(seconds * sample_rate) + 1);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = Sample(i / sample_rate);
  return samples;
}

std::vector<tvq::RawImuSample> ToRawRecords(const std::vector<tvq::ImuSample>& samples) {
  std::vector<tvq::RawImuSample> records(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    records[i].time_us = std::llround(samples[i].time * 1e6);
    for (int axis = 0; axis < 3; ++axis) {
      records[i].accel[axis] = ToCount(samples[i].accel[axis], 8);
      records[i].gyro[axis] = ToCount(samples[i].gyro[axis], tvq::ToRadians(2000));
    }
  }
  return records;
}

double TiltBetween(const Quaterniond& a, const Quaterniond& b) {
  const Vector3d up_a = a * Vector3d::UnitZ();
  const Vector3d up_b = b * Vector3d::UnitZ();
  // Unlike acos of the dot product, this stays accurate near 0 and cannot give NaN when rounding
  // pushes the product past 1.
  return std::atan2(up_a.cross(up_b).norm(), up_a.dot(up_b));
}

}  // namespace support
