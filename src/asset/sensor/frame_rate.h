#pragma once

#include <cmath>

namespace qelrender {

// Assumed where a recording names no frame rate.
inline constexpr double kDefaultFrameRate = 30;

inline constexpr double kFrameRateTolerance = 1e-6;

inline bool IsFrameRate(double rate, double nominal) {
  return std::abs(rate - nominal) <= kFrameRateTolerance;
}

// The rate at which a camera really records: 1000/1001 of a nominal 15 or multiple of 30.
inline double ToNtscFrameRate(double rate) {
  const bool is_ntsc = IsFrameRate(std::fmod(rate, 30), 0) || IsFrameRate(rate, 15);
  return is_ntsc ? rate * (1000.0 / 1001.0) : rate;
}

}  // namespace qelrender
