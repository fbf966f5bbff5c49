#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "geometry/angles.h"
#include "lens/model/geometry_wrapper.h"

namespace tvq {

// A lens curve is fitted only over what the lens sees. Further out it peaks and folds back into the
// image circle, where a ray from behind would pass for one from the front.
struct FoldAngle {
  // Where the model's image radius stops growing, to a quarter of a degree; pi if it never does.
  static FoldAngle Of(const GeometryWrapperBase& model);

  double angle = kPi;
  double cosine = -1;
};

// One lens of a boundary, borrowed for the length of a query. Without a model it contains nothing.
struct SourceLens {
  Eigen::Vector2d size() const { return model ? model->GetImageSize() : Eigen::Vector2d::Zero(); }

  // As the model's, except that past the fold the pixel goes on outwards, outside the valid circle.
  // Margins thus keep falling as a view turns away, which the searches rely on.
  bool Project(const Eigen::Vector3d& ray, Eigen::Vector2d& pixel) const;

  // Within the valid circle, and clear of the picture's edges by 1% of its longer side.
  bool Contains(const Eigen::Vector2d& pixel) const;
  // Less than 5 pixels outside the circle and the edges.
  bool NearlyContains(const Eigen::Vector2d& pixel) const;

  // The distance to the circle or to the nearer edge, in x and in y. Needs a model.
  Eigen::Vector2d MarginAt(const Eigen::Vector2d& pixel) const;

  const GeometryWrapperBase* model;
  const Eigen::Quaterniond& orientation;
  double valid_radius;
  FoldAngle fold;
};

}  // namespace tvq
