/*
 * Turns lens calibrations into orientations: a chosen pixel becomes a ray, and the ray goes with a
 * rotation to the shared geometry helpers. An offset string is parsed first, and only its first
 * lens is used. A ray that can't be found travels on as NaN, not as an error.
 */
#include "lens/model/lens_orientation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/gravity.h"
#include "geometry/rotation.h"
#include "geometry/view_plane.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector2d;
using Eigen::Vector3d;
using internal::fisheye::DistortProjection;

// Pixels count from 0, so a width of 1920 has its middle at 959.5, halfway between pixels 0 and
// 1919.
Vector2d MiddlePixel(const Vector2d& size) { return size.array() * 0.5 - 0.5; }

// Unproject can fail and leave the ray as it was. Its result is dropped here, so the NaN set
// beforehand is what tells a failure from a real ray.
Vector3d RayThrough(const auto& model, const Vector2d& pixel) {
  Vector3d ray = Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
  model.Unproject(pixel, ray);
  return ray;
}

}  // namespace

Quaterniond ComputeLensCenterOrientation(const std::shared_ptr<GeometryWrapperBase>& model,
                                         const Quaterniond& lens_rotation) {
  if (!model) return Quaterniond::Identity();
  return ComputeGravityCorrection(lens_rotation,
                                  RayThrough(*model, MiddlePixel(model->GetImageSize())));
}

Quaterniond ComputeFisheyeCenterOrientation(const DistortProjection& fisheye,
                                            const Quaterniond& lens_rotation) {
  return ComputeGravityCorrection(
      lens_rotation, RayThrough(fisheye, MiddlePixel({fisheye.width, fisheye.height})));
}

Quaterniond LensOrientationFromOffset(const std::string& offset) {
  LensOffsets lenses;
  if (ParseOffsetString(offset, lenses) != kOffsetOk) return Quaterniond::Identity();
  const LensOffset& lens = lenses.front();
  // The conjugate is the same rotation as the half turn but with the opposite quaternion sign,
  // which matters wherever signed components are compared.
  return ComputeLensCenterOrientation(CreateGeometryWrapper(lens), Quaterniond(lens.rotation)) *
         HalfTurnAboutZ().conjugate();
}

// At 10 degrees about z, 0.985 rounds to 1 and 0.174 to 0, which gives the identity. At 45 degrees
// sine and cosine are both 0.707 and round to 1, so the matrix is no longer a rotation.
Quaterniond RoundedLensOrientation(const Quaterniond& rotation) {
  return Quaterniond(Eigen::Matrix3d(rotation.toRotationMatrix().array().round()));
}

bool IsBackToBackLensPair(const LensOffsets& lenses) {
  constexpr double kTolerance = kPi / 12;
  if (lenses.size() != 2) return false;
  const Quaterniond turned_first = Quaterniond(lenses[0].rotation) * HalfTurnAboutZ();
  // For unit quaternions the dot product is the cosine of half the angle between them. The
  // tolerance applies to that cosine: the limit of about 0.738 admits pairs up to nearly 85
  // degrees from an exact half turn.
  return std::abs(Quaterniond(lenses[1].rotation).dot(turned_first) - 1) < kTolerance;
}

bool OffsetToFisheyeParams(DistortProjection& out, const std::string& offset) {
  Quaterniond rotation;
  return OffsetToFisheyeParamsAndRotation(out, rotation, offset);
}

bool OffsetToFisheyeParamsAndRotation(DistortProjection& out, Quaterniond& rotation,
                                      const std::string& offset) {
  LensOffsets lenses;
  if (ParseOffsetString(offset, lenses) != kOffsetOk) return false;
  const LensOffset& lens = lenses.front();
  const auto [k0, k1, k2, k3] = LeadingCoefficients<4>(lens.distortion);
  // Drops what the caller had set, so `mirror` is 1 and `maxTheta` 95 degrees again. It comes
  // after the parse so that a failure leaves `out` alone.
  out = {};
  out.distortion = {k0, k1, k2, k3};
  out.cx = lens.center.x();
  out.cy = lens.center.y();
  out.width = lens.width;
  out.height = lens.height;
  out.SetFocalLengths(lens.fx, lens.fy);
  rotation = lens.rotation;
  return true;
}

// For a width of 100 this middle is 50.5, one pixel beyond the 49.5 of MiddlePixel.
Quaterniond FisheyeCenterRotation(const DistortProjection& fisheye) {
  // Here the middle is counted from 1.
  const Vector2d middle(fisheye.width * 0.5 + 0.5, fisheye.height * 0.5 + 0.5);
  return QuaternionBetweenVectors(RayThrough(fisheye, middle), Vector3d::UnitZ());
}

Vector2d ViewBorderExtent(const DistortProjection& fisheye, const Quaterniond& q, double distance) {
  const auto reach = [&](double x, double y) -> Vector2d {
    return ProjectToViewPlane(q * RayThrough(fisheye, {x, y}), distance).cwiseAbs();
  };
  const double w = fisheye.width;
  const double h = fisheye.height;
  // The nearer of two opposite edges decides: with 0.9 on the right and 1.1 on the left, the half
  // width is 0.9.
  return {std::min(reach(w - 1, h / 2).x(), reach(0, h / 2).x()),
          std::min(reach(w / 2, 0).y(), reach(w / 2, h - 1).y())};
}

}  // namespace tvq
