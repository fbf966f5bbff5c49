// The residuals of the lens refits, one sample each, for automatic differentiation.
// `theta` is the angle from the optical axis in radians, and `r` the radius to match there.
#pragma once

#include "lens/curve/omni_curve.h"

namespace tvq::OffsetConvert {

// Finds xi, under a polynomial with every power. Parameters: xi, f, c2, c3, c4.
struct EquiToOmniCostFun1 {
  template <typename T>
  bool operator()(const T* p, T* residual) const {
    const T m = UnifiedRadius(theta, p[0]);
    *residual = m * (1.0 + m * (p[2] + m * (p[3] + m * p[4]))) - r / p[1];
    return true;
  }

  double theta;
  double r;
};

// The omnidirectional model proper, with three radial coefficients.
struct EquiToOmniCostFun2 {
  template <typename T>
  bool operator()(const T* xi, const T* f, const T* k, T* residual) const {
    *residual = DistortRadius(UnifiedRadius(theta, *xi), k) - r / *f;
    return true;
  }

  double theta;
  double r;
};

// The polynomial fisheye. Parameters: f, k1, k2, k3.
struct Omini2EquidCostFunc {
  template <typename T>
  bool operator()(const T* p, T* residual) const {
    *residual = theta * (1.0 + theta * (p[1] + theta * (p[2] + theta * p[3]))) - r / p[0];
    return true;
  }

  double r;
  double theta;
};

// An equidistant lens of focal length F whose radius, in units of `unit`, is distorted by a
// polynomial that keeps 1 in place. Parameters: a, b, c, F.
struct StitcherLensCostFun {
  template <typename T>
  bool operator()(const T* p, T* residual) const {
    const T x = p[3] * theta / unit;
    const T linear = 1.0 - p[0] - p[1] - p[2];
    *residual = unit * x * (linear + x * (p[2] + x * (p[1] + x * p[0]))) - focal * polynomial;
    return true;
  }

  double unit;
  double theta;
  double polynomial;  // The lens's RadiusPolynomial at theta.
  double focal;
};

}  // namespace tvq::OffsetConvert
