// Lens distortion on normalised image coordinates.
#pragma once

#include <Eigen/Core>

namespace tvq::internal {

// A ray `theta` off the axis lands at the radius k0 theta + k1 theta^2 + k2 theta^3 + k3 theta^4.
struct PolynomialDistort {
  double RadiusAt(double theta) const { return theta * FactorAt(theta); }

  // Gives (theta, azimuth) in a fixed number of steps, and always succeeds. It is accurate to
  // 1e-5 rad within 80% of a lens's view, and can be off by 0.04 rad at the rim.
  bool Undistort(const Eigen::Vector2d& point, Eigen::Vector2d& angles) const;

  double FactorAt(double theta) const { return ((k3 * theta + k2) * theta + k1) * theta + k0; }

  double k0 = 1, k1 = 0, k2 = 0, k3 = 0;
};

// Three radial and two tangential terms. OpenCV orders them k1, k2, p1, p2, k3.
struct RadtanDistort {
  Eigen::Vector2d Distort(const Eigen::Vector2d& point) const;
  Eigen::Vector2d Undistort(const Eigen::Vector2d& distorted) const;

  double k1 = 0, k2 = 0, k3 = 0, p1 = 0, p2 = 0;
};

}  // namespace tvq::internal
