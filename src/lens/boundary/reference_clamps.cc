#include "lens/boundary/reference_clamps.h"

#include <algorithm>
#include <cmath>

#include "geometry/rotation.h"

namespace tvq {

using Eigen::Quaterniond;

Quaterniond ClampToReferenceWithThresholds(const Quaterniond& q, const Quaterniond& reference,
                                           const std::shared_ptr<ProjectBoundry>& boundary,
                                           double lower, double upper) {
  const Quaterniond arc = ShortestArc(reference, q);
  double limit = std::min(lower, upper);
  if (arc.w() >= std::cos(limit / 2)) return q;
  if (boundary) limit = boundary->GetMaxRotateAngle(arc.vec().normalized(), limit, upper);
  return ClampToReference(q, reference, limit);
}

Quaterniond ClampToReferenceInsideBoundry(const Quaterniond& q, const Quaterniond& reference,
                                          const std::shared_ptr<ProjectBoundry>& boundary,
                                          double lower, double upper) {
  const Quaterniond arc = ShortestArc(reference, q);
  if (boundary && arc.w() > std::cos(upper / 2) && !boundary->IsOutOfBoundry(arc)) return q;
  return ClampToReferenceWithThresholds(q, reference, boundary, lower, upper);
}

Quaterniond ClampBetweenReferences(const Quaterniond& from, const Quaterniond& base,
                                   const Quaterniond& q,
                                   const std::shared_ptr<ProjectBoundry>& boundary) {
  return boundary ? boundary->LimitRotation(from, base, q, 0, kPi / 4) : q;
}

}  // namespace tvq
