/*
 * Builds rotation matrices from a viewing direction and an up vector, mostly by cross products,
 * and yaw and pitch rotations from angles. RightOf or a fallback supplies the sideways axis, and
 * FrameFrom completes the frame. The variants differ in column order and in what they do when the
 * two directions are parallel. The half-axis functions at the end number the six signed axes for
 * the votes in gravity.cc.
 */
#include "geometry/look_at.h"

#include <Eigen/Geometry>
#include <cmath>
#include <limits>

#include "geometry/angles.h"
#include "geometry/rotation.h"

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

Matrix3d FromColumns(const Vector3d& c0, const Vector3d& c1, const Vector3d& c2) {
  Matrix3d m;
  m << c0, c1, c2;
  return m;
}

// up x back, with `up` moved by `nudge` along x when the two are parallel.
Vector3d RightOf(const Vector3d& back, const Vector3d& up, double nudge) {
  // Looking along +z with up +z, the cross product is zero and a nudge of 1e-6 gives (0, 1e-6, 0).
  // Callers normalise it, so the result is a clean +y.
  const Vector3d right = up.cross(back);
  if (right.norm() > std::numeric_limits<double>::epsilon()) return right;
  return (up + nudge * Vector3d::UnitX()).cross(back);
}

// `back` must have unit length and `right` must be perpendicular to it. A zero `right` stays zero
// and makes the up column zero too.
Matrix3d FrameFrom(const Vector3d& back, const Vector3d& right) {
  const Vector3d unit_right = right.normalized();
  return FromColumns(back, unit_right, back.cross(unit_right).normalized());
}

Vector3d InPlane(const Vector3d& forward, const Vector3d& up, bool keep_pitch) {
  if (keep_pitch) return forward.normalized();
  // With up (0, 0, 1), (-3, 0, 4) becomes (-1, 0, 0). A forward along `up` leaves nothing, and its
  // frame is all zeros.
  return (forward - forward.dot(up) * up / up.norm()).normalized();
}

Matrix3d RotationAboutZ(double angle) { return RotationVectorToMatrix({0, 0, angle}); }

}  // namespace

Matrix3d LookAtRotation(const Vector3d& forward, const Vector3d& up) {
  const Vector3d back = -forward.normalized();
  return FrameFrom(back, RightOf(back, up, 1e-6));
}

Vector3d LookAtRightVector(const Vector3d& forward, const Vector3d& up) {
  return LookAtRotation(forward, up).col(1);
}

Vector3d LookAtUpVector(const Vector3d& forward, const Vector3d& up) {
  return LookAtRotation(forward, up).col(2);
}

Matrix3d LookAtRotationWithFallbacks(const Vector3d& forward, const Vector3d& up,
                                     const Vector3d& fallback_up, const Vector3d& hint,
                                     double eps) {
  const Vector3d ahead = forward.normalized();
  Vector3d usable_up = up;
  if (ahead.cross(up).norm() < eps) {
    const Vector3d across_hint = ahead.cross(hint);
    // Looking along +z with up +z and hint +x, the up vector becomes z x x = +y.
    usable_up = (across_hint.norm() < eps ? fallback_up : across_hint).normalized();
  }
  return FrameFrom(-ahead, ahead.cross(usable_up));
}

Matrix3d LookAtRotationInPlane(const Vector3d& forward, const Vector3d& up, bool keep_pitch) {
  return LookAtRotation(InPlane(forward, up, keep_pitch), up);
}

Matrix3d LookAtRotationInPlaneWithFallbacks(const Vector3d& forward, const Vector3d& up,
                                            const Vector3d& fallback_up, const Vector3d& hint,
                                            bool keep_pitch, double eps) {
  return LookAtRotationWithFallbacks(InPlane(forward, up, keep_pitch), up, fallback_up, hint, eps);
}

Matrix3d LookAtRotationNoFallback(const Vector3d& forward, const Vector3d& up) {
  const Vector3d back = -forward.normalized();
  // The order is the reverse of RightOf's, so this column points left, and the frame stays
  // right-handed with up in the middle.
  const Vector3d left = back.cross(up).normalized();
  return FromColumns(back, left.cross(back).normalized(), left);
}

Matrix3d LookAtRotationRows(const Vector3d& forward, const Vector3d& up) {
  const Vector3d back = -forward;
  // `back` is not yet of unit length here, so the parallel test in RightOf scales with the length
  // of `forward`.
  const Vector3d left = -RightOf(back, up, 0.001);
  return FromColumns(left.cross(back).normalized(), left.normalized(), back.normalized())
      .transpose();
}

Matrix3d RotationFromDirection(const Vector3d& direction, bool with_pitch) {
  // The reference direction (-1, 0, 0) itself has the angle pi, hence the subtraction. For (0, 1,
  // 0) the yaw is pi/2 - pi, a quarter turn clockwise.
  const Matrix3d yaw = RotationAboutZ(std::atan2(direction.y(), direction.x()) - kPi);
  if (!with_pitch) return yaw;
  const double pitch = kPi / 2 - std::acos(direction.z() / direction.norm());
  // The pitch is on the right and acts first, while the view still lies along the x axis; the yaw
  // then swings it round.
  return yaw * RotationVectorToMatrix({0, pitch, 0});
}

void RotateMatrixAboutZ(double degrees, Matrix3d& m) {
  // fmod drops whole turns and keeps the sign: 725 becomes 5 and -370 becomes -10.
  m *= RotationAboutZ(ToRadians(std::fmod(degrees, 360)));
}

Matrix3d AlignYawToDirection(const Matrix3d& m, const Vector3d& direction) {
  // Taking the direction into the frame of `m` and multiplying on the right leaves the z column of
  // `m` unchanged.
  return m * RotationFromDirection(m.transpose() * direction, /*with_pitch=*/false);
}

int DominantHalfAxis(const Vector3d& v) {
  const Vector3d size = v.cwiseAbs();
  for (int axis = 0; axis < 3; ++axis) {
    // A zero vector passes for x and, not being positive, gives 1, the -x half axis.
    if ((size[axis] >= size.array()).all()) return 2 * axis + (v[axis] > 0 ? 0 : 1);
  }
  // Reached when a component is NaN, since no axis then passes every comparison. The result is
  // still a valid index into the vote arrays.
  return 0;
}

Vector3d HalfAxisVector(int half_axis) {
  if (half_axis < 0 || half_axis >= kHalfAxisCount) return Vector3d::UnitZ();
  Vector3d v = Vector3d::Zero();
  // Undoes the numbering: 3 is axis 1 and odd, so it gives (0, -1, 0).
  v[half_axis / 2] = half_axis % 2 == 0 ? 1 : -1;
  return v;
}

}  // namespace tvq
