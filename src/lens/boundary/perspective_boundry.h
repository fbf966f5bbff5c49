#pragma once

#include "lens/boundary/project_boundry.h"

namespace tvq {

// A pinhole view without distortion.
struct PinholeIntrinsics {
  // With `vfov` 0 or less, fy = fx. Returns fy.
  double SetFromFov(double hfov, double vfov);
  // Always true; a ray from behind gives the principal point.
  bool Project(const Eigen::Vector3d& ray, Eigen::Vector2d& pixel) const;

  double fx = 1, fy = 1;
  double invFx = 1, invFy = 1;
  double cx = 0.5, cy = 0.5;
};

// The boundary of a pinhole view. Its archive lacks the view, which must be set again after
// reading.
class PerspectiveProjectBoundry final : public ProjectBoundry {
 public:
  // `params` is (fov, width, height). The thresholds stay until UpdateThresholds is called. Both
  // are false, with nothing changed, for a field of view outside (0, pi) and for a size that is
  // not positive and finite.
  bool SetDestinationCamera(const Eigen::VectorXd& params) override;
  bool SetDestinationFov(double fov) override;
  // Returns fy.
  double ComputeDestinationFocal(double fov) override;

  // False without a model, and for an unmatched rig.
  bool UpdateThresholds();

  Point ProjectDestination(const Eigen::Vector3d& ray) const override;
  Eigen::Vector3d UnprojectDestination(const Point& pixel) const override;
  double FindMaxFov(const Quaternion& q, double lo, double hi) override;
  // Not offered for this view.
  double GetMaxAvailableFovOf360GravityCalib() override { return 0; }

  PinholeIntrinsics intrinsics;

 private:
  Point PrincipalPoint() const override { return {intrinsics.cx, intrinsics.cy}; }
  double FocalLength() const override { return intrinsics.fx; }
  void SetFocalLength(double focal) override;
};

}  // namespace tvq
