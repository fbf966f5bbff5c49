/*
 * Pulls an orientation back towards a reference when it has turned too far, with the bounds given
 * as full angles in radians. A turn within the smaller bound returns untouched; beyond it the
 * boundary decides how much of the way to the upper bound is allowed.
 */
#include "lens/boundary/reference_clamps.h"

#include <algorithm>
#include <cmath>

#include "geometry/rotation.h"

namespace tvq {

using Eigen::Quaterniond;

namespace {

// ClampToReferenceWithThresholds for a turn `arc` from the reference beyond the smaller bound.
Quaterniond ClampBeyondLower(const Quaterniond& q, const Quaterniond& reference,
                             const Quaterniond& arc,
                             const std::shared_ptr<ProjectBoundry>& boundary, double limit,
                             double upper) {
  // The arc is longer than `limit`, so its vector part is not zero and can be normalized. The
  // search gives back `limit` when even that turn is out.
  if (boundary) limit = boundary->GetMaxRotateAngle(arc.vec().normalized(), limit, upper);
  return ClampToReference(q, reference, limit);
}

}  // namespace

Quaterniond ClampToReferenceWithThresholds(const Quaterniond& q, const Quaterniond& reference,
                                           const std::shared_ptr<ProjectBoundry>& boundary,
                                           double lower, double upper) {
  const Quaterniond arc = ShortestArc(reference, q);
  const double limit = std::min(lower, upper);
  // For unit quaternions w is the cosine of half the turn, so a larger w is a smaller turn: a
  // bound of 20 degrees compares with cos(10 degrees) = 0.985.
  if (arc.w() >= std::cos(limit / 2)) return q;
  return ClampBeyondLower(q, reference, arc, boundary, limit, upper);
}

Quaterniond ClampToReferenceInsideBoundry(const Quaterniond& q, const Quaterniond& reference,
                                          const std::shared_ptr<ProjectBoundry>& boundary,
                                          double lower, double upper) {
  const Quaterniond arc = ShortestArc(reference, q);
  // A turn within the smaller bound is kept whether the view is inside or not, so the view is
  // tested only beyond it.
  const double limit = std::min(lower, upper);
  if (arc.w() >= std::cos(limit / 2)) return q;
  // When `upper` is the smaller bound, the second condition is already false and the boundary is
  // not asked.
  if (boundary && arc.w() > std::cos(upper / 2) && !boundary->IsOutOfBoundry(arc)) return q;
  return ClampBeyondLower(q, reference, arc, boundary, limit, upper);
}

Quaterniond ClampBetweenReferences(const Quaterniond& from, const Quaterniond& base,
                                   const Quaterniond& q,
                                   const std::shared_ptr<ProjectBoundry>& boundary) {
  return boundary ? boundary->LimitRotation(from, base, q, 0, kPi / 4) : q;
}

}  // namespace tvq
