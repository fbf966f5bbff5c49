#pragma once

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <vector>

namespace support {

// The peer of the stabilisers' gyro integration: a bare Eigen loop that integrates the gyroscope
// of samples with `time` (s) and `gyro` (rad/s) by the trapezoid rule, and nothing else.
template <typename Sample>
void BareEigenLoop(const std::vector<Sample>& samples) {
  std::vector<Eigen::Quaterniond> track = {Eigen::Quaterniond::Identity()};
  track.reserve(samples.size());
  for (size_t i = 1; i < samples.size(); ++i) {
    const Eigen::Vector3d turn =
        -(samples[i - 1].gyro + samples[i].gyro) / 2 * (samples[i].time - samples[i - 1].time);
    track.push_back(
        (Eigen::AngleAxisd(turn.norm(), turn.normalized()) * track.back()).normalized());
  }
  benchmark::DoNotOptimize(track.data());
}

}  // namespace support
