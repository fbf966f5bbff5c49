// How far from its centre a fisheye lens draws a ray, in the two forms that calibrations use.
#pragma once

#include <array>
#include <cstddef>

#include "geometry/angles.h"

namespace tvq {

// c0 + c1 a + c2 a^2 + c3 a^3 + c4 a^4, with `a` the angle from the optical axis in degrees.
// The unit is the lens maker's own, so only ratios mean anything.
using LensCurve = std::array<double, 5>;

// k0 t + k1 t^2 + k2 t^3 + k3 t^4, with `t` that angle in radians, in focal lengths.
using RadiusPolynomial = std::array<double, 4>;

constexpr double CurveAt(const LensCurve& c, double degrees) {
  return c[0] + degrees * (c[1] + degrees * (c[2] + degrees * (c[3] + degrees * c[4])));
}

constexpr double RadiusAt(const RadiusPolynomial& k, double radians) {
  return radians * (k[0] + radians * (k[1] + radians * (k[2] + radians * k[3])));
}

// The radius of the image circle of a lens that sees `fov_degrees` in all.
constexpr double RadiusAtRim(const RadiusPolynomial& k, double fov_degrees) {
  return RadiusAt(k, ToRadians(fov_degrees / 2));
}

// Scales the curve so that k0 is 1, and drops c0.
constexpr RadiusPolynomial ToRadiusPolynomial(const LensCurve& c) {
  constexpr double kUnit = ToDegrees(1);
  return {1, c[2] * kUnit / c[1], c[3] * (kUnit * kUnit) / c[1],
          c[4] * (kUnit * kUnit * kUnit) / c[1]};
}

// The way back, with c1 = 1; k0 is taken as 1.
constexpr LensCurve ToLensCurve(const RadiusPolynomial& k) {
  constexpr double kUnit = ToRadians(1);
  return {0, 1, k[1] * kUnit, k[2] * kUnit * kUnit, k[3] * kUnit * kUnit * kUnit};
}

// The first N entries of a list of coefficients; those it lacks are 0.
template <size_t N, typename List>
std::array<double, N> LeadingCoefficients(const List& list) {
  std::array<double, N> leading{};
  for (size_t i = 0; i < N && i < static_cast<size_t>(list.size()); ++i) leading[i] = list[i];
  return leading;
}

// A lens curve in single precision. Lookup maps and their GPU counterparts must agree to the bit,
// so the order of the operations is fixed.
class FloatLensCurve {
 public:
  constexpr explicit FloatLensCurve(const LensCurve& curve) {
    for (size_t i = 0; i < curve.size(); ++i) c_[i] = static_cast<float>(curve[i]);
  }

  constexpr float operator()(float degrees) const {
    const float square = degrees * degrees;
    const float cube = square * degrees;
    return c_[1] * degrees + c_[0] + c_[2] * square + c_[3] * cube + c_[4] * (cube * degrees);
  }

 private:
  std::array<float, 5> c_{};
};

}  // namespace tvq
