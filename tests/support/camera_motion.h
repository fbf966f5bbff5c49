// A camera whose motion is known in closed form, with the exact readings of its inertial sensor.
#pragma once

#include <Eigen/Geometry>
#include <vector>

#include "geometry/imu_sample.h"

namespace support {

// The gyro type whose sensor axes are the body's.
inline constexpr int kBodyAxesGyroType = 150;

// offset + rate * t + amplitude * sin(2 pi * frequency * t), in radians and seconds.
struct AngleCurve {
  double offset = 0;
  double rate = 0;
  double amplitude = 0;
  double frequency = 0;

  double At(double time) const;
  double Slope(double time) const;
};

// The body-to-world rotation is Rz(yaw) Ry(pitch) Rx(roll). The camera only turns, so it feels
// nothing but gravity. By default it lies level and still.
struct CameraMotion {
  AngleCurve yaw = {};
  AngleCurve pitch = {};
  AngleCurve roll = {};

  // Sinusoids of 0.3 to 0.5 rad near 1 Hz about a tilted pose, never still.
  static CameraMotion Shaky();

  // World to body, as a stabiliser's track holds it.
  Eigen::Quaterniond Orientation(double time) const;

  tvq::ImuSample Sample(double time) const;
  // seconds * sample_rate + 1 samples, from time 0.
  std::vector<tvq::ImuSample> Samples(double seconds, double sample_rate) const;
};

// Rounded to the camera's counts.
std::vector<tvq::RawImuSample> ToRawRecords(const std::vector<tvq::ImuSample>& samples);

// The angle between the verticals of two world-to-body orientations: their difference without the
// heading, which no accelerometer can see.
double TiltBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b);

}  // namespace support
