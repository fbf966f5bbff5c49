// The three camera models as plain values; geometry_wrapper.h puts one interface over them.
//
// A ray is a direction of any length in the lens's frame: z along the optical axis, x to the right
// and y down in the picture. Nothing here tests a pixel against the picture's edges.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <string_view>

#include "geometry/angles.h"
#include "lens/model/distortion.h"

namespace tvq::internal {

// How normalised coordinates lie in the picture.
struct ImagePlane {
  Eigen::Vector2d ToPixel(const Eigen::Vector2d& point) const {
    return {mirror * fx * point.x() + cx, fy * point.y() + cy};
  }
  Eigen::Vector2d Normalize(const Eigen::Vector2d& pixel) const {
    return {mirror * (pixel.x() - cx) * invFx, (pixel.y() - cy) * invFy};
  }

  void SetFocalLengths(double new_fx, double new_fy);

  // Scales about pixel 0, so that the last pixel stays the last. Both sizes must exceed 1.
  void SetImageSize(double new_width, double new_height);

  double cx = 0.5, cy = 0.5;
  double width = 1, height = 1;
  double fx = 1, fy = 1;
  double invFx = 1, invFy = 1;
  double mirror = 1;  // -1 flips x about the centre.
};

// The unit ray through a normalised, undistorted point of the unified sphere model.
Eigen::Vector3d LiftToSphere(const Eigen::Vector2d& point, double xi);

namespace fisheye {

struct DistortProjection : ImagePlane {
  static constexpr std::string_view kTag = "PolynomialDistortProjection";

  // False, with the pixel (-1, -1), from `maxTheta` off the axis and for a ray that is not finite.
  bool Project(const Eigen::Vector3d& ray, Eigen::Vector2d& pixel) const;
  // Gives a unit ray for any pixel.
  bool Unproject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const;
  void SetFov(double fov) { maxTheta = fov / 2; }

  PolynomialDistort distortion;
  double maxTheta = ToRadians(95);
};

}  // namespace fisheye

// The unified sphere model.
struct OmniProjection : ImagePlane {
  static constexpr std::string_view kTag = "RadtanOmniProjection";

  // False, with the pixel (-1, -1), a little beyond `cosLimit` and for a ray that is not finite.
  // Both ends of the axis give the centre.
  bool Project(const Eigen::Vector3d& ray, Eigen::Vector2d& pixel) const;
  // Gives a unit ray. False, with the ray as it was, for a pixel that lies on no ray: one beyond
  // the largest radius that the distortion reaches, one beyond the sphere's reach when xi exceeds
  // 1, or one that is not a number.
  bool Unproject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const;
  void SetFov(double fov) { cosLimit = std::cos(fov / 2); }

  RadtanDistort distortion;
  double xi = 0;
  double cosLimit = -0.1736481776669303;  // 100 degrees off the axis.
};

struct PinholeProjection : ImagePlane {
  static constexpr std::string_view kTag = "RadtanPinholeProjection";

  // Never fails: a ray from behind lands opposite the centre.
  bool Project(const Eigen::Vector3d& ray, Eigen::Vector2d& pixel) const;
  // Gives the ray with z = 1.
  bool Unproject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const;
  void SetFov(double fov) { cosLimit = std::cos(fov / 2); }

  RadtanDistort distortion;
  double cosLimit = 0;  // Only archived.
};

}  // namespace tvq::internal
