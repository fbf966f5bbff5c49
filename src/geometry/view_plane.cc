/*
 * Converts angles and points between a sphere, a viewer behind its centre and the plane z = 1,
 * with no shared state. Most angle functions halve the full cone angle, work in the right triangle
 * beside the axis and double the result. AngleOutsideView builds on the rest: it takes the view's
 * corner on the plane, lifts points to the sphere and compares them there.
 */
#include "geometry/view_plane.h"

#include <algorithm>
#include <cmath>

#include "geometry/angles.h"

namespace tvq {

double SphereAngleToViewAngle(double distance, double sphere_angle, double radius) {
  const double half = sphere_angle / 2;
  return 2 * std::atan2(radius * std::sin(half), radius * std::cos(half) + distance);
}

// By the law of sines the sight line meets the rim's radius at asin(distance * sin(half) /
// radius), and adding `half` gives the angle at the centre. With distance = radius = 1, a view of
// 60 degrees gives 2 * (30 + 30) = 120. The clamp keeps asin from returning NaN when the sight
// line misses the sphere.
double ViewAngleToSphereAngle(double distance, double view_angle, double radius) {
  const double half = view_angle / 2;
  return 2 * (std::asin(std::clamp(distance * std::sin(half) / radius, -1.0, 1.0)) + half);
}

double ScaleHalfAngleTangent(double angle, double scale) {
  return 2 * std::atan(std::tan(angle / 2) * scale);
}

double ScaleSphereAngle(double sphere_angle, double scale, double distance) {
  const double view_angle = SphereAngleToViewAngle(distance, sphere_angle, 1);
  return ViewAngleToSphereAngle(distance, ScaleHalfAngleTangent(view_angle, scale), 1);
}

double ViewAngleFromShiftedEye(double shift, double angle, double depth) {
  return ScaleHalfAngleTangent(angle, depth / (depth - shift));
}

// Length 5 along slope 0.75 gives (5, 3.75) / 1.25 = (4, 3).
Eigen::Vector2d SplitAlongSlope(double length, double slope) {
  return Eigen::Vector2d(length, length * slope) / std::sqrt(1 + slope * slope);
}

double DivideByScaledNorm(const Eigen::Vector3d& v, double numerator, double scale) {
  constexpr double kSmallestNorm = 1e-8;
  return numerator / (std::max(kSmallestNorm, v.norm()) * scale);
}

// Similar triangles: the plane lies distance + 1 from the viewer, the point distance + ray.z().
Eigen::Vector2d ProjectToViewPlane(const Eigen::Vector3d& ray, double distance) {
  return (distance + 1) * ray.head<2>() / (distance + ray.z());
}

// The plane's centre maps to (1, 0, 0), not to +z, since the elevation there is 0.
Eigen::Vector3d PlanePointToSphere(const Eigen::Vector2d& point, double distance) {
  const double azimuth = std::atan2(point.y(), point.x());
  const double view_angle = 2 * std::atan2(point.norm(), distance + 1);
  const double elevation = ViewAngleToSphereAngle(distance, view_angle, 1) / 2;
  return {std::cos(azimuth) * std::cos(elevation), std::sin(azimuth) * std::cos(elevation),
          std::sin(elevation)};
}

Eigen::Vector2d ViewCorner(const PlaneView& view) {
  const double reach = std::tan(ToRadians(view.diagonal_fov_degrees / 2)) * (view.distance + 1);
  return SplitAlongSlope(reach, view.aspect);
}

double AngleOutsideView(const PlaneView& view, const Eigen::Vector2d& point) {
  constexpr double kInside = 1e-5;
  const Eigen::Vector2d corner = ViewCorner(view);
  // Negated so that a NaN coordinate also returns here.
  if (!(point.x() > corner.x() && point.y() > corner.y())) return kInside;

  const Eigen::Vector3d outside = PlanePointToSphere(point, view.distance);
  const auto angle_to = [&](const Eigen::Vector2d& on_edge) {
    // Rounding can lift the dot product of unit vectors above 1, where acos gives NaN.
    return std::acos(std::min(outside.dot(PlanePointToSphere(on_edge, view.distance)), 1.0));
  };
  return std::min(angle_to({corner.x(), point.y()}), angle_to({point.x(), corner.y()}));
}

}  // namespace tvq
