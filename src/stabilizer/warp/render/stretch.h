#pragma once

#include <Eigen/Core>

namespace calmtrack {

// Stretches a rectangle of grid nodes to another aspect ratio, unevenly: along its longer side by a
// sine, and across by a cubic. Both vanish at the centre and at the rectangle's edges.
class Stretch {
 public:
  struct Rectangle {
    float x0, y0, x1, y1;
  };

  // A target ratio below 1 changes the height by base / target, any other the width by
  // target / base.
  Stretch(const Rectangle& rectangle, const Eigen::Vector2d& center, double base_ratio,
          double target_ratio);

  // The node to project in place of `node`.
  Eigen::Vector2d operator()(const Eigen::Vector2d& node) const;

 private:
  Eigen::Array2d center_;
  Eigen::Array2d size_;
  Eigen::Array2d stretched_size_;
};

}  // namespace calmtrack
