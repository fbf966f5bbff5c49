#pragma once

#include "lens/boundary/project_boundry.h"
#include "lens/boundary/unified_intrinsics.h"

namespace tvq {

// The boundary of a view in the unified sphere model, stereographic by default.
class StereoscopicProjectBoundry final : public ProjectBoundry {
 public:
  StereoscopicProjectBoundry() = default;
  // Shares the models of `source`, which must not be empty, and takes its view if it is of this
  // class. `sourceCenter` and `destinationCenter` start at 0.
  explicit StereoscopicProjectBoundry(const std::shared_ptr<ProjectBoundry>& source);

  // `params` is (xi, fov, width, height); the sizes are truncated. Both setters return the result
  // of UpdateThresholds, and are false with nothing changed for a field of view outside (0, 2 pi),
  // an xi that is not finite, or a size that is not finite or keeps no pixel.
  bool SetDestinationCamera(const Eigen::VectorXd& params) override;
  bool SetDestinationFov(double fov) override;
  // Returns 1 / fx.
  double ComputeDestinationFocal(double fov) override;

  // False without a model and for an unmatched rig; each such call takes 5% off the smaller
  // threshold.
  bool UpdateThresholds();

  double GetProjectionXi() const override { return intrinsics.xi; }
  Point ProjectDestination(const Eigen::Vector3d& ray) const override {
    return intrinsics.Project(ray);
  }
  Eigen::Vector3d UnprojectDestination(const Point& pixel) const override {
    return intrinsics.Unproject(pixel);
  }
  double FindMaxFov(const Quaternion& q, double lo, double hi) override;
  double GetMaxAvailableFovOf360GravityCalib() override;

  // Without a model the view is still written, and the result is true. Reading that back restores
  // the view and returns false.
  bool Serialize(ByteArchiveWriter& writer) const override;
  bool Deserialize(ByteArchiveReader& reader) override;
  bool DeserializeFields(ByteArchiveReader& reader) override;

  UnifiedIntrinsics intrinsics;

 private:
  Point PrincipalPoint() const override { return intrinsics.center; }
  double FocalLength() const override { return intrinsics.fx; }
  void SetFocalLength(double focal) override;

  // How much wider the source is than the view, where it is least so.
  double RoomInOblongSource() const;
  double RoomInSquareSource() const;
};

}  // namespace tvq
