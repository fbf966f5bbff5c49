#pragma once

#include <cmath>

namespace qelrender {

// Assumed where a recording names no frame rate.
inline constexpr double kDefaultFrameRate = 30;

inline constexpr double kFrameRateTolerance = 1e-6;

inline bool IsFrameRate(double rate, double nominal) {
  return std::abs(rate - nominal) <= kFrameRateTolerance;
}

// The rate at which a camera really records: 1000/1001 of a nominal 15 or multiple of 30. A rate
// within the tolerance of a multiple is taken on either side of it, since one worked out from a
// frame's duration lands a rounding error below as often as above (1000 / (1000 / 30.0) is just
// under 30); std::remainder gives that distance exactly.
inline double ToNtscFrameRate(double rate) {
  const bool is_ntsc = IsFrameRate(std::remainder(rate, 30), 0) || IsFrameRate(rate, 15);
  return is_ntsc ? rate * (1000.0 / 1001.0) : rate;
}

}  // namespace qelrender
