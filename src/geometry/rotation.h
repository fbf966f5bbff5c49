// Conversions, averages and clamps of rotations. All functions are pure.
//
// Conventions of the stabilisation libraries:
//  - Orientations are unit Hamilton quaternions, stored x, y, z, w; `q * p` applies p first.
//  - q and -q are one rotation, and no function chooses the sign of its result unless it says so.
//  - A rotation vector is the axis times the angle.
//  - Angles are radians unless a name says degrees.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <vector>

#include "geometry/deque.h"

namespace tvq {

// Conversions ------------------------------------------------------------------------------------

Eigen::Matrix3d RotationVectorToMatrix(const Eigen::Vector3d& v);
Eigen::Quaterniond RotationVectorToQuaternion(const Eigen::Vector3d& v);
std::vector<Eigen::Quaterniond> RotationVectorsToQuaternions(
    const std::vector<Eigen::Vector3d>& vectors);

// `jacobian` receives the derivatives of (w, x, y, z), in that row order, by the components of `v`.
Eigen::Quaterniond RotationVectorToQuaternionWithJacobian(const Eigen::Vector3d& v,
                                                          Eigen::Matrix<double, 4, 3>& jacobian);

// The rotation vector of length at most pi.
Eigen::Vector3d QuaternionToRotationVector(const Eigen::Quaterniond& q);

// The matrix that forms the cross product with `v` from the left.
Eigen::Matrix3d SkewSymmetricMatrix(const Eigen::Vector3d& v);

// The shortest rotation that turns the direction of `from` onto the direction of `to`.
Eigen::Quaterniond QuaternionBetweenVectors(const Eigen::Vector3d& from, const Eigen::Vector3d& to);
Eigen::Matrix3d RotationMatrixBetweenVectors(const Eigen::Vector3d& from,
                                             const Eigen::Vector3d& to);

// The angles of m = Rz(x) Rx(y) Rz(z). A set flag moves its angle into [0, 2 pi).
Eigen::Vector3d RotationMatrixToEuler(const Eigen::Matrix3d& m, bool positive_x, bool positive_y,
                                      bool positive_z);

// Ry(angles.x) Rz(angles.y) Rx(angles.z).
Eigen::Quaterniond EulerToQuaternion(const Eigen::Vector3d& angles);

// Ry(degrees.y + 90) Rz(degrees.x) Rx(degrees.z) * base, the form of a calibration's lens angles,
// and its inverse.
Eigen::Quaterniond EulerDegreesToQuaternion(
    const Eigen::Vector3d& degrees,
    const Eigen::Quaterniond& base = Eigen::Quaterniond::Identity());
Eigen::Vector3d QuaternionToEulerDegrees(
    const Eigen::Quaterniond& q, const Eigen::Quaterniond& base = Eigen::Quaterniond::Identity());

// Interpolation and averages ---------------------------------------------------------------------

// Moves from unit direction `a` (t = 0) to `b` (t = 1) along their great circle. Close directions
// are mixed linearly, and so are opposite ones, which have no one circle. Not renormalised.
Eigen::Vector3d SlerpVector3(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double t);

// The average of quaternions, given the sum of the outer products of their coefficients: its
// dominant singular vector. The identity when the sum is zero or not finite.
Eigen::Quaterniond DominantQuaternion(const Eigen::Matrix4d& outer_products);

// The sum of the outer products of the coefficients of the steps strictly between `a` (step 0) and
// `b` (step `steps`), evenly spaced along the shorter arc between them: `a.slerp(k / steps, b)` for
// k = 1 ... steps - 1, in closed form, at no cost for the number of steps. Zero for fewer than 2.
Eigen::Matrix4d SlerpOuterProducts(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                   int64_t steps);

// The rotation nearest to all the given ones, whatever their signs; the identity for none.
// The weighted form uses as many quaternions as there are weights, and is the identity when
// every weight is 0.
Eigen::Quaterniond AverageQuaternions(const std::vector<Eigen::Quaterniond>& quaternions);
Eigen::Quaterniond AverageQuaternionsInDeque(const Deque<Eigen::Quaterniond>& quaternions);
Eigen::Quaterniond AverageQuaternionsWeighted(const std::vector<Eigen::Quaterniond>& quaternions,
                                              const std::vector<double>& weights);

// Signs and clamps -------------------------------------------------------------------------------

// `q` or its negative, whichever lies in the hemisphere of `reference`.
inline Eigen::Quaterniond WithSignOf(const Eigen::Quaterniond& reference,
                                     const Eigen::Quaterniond& q) {
  return reference.dot(q) < 0 ? Eigen::Quaterniond(-q.coeffs()) : q;
}

// The rotation r with reference * r = q, the short way round (w >= 0).
inline Eigen::Quaterniond ShortestArc(const Eigen::Quaterniond& reference,
                                      const Eigen::Quaterniond& q) {
  return WithSignOf(Eigen::Quaterniond::Identity(), reference.conjugate() * q);
}

// The rotation by `angle` about the axis of `q`; the identity when `q` has no axis.
Eigen::Quaterniond WithAngle(const Eigen::Quaterniond& q, double angle);

// `q` itself when it is within `limit` of `reference`; otherwise the orientation at that angle on
// the way from `reference` to `q`.
Eigen::Quaterniond ClampToReference(const Eigen::Quaterniond& q,
                                    const Eigen::Quaterniond& reference, double limit);

// `q` with the size of its angle brought into [lower, upper]; the identity when lower > upper.
Eigen::Quaterniond ClampRotationAngle(const Eigen::Quaterniond& q, double lower, double upper);

}  // namespace tvq
