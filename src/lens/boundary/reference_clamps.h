// Clamps that keep an orientation near a reference, as far as a boundary requires; the plain form
// is in geometry/rotation.h. They use only the boundary's const queries, so smoothing passes may
// call them from many threads. An orientation that needs no clamp comes back bit for bit.
#pragma once

#include <Eigen/Geometry>
#include <memory>

#include "lens/boundary/project_boundry.h"

namespace tvq {

// Allows a turn from `reference` of `lower` in any case, and up to `upper` while the view is
// inside. Without a boundary it allows the smaller of the two.
Eigen::Quaterniond ClampToReferenceWithThresholds(const Eigen::Quaterniond& q,
                                                  const Eigen::Quaterniond& reference,
                                                  const std::shared_ptr<ProjectBoundry>& boundary,
                                                  double lower, double upper);

// The same, but it skips the search for a turn below `upper` that is inside.
Eigen::Quaterniond ClampToReferenceInsideBoundry(const Eigen::Quaterniond& q,
                                                 const Eigen::Quaterniond& reference,
                                                 const std::shared_ptr<ProjectBoundry>& boundary,
                                                 double lower, double upper);

// ProjectBoundry::LimitRotation by up to 45 degrees; `q` without a boundary.
Eigen::Quaterniond ClampBetweenReferences(const Eigen::Quaterniond& from,
                                          const Eigen::Quaterniond& base,
                                          const Eigen::Quaterniond& q,
                                          const std::shared_ptr<ProjectBoundry>& boundary);

}  // namespace tvq
