// Frames and axes derived from a direction. All functions are pure.
//
// A look-at frame has the columns back (against `forward`), right and up, so that looking along
// (-1, 0, 0) with up (0, 0, 1) is the identity. Directions need not have unit length.
#pragma once

#include <Eigen/Core>

namespace tvq {

// When `up` is parallel to `forward`, it is nudged towards +x. Both along x, they stay parallel,
// and the right and up columns are zero.
Eigen::Matrix3d LookAtRotation(const Eigen::Vector3d& forward, const Eigen::Vector3d& up);
Eigen::Vector3d LookAtRightVector(const Eigen::Vector3d& forward, const Eigen::Vector3d& up);
Eigen::Vector3d LookAtUpVector(const Eigen::Vector3d& forward, const Eigen::Vector3d& up);

// When the unit forward crossed with `up` is shorter than `eps` (the sine of their angle, for a
// unit `up`), takes forward x hint as up, or `fallback_up` when that is shorter than `eps` too.
Eigen::Matrix3d LookAtRotationWithFallbacks(const Eigen::Vector3d& forward,
                                            const Eigen::Vector3d& up,
                                            const Eigen::Vector3d& fallback_up,
                                            const Eigen::Vector3d& hint, double eps);

// Unless `keep_pitch`, these first remove from `forward` its component along the unit vector `up`.
Eigen::Matrix3d LookAtRotationInPlane(const Eigen::Vector3d& forward, const Eigen::Vector3d& up,
                                      bool keep_pitch);
Eigen::Matrix3d LookAtRotationInPlaneWithFallbacks(const Eigen::Vector3d& forward,
                                                   const Eigen::Vector3d& up,
                                                   const Eigen::Vector3d& fallback_up,
                                                   const Eigen::Vector3d& hint, bool keep_pitch,
                                                   double eps);

// The columns back, up and left; degenerate when `up` is parallel to `forward`.
Eigen::Matrix3d LookAtRotationNoFallback(const Eigen::Vector3d& forward, const Eigen::Vector3d& up);

// The rows up, left and back.
Eigen::Matrix3d LookAtRotationRows(const Eigen::Vector3d& forward, const Eigen::Vector3d& up);

// The yaw, and with `with_pitch` also the pitch, that turns (-1, 0, 0) towards `direction`.
Eigen::Matrix3d RotationFromDirection(const Eigen::Vector3d& direction, bool with_pitch);

// m = m * Rz(degrees).
void RotateMatrixAboutZ(double degrees, Eigen::Matrix3d& m);

// Turns the frame `m` about its own z axis until it faces `direction`.
Eigen::Matrix3d AlignYawToDirection(const Eigen::Matrix3d& m, const Eigen::Vector3d& direction);

// Half axes are numbered +x, -x, +y, -y, +z, -z from 0.
inline constexpr int kHalfAxisCount = 6;

// The half axis nearest to `v`. On a tie x wins over y, and y over z.
int DominantHalfAxis(const Eigen::Vector3d& v);

// The unit vector of a half axis; +z for any other number.
Eigen::Vector3d HalfAxisVector(int half_axis);

}  // namespace tvq
