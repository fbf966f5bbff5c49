// The radius curve of the unified sphere model, in focal lengths. The templates also serve the
// dual numbers of automatic differentiation.
#pragma once

#include <cmath>

namespace tvq {

// Where a ray `theta` radians off the axis meets the image plane, before distortion.
template <typename T>
T UnifiedRadius(double theta, const T& xi) {
  return std::sin(theta) / (std::cos(theta) + xi);
}

// m + k[0] m^3 + k[1] m^5 + k[2] m^7.
template <typename T, typename Coefficients>
T DistortRadius(const T& m, const Coefficients& k) {
  const T square = m * m;
  return m * (1.0 + square * (k[0] + square * (k[1] + square * k[2])));
}

}  // namespace tvq
