/*
 * Converts between fields of view, focal lengths, rays and pixels for the unified sphere model.
 * `xi` and `center` must be set before SetFromFov, which derives both focal lengths and their
 * inverses; Project uses the former and Unproject the latter.
 */
#include "lens/boundary/unified_intrinsics.h"

#include <cmath>

#include "geometry/byte_archive.h"
#include "geometry/view_plane.h"
#include "lens/model/projection.h"

namespace tvq {
namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;

// The focal length that puts a ray at half of `fov` exactly `half_size` pixels from the centre.
// For 90 degrees and 500 pixels it is 500 with `xi` 0 and about 1207 with `xi` 1.
double FocalFor(double xi, double fov, double half_size) {
  return half_size * (std::cos(fov / 2) + xi) / std::sin(fov / 2);
}

}  // namespace

double UnifiedIntrinsics::SetFromFov(double hfov, double vfov) {
  fx = FocalFor(xi, hfov, center.x());
  fy = vfov > 0 ? FocalFor(xi, vfov, center.y()) : fx;
  invFx = 1 / fx;
  invFy = 1 / fy;
  return invFx;
}

double UnifiedIntrinsics::VerticalFovForEqualFocal(double xi, double hfov, double cx, double cy) {
  // Inverts FocalFor: `half` is the angle seen from the viewpoint, and the asin term carries it
  // over to the sphere's centre.
  const double half = std::atan2(cy, FocalFor(xi, hfov, cx));
  return 2 * (std::asin(xi * std::sin(half)) + half);
}

Vector2d UnifiedIntrinsics::Project(const Vector3d& ray) const {
  // A ray straight backwards with `xi` 1 would otherwise divide 0 by 0.
  if (!(ray.head<2>().squaredNorm() > 0)) return center;
  return center + Vector2d(fx * ray.x(), fy * ray.y()) / (ray.norm() * xi + ray.z());
}

Vector3d UnifiedIntrinsics::Unproject(const Vector2d& pixel) const {
  return internal::LiftToSphere((pixel - center).cwiseProduct(Vector2d(invFx, invFy)), xi);
}

double UnifiedIntrinsics::FovAtRadiusRatio(double ratio) const {
  return ViewAngleToSphereAngle(xi, 2 * std::atan(std::abs(ratio * center.x() / fx)), 1);
}

void UnifiedIntrinsics::Write(ByteArchiveWriter& writer) const {
  writer.WriteString(kTag).WriteU64(fx).WriteU64(invFx).WriteU64(fy).WriteU64(invFy);
  writer.WriteU64(xi).WriteVector2(center);
}

bool UnifiedIntrinsics::Read(ByteArchiveReader& reader) {
  if (reader.ReadTag() != kTag) return false;
  ReadValues(reader);
  return true;
}

void UnifiedIntrinsics::ReadValues(ByteArchiveReader& reader) {
  // The order must match Write, as the values carry no names.
  reader.ReadU64(fx).ReadU64(invFx).ReadU64(fy).ReadU64(invFy).ReadU64(xi).ReadVector2(center);
}

}  // namespace tvq
