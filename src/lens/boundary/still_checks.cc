/*
 * Answers questions about a view held at one fixed rotation. Each query builds a StillView from
 * the boundary and `q`, then combines it with a set of destination points, one or both lenses and
 * a test. The two plain out-of-bounds checks are given both lenses; the checks with limits and the
 * border margin go by the first alone.
 */
#include "lens/boundary/view_mapping.h"

namespace tvq {

using Eigen::Quaterniond;
using Eigen::Vector2d;

bool ProjectBoundry::DestinationToSource(const Point& point, Point& out,
                                         const Quaternion& q) const {
  return StillView(*this, q)(First(), point, out);
}

bool ProjectBoundry::DestinationToSecondSource(const Point& point, Point& out,
                                               const Quaternion& q) const {
  return StillView(*this, q)(Second(), point, out);
}

// Runs the mapping backwards: source pixel to lens ray, then into the view by the conjugate of the
// view-to-lens rotation, then to a destination pixel. `out` is left untouched on failure.
bool ProjectBoundry::SourceToDestination(const Point& point, Point& out,
                                         const Quaternion& q) const {
  Eigen::Vector3d ray;
  if (!model || !model->Unproject(point, ray)) return false;
  out = ProjectDestination(StillView(*this, q).ViewToLens(First()).conjugate() * ray);
  return true;
}

// Samples the border of the destination, which keeps it cheap enough for the searches that call it
// repeatedly. IsOutOfBoundryDense makes the same test on DensePoints.
bool ProjectBoundry::IsOutOfBoundry(const Quaternion& q) const {
  return AnyPointUncovered(StillView(*this, q), BorderPoints(GetDestinationResolution(), 0),
                           First(), Second(), &SourceLens::Contains);
}

bool ProjectBoundry::IsOutOfBoundryDense(const Quaternion& q) const {
  return AnyPointUncovered(StillView(*this, q), DensePoints(GetDestinationResolution()), First(),
                           Second(), &SourceLens::Contains);
}

bool ProjectBoundry::IsOutOfBoundryWithDrift(const Quaternion& q, double max_drift,
                                             double scale) const {
  return IsBeyond(q, {.drift = {{max_drift, scale}}});
}

bool ProjectBoundry::IsOutOfBoundryWithSpan(const Quaternion& q, const Point& max_span) const {
  return IsBeyond(q, {.span = max_span});
}

bool ProjectBoundry::IsOutOfBoundryWithDriftAndSpan(const Quaternion& q, const Point& max_span,
                                                    double max_drift, double scale) const {
  return IsBeyond(q, {.drift = {{max_drift, scale}}, .span = max_span});
}

// Shared by the three checks above, which differ in the limits they fill in.
bool ProjectBoundry::IsBeyond(const Quaternion& q, const WarpLimits& limits) const {
  return ExceedsLimits(StillView(*this, q), BorderPoints(GetDestinationResolution(), 0), First(),
                       &SourceLens::Contains, *this, limits);
}

// Can be negative for a view that IsOutOfBoundry accepts with the help of the second lens.
Vector2d ProjectBoundry::GetBorderMargin(const Quaternion& q) const {
  return SmallestMargin(StillView(*this, q), BorderPoints(GetDestinationResolution(), 0), First());
}

Vector2d ProjectBoundry::GetRequiredSourceExtent(double about_x, double about_y) const {
  const auto turned = [this](const Point& point, double angle, const Eigen::Vector3d& axis) {
    Point pixel;
    DestinationToSource(point, pixel, Quaterniond(Eigen::AngleAxisd(angle, ViewAxis(axis))));
    return pixel;
  };
  const Point center = PrincipalPoint();
  // Follows the middle of the top edge, turned about x, and of the right edge, turned about y.
  // Twice the principal point is the last pixel centre, 1919 for a width of 1920.
  const Point top = turned({center.x(), 0}, about_x, Eigen::Vector3d::UnitX());
  const Point right = turned({2 * center.x(), center.y()}, about_y, Eigen::Vector3d::UnitY());
  const Point middle = (GetSourceResolution().array() - 1) / 2;
  // The reach to one side is doubled for a source centred on the same point, then rounded up. With
  // a middle of 1999.5, a right edge at 3000.2 needs 2001.4, so 2002 pixels. y grows downwards,
  // hence the reversed difference.
  return {std::ceil(2 * (right.x() - middle.x())), std::ceil(2 * (middle.y() - top.y()))};
}

}  // namespace tvq
