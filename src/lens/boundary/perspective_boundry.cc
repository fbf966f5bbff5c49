/*
 * Holds the pinhole camera of the destination view and maps between its pixels and rays. The size
 * sets the principal point, from which the field of view then sets the focal length, so the size
 * must come first. Setting the camera or the field of view refreshes the identity margin; the bare
 * focal setters, which serve the search, do not.
 */
#include "lens/boundary/perspective_boundry.h"

#include <algorithm>
#include <cmath>

namespace tvq {

using Eigen::Vector2d;
using Eigen::Vector3d;

namespace {

// A pinhole sees less than a half turn, and a view of no angle is none.
bool IsPinholeFov(double fov) { return fov > 0 && fov < kPi; }

}  // namespace

double PinholeIntrinsics::SetFromFov(double hfov, double vfov) {
  // With cx 959.5 and a field of view of 90 degrees, fx is 959.5 / tan(45 degrees) = 959.5.
  fx = cx / std::tan(hfov / 2);
  fy = vfov > 0 ? cy / std::tan(vfov / 2) : fx;
  invFx = 1 / fx;
  invFy = 1 / fy;
  return fy;
}

bool PinholeIntrinsics::Project(const Vector3d& ray, Vector2d& pixel) const {
  pixel = {cx, cy};
  if (ray.z() > 0) pixel += Vector2d(fx * ray.x(), fy * ray.y()) / ray.z();
  return true;
}

bool PerspectiveProjectBoundry::SetDestinationCamera(const Eigen::VectorXd& params) {
  enum { kFov, kWidth, kHeight, kCount };
  if (params.size() < kCount || !IsPinholeFov(params[kFov])) return false;
  for (const int side : {kWidth, kHeight}) {
    // The negated form also rejects NaN, for which the comparison is false.
    if (!(params[side] > 0 && std::isfinite(params[side]))) return false;
  }
  // Pixel centres count from 0, so 1920 columns have their middle at 959.5, and
  // GetDestinationResolution gets 1920 back.
  intrinsics.cx = params[kWidth] / 2 - 0.5;
  intrinsics.cy = params[kHeight] / 2 - 0.5;
  ComputeDestinationFocal(params[kFov]);
  return RecordDestination();
}

bool PerspectiveProjectBoundry::SetDestinationFov(double fov) {
  if (!IsPinholeFov(fov)) return false;
  ComputeDestinationFocal(fov);
  RefreshIdentityMargin();
  return true;
}

double PerspectiveProjectBoundry::ComputeDestinationFocal(double fov) {
  return intrinsics.SetFromFov(fov, /*vfov=*/0);
}

void PerspectiveProjectBoundry::SetFocalLength(double focal) {
  intrinsics.fx = intrinsics.fy = focal;
  // UnprojectDestination reads the inverses, so they must change with the focal length.
  intrinsics.invFx = intrinsics.invFy = 1 / focal;
}

bool PerspectiveProjectBoundry::UpdateThresholds() {
  constexpr double kUsableFov = 1.02;
  if (!CanDeriveThresholds()) return false;
  const double room =
      std::min({model->GetHorizontalFov() - DestinationAngleAt(intrinsics.cx),
                model->GetVerticalFov() - DestinationAngleAt(intrinsics.cy),
                ToRadians(sourceFov) * kUsableFov - DestinationAngleAt(PrincipalPoint().norm())});
  // Two opposite sides share the slack: 120 degrees of source around a view of 90 leaves 30, so 15
  // each way. A view wider than the source gives a negative threshold.
  minimalRotateThreshold = room / 2;
  rotateThreshold = kPi / 4;
  return true;
}

Vector2d PerspectiveProjectBoundry::ProjectDestination(const Vector3d& ray) const {
  Point pixel;
  intrinsics.Project(ray, pixel);
  return pixel;
}

Vector3d PerspectiveProjectBoundry::UnprojectDestination(const Point& pixel) const {
  return Vector3d((pixel.x() - intrinsics.cx) * intrinsics.invFx,
                  (pixel.y() - intrinsics.cy) * intrinsics.invFy, 1)
      .normalized();
}

double PerspectiveProjectBoundry::FindMaxFov(const Quaternion& q, double lo, double hi) {
  constexpr int kBisections = 9;
  return SearchFov(lo, hi, kBisections, [&] { return IsOutOfBoundry(q); });
}

}  // namespace tvq
