/*
 * Maps rays to pixels and back for three lens models. Projecting reduces a ray to a normalised
 * point, distorts it and places it in the picture; unprojecting undoes those steps in reverse
 * order. Both directions share one image plane, whose focal lengths and stored reciprocals must
 * agree for a round trip to end where it began.
 */
#include "lens/model/projection.h"

namespace tvq::internal {
namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;

// With the default `cosLimit` of -0.1736 the test passes down to -0.1836, about 100.6 degrees off
// the axis instead of 100.
constexpr double kCosLimitSlack = 0.01;
// In normalised units; an inverse that converged is within 1e-14, one that wandered off by 1e-3.
constexpr double kSquaredInverseResidual = 1e-12;

bool Reject(Vector2d& pixel) {
  pixel = {-1, -1};
  return false;
}

}  // namespace

// Normalize multiplies by the reciprocals, so a focal length assigned without this call would
// leave it using the old ones.
void ImagePlane::SetFocalLengths(double new_fx, double new_fy) {
  fx = new_fx;
  fy = new_fy;
  invFx = 1 / fx;
  invFy = 1 / fy;
}

// Going from width 101 to 201 gives sx = 200 / 100 = 2, so pixel 100 moves to 200 and a `cx` of 50
// to 100. The old size is needed for both ratios and is replaced last.
void ImagePlane::SetImageSize(double new_width, double new_height) {
  const double sx = (new_width - 1) / (width - 1);
  const double sy = (new_height - 1) / (height - 1);
  cx *= sx;
  cy *= sy;
  SetFocalLengths(sx * fx, sy * fy);
  width = new_width;
  height = new_height;
}

// Inverts point = (x, y) / (z + xi) on the unit sphere. With xi = 0, z is 1, the pinhole ray; with
// xi = 1 and a radius of 1, z is 0, a ray 90 degrees off the axis. A negative root gives NaN,
// which the caller has to test for.
Vector3d LiftToSphere(const Vector2d& point, double xi) {
  const double r2 = point.squaredNorm();
  const double z = 1 - xi * (r2 + 1) / (xi + std::sqrt(1 + (1 - xi * xi) * r2));
  return Vector3d(point.x(), point.y(), z) / std::sqrt(r2 + z * z);
}

bool fisheye::DistortProjection::Project(const Vector3d& ray, Vector2d& pixel) const {
  if (!ray.allFinite()) return Reject(pixel);
  const double off_axis = ray.head<2>().norm();
  const double theta = std::atan2(off_axis, ray.z());
  if (!(theta < maxTheta)) return Reject(pixel);
  // On the axis the azimuth is undefined, and dividing would give 0 / 0; any unit vector serves.
  const Vector2d azimuth = off_axis > 0 ? Vector2d(ray.head<2>() / off_axis) : Vector2d::UnitX();
  pixel = ToPixel(distortion.RadiusAt(theta) * azimuth);
  return true;
}

bool fisheye::DistortProjection::Unproject(const Vector2d& pixel, Vector3d& ray) const {
  Vector2d angles;
  const bool found = distortion.Undistort(Normalize(pixel), angles);
  const double theta = angles[0];
  const double azimuth = angles[1];
  ray = {std::cos(azimuth) * std::sin(theta), std::sin(azimuth) * std::sin(theta), std::cos(theta)};
  return found;
}

bool OmniProjection::Project(const Vector3d& ray, Vector2d& pixel) const {
  if (!ray.allFinite()) return Reject(pixel);
  // Comes before the limit test, so the backward axis passes too. With xi = 1 that ray would
  // otherwise end in 0 / 0 below.
  if (!(ray.head<2>().squaredNorm() > 0)) {
    pixel = {cx, cy};
    return true;
  }
  const double length = ray.norm();
  if (cosLimit - kCosLimitSlack > ray.z() / length) return Reject(pixel);
  // Scaling the ray scales both parts of the fraction alike, so it needs no normalising: (3, 0, 4)
  // with xi = 1 gives 3 / (5 + 4).
  pixel = ToPixel(distortion.Distort(ray.head<2>() / (length * xi + ray.z())));
  return true;
}

bool OmniProjection::Unproject(const Vector2d& pixel, Vector3d& ray) const {
  // Beyond the largest radius that the distortion reaches no point lands on the pixel, and the
  // inverse ends wherever its steps wandered. With xi above 1 only points within
  // 1 / sqrt(xi^2 - 1) of the centre lie on the sphere.
  const Vector2d distorted = Normalize(pixel);
  const Vector2d point = distortion.Undistort(distorted);
  // The negated comparison also turns away a NaN residual.
  if (!((distortion.Distort(point) - distorted).squaredNorm() <= kSquaredInverseResidual)) {
    return false;
  }
  const Vector3d lifted = LiftToSphere(point, xi);
  if (!lifted.allFinite()) return false;
  ray = lifted;
  return true;
}

bool PinholeProjection::Project(const Vector3d& ray, Vector2d& pixel) const {
  // Dividing by z sends (1, 0, 2) and (-1, 0, -2) to the same point, 0.5.
  pixel = ToPixel(distortion.Distort(ray.head<2>() / ray.z()));
  return true;
}

bool PinholeProjection::Unproject(const Vector2d& pixel, Vector3d& ray) const {
  ray << distortion.Undistort(Normalize(pixel)), 1;
  return true;
}

}  // namespace tvq::internal
