#pragma once

#include <Eigen/Geometry>
#include <memory>

#include "lens/model/geometry_wrapper.h"

namespace calmtrack {

// Rays in a lens's frame to positions in its picture.
struct LensProjection {
  // False outside the field of view, with the pixel (-1, -1) as the position.
  bool Project(const Eigen::Vector3d& ray, Eigen::Vector2d& position) const {
    const bool seen = model->Project(ray, position);
    position.array() *= scale.array();
    return seen;
  }

  std::shared_ptr<const tvq::GeometryWrapperBase> model;
  Eigen::Vector2d scale = Eigen::Vector2d::Ones();  // From pixels to positions.
};

}  // namespace calmtrack
