#pragma once

#include <Eigen/Core>
#include <cmath>
#include <cstdint>

#include "geometry/angles.h"

namespace calmtrack {

// The directions of an equirectangular grid. Rows run down from the pole (0, 0, 1), and the
// longitude falls along a row. Angles are radians.
struct GridSteps {
  // The whole sphere: both poles have a row, and the last column stops a step short of the first.
  static GridSteps Sphere(int64_t cols, int64_t rows, double longitude_origin = 0) {
    return {longitude_origin, 2 * tvq::kPi / cols, tvq::kPi / (rows - 1)};
  }

  // The cosine and sine of a column's longitude, and of a row's latitude.
  Eigen::Vector2d Longitude(double column) const {
    return OnCircle(2 * tvq::kPi - longitude_origin - column * longitude_step);
  }
  Eigen::Vector2d Latitude(double row) const {
    return OnCircle(tvq::kPi / 2 - row * latitude_step);
  }

  static Eigen::Vector3d Direction(const Eigen::Vector2d& longitude,
                                   const Eigen::Vector2d& latitude) {
    return {latitude[0] * longitude[0], latitude[0] * longitude[1], latitude[1]};
  }
  // A node is (column, row), and need not be whole.
  Eigen::Vector3d Direction(const Eigen::Vector2d& node) const {
    return Direction(Longitude(node.x()), Latitude(node.y()));
  }

  double longitude_origin = 0;
  double longitude_step = 0;
  double latitude_step = 0;

 private:
  static Eigen::Vector2d OnCircle(double angle) { return {std::cos(angle), std::sin(angle)}; }
};

}  // namespace calmtrack
