#pragma once

#include <Eigen/Core>
#include <string_view>

namespace tvq {

class ByteArchiveReader;
class ByteArchiveWriter;

// A view of the unit sphere from `xi` behind its centre: 0 is a pinhole, 1 stereographic.
// Fields of view are full angles on the sphere, in radians, out to the outermost pixel centres.
struct UnifiedIntrinsics {
  static constexpr std::string_view kTag = "StereographicProjection";

  // With `vfov` 0 or less, fy = fx. Returns invFx.
  double SetFromFov(double hfov, double vfov);
  static double VerticalFovForEqualFocal(double xi, double hfov, double cx, double cy);

  // Both ends of the axis give the principal point.
  Eigen::Vector2d Project(const Eigen::Vector3d& ray) const;
  Eigen::Vector3d Unproject(const Eigen::Vector2d& pixel) const;

  // All three go by fx. The ratio is to half the width.
  double FovAtRadiusRatio(double ratio) const;
  double HorizontalFov() const { return FovAtRadiusRatio(1); }
  double VerticalFov() const { return FovAtRadiusRatio(center.y() / center.x()); }

  void Write(ByteArchiveWriter& writer) const;
  // False, having read only the tag, when that is another.
  bool Read(ByteArchiveReader& reader);
  void ReadValues(ByteArchiveReader& reader);

  double fx = 1, invFx = 1;
  double fy = 1, invFy = 1;
  double xi = 1;
  Eigen::Vector2d center{0.5, 0.5};
};

}  // namespace tvq
