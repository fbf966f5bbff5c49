#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <numbers>

namespace tvq {

// One reading of the inertial sensor.
struct ImuSample {
  Eigen::Vector3d accel = Eigen::Vector3d::Zero();  // g
  Eigen::Vector3d gyro = Eigen::Vector3d::Zero();   // rad/s
  Eigen::Vector3d extra = Eigen::Vector3d::Zero();  // Filtered with the rest, otherwise unused.
  double time = 0;                                  // Seconds.

  // Per-frame lists put a separator before each frame's samples. Its `accel.x()` is the frame
  // number, counted from 1.
  bool IsFrameSeparator() const { return time <= -0.0001; }
};
static_assert(sizeof(ImuSample) == 80);

// One reading as the camera stores it: offset-binary counts at full scales of 8 g and 2000 deg/s.
#pragma pack(push, 1)
struct RawImuSample {
  static constexpr uint16_t kZeroCount = 0x8000;

  int64_t time_us = 0;
  uint16_t accel[3] = {kZeroCount, kZeroCount, kZeroCount};
  uint16_t gyro[3] = {kZeroCount, kZeroCount, kZeroCount};

  // Converts the units; the axes stay those of the sensor.
  ImuSample ToImuSample() const {
    constexpr double kFullScaleG = 8;
    constexpr double kFullScaleDegrees = 2000;
    ImuSample sample;
    for (int i = 0; i < 3; ++i) {
      sample.accel[i] = (accel[i] - kZeroCount) * kFullScaleG / kZeroCount;
      sample.gyro[i] =
          (gyro[i] - kZeroCount) * kFullScaleDegrees / kZeroCount * std::numbers::pi / 180;
    }
    sample.time = static_cast<double>(time_us) / 1e6;
    return sample;
  }
};
#pragma pack(pop)
static_assert(sizeof(RawImuSample) == 20);

}  // namespace tvq
