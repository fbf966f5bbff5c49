#include "geometry/rotation.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>

#include "geometry/angles.h"

namespace tvq {
namespace {

using Eigen::AngleAxisd;
using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Quaterniond;
using Eigen::Vector3d;

// The angle in (-pi, pi] of a unit quaternion with this scalar part.
double SignedAngle(double w) {
  const double angle = 2 * std::acos(std::clamp(w, -1.0, 1.0));
  return angle > kPi ? angle - 2 * kPi : angle;
}

template <typename List, typename Weight>
Quaterniond Average(const List& quaternions, size_t count, Weight weight) {
  if (count == 0) return Quaterniond::Identity();
  Matrix4d sum = Matrix4d::Zero();
  for (size_t i = 0; i < count; ++i) {
    const auto& q = quaternions[i].coeffs();
    sum.noalias() += weight(i) * q * q.transpose();
  }
  return DominantQuaternion(sum);
}

constexpr auto kEqualWeights = [](size_t) { return 1.0; };

}  // namespace

Matrix3d RotationVectorToMatrix(const Vector3d& v) {
  const double angle = v.norm();
  if (!(angle > 0)) return Matrix3d::Identity();
  return AngleAxisd(angle, v / angle).toRotationMatrix();
}

Quaterniond RotationVectorToQuaternion(const Vector3d& v) {
  const double angle = v.norm();
  if (!(angle > 0)) return Quaterniond::Identity();
  return Quaterniond(AngleAxisd(angle, v / angle));
}

std::vector<Quaterniond> RotationVectorsToQuaternions(const std::vector<Vector3d>& vectors) {
  std::vector<Quaterniond> quaternions(vectors.size());
  std::ranges::transform(vectors, quaternions.begin(), RotationVectorToQuaternion);
  return quaternions;
}

Quaterniond RotationVectorToQuaternionWithJacobian(const Vector3d& v,
                                                   Eigen::Matrix<double, 4, 3>& jacobian) {
  const double angle = v.norm();
  if (angle > 0) {
    const Vector3d axis = v / angle;
    const double s = std::sin(angle / 2);
    const double c = std::cos(angle / 2);
    jacobian.row(0) = -s / 2 * axis.transpose();
    jacobian.bottomRows<3>() =
        (c / 2 - s / angle) * axis * axis.transpose() + s / angle * Matrix3d::Identity();
  } else {
    jacobian.row(0).setZero();
    jacobian.bottomRows<3>() = 0.5 * Matrix3d::Identity();
  }
  return RotationVectorToQuaternion(v);
}

// The angle from both parts at once: near a whole turn or none the scalar part rounds to 1 or -1
// while the vector part still holds the rotation, which a quotient by sin(acos(w)) would lose.
Vector3d QuaternionToRotationVector(const Quaterniond& q) {
  const double s = q.vec().norm();
  if (!(s > 0) || !q.coeffs().allFinite()) return Vector3d::Zero();
  // Of q and -q, the rotation of angle at most half a turn.
  const double angle = 2 * std::atan2(s, std::abs(q.w()));
  return (q.w() < 0 ? -angle : angle) / s * q.vec();
}

Matrix3d SkewSymmetricMatrix(const Vector3d& v) {
  return Matrix3d{{0, -v.z(), v.y()}, {v.z(), 0, -v.x()}, {-v.y(), v.x(), 0}};
}

Quaterniond QuaternionBetweenVectors(const Vector3d& from, const Vector3d& to) {
  return Quaterniond::FromTwoVectors(from, to);
}

Matrix3d RotationMatrixBetweenVectors(const Vector3d& from, const Vector3d& to) {
  return QuaternionBetweenVectors(from, to).toRotationMatrix();
}

Vector3d RotationMatrixToEuler(const Matrix3d& m, bool positive_x, bool positive_y,
                               bool positive_z) {
  const Vector3d angles = m.eulerAngles(2, 0, 2);
  const auto lift = [](double angle, bool positive) {
    return positive && angle < 0 ? angle + 2 * kPi : angle;
  };
  return {lift(angles.x(), positive_x), lift(angles.y(), positive_y), lift(angles.z(), positive_z)};
}

Quaterniond EulerToQuaternion(const Vector3d& angles) {
  return AngleAxisd(angles.x(), Vector3d::UnitY()) * AngleAxisd(angles.y(), Vector3d::UnitZ()) *
         AngleAxisd(angles.z(), Vector3d::UnitX());
}

Quaterniond EulerDegreesToQuaternion(const Vector3d& degrees, const Quaterniond& base) {
  return EulerToQuaternion(
             {ToRadians(degrees.y()) + kPi / 2, ToRadians(degrees.x()), ToRadians(degrees.z())}) *
         base;
}

Vector3d QuaternionToEulerDegrees(const Quaterniond& q, const Quaterniond& base) {
  const Vector3d yzx = (q * base.conjugate()).toRotationMatrix().eulerAngles(1, 2, 0);
  return {ToDegrees(yzx[1]), ToDegrees(yzx[0] - kPi / 2), ToDegrees(yzx[2])};
}

Vector3d SlerpVector3(const Vector3d& a, const Vector3d& b, double t) {
  constexpr double kLinearAboveCosine = 0.9995;
  const double cosine = a.dot(b);
  if (cosine > kLinearAboveCosine || cosine <= -1) return (1 - t) * a + t * b;
  const double sine = std::sqrt(1 - cosine * cosine);
  const double angle = std::atan2(sine, cosine);
  return std::sin((1 - t) * angle) / sine * a + std::sin(t * angle) / sine * b;
}

Quaterniond DominantQuaternion(const Matrix4d& outer_products) {
  // A zero sum, with no weight in it, has every vector as its singular vector.
  if (!outer_products.allFinite() || outer_products.isZero(0)) return Quaterniond::Identity();
  const Eigen::JacobiSVD<Matrix4d, Eigen::NoQRPreconditioner> svd(outer_products,
                                                                  Eigen::ComputeFullU);
  return Quaterniond(svd.matrixU().col(0));
}

// With r the unit vector square to a in the plane of the arc and theta the arc's angle, the step k
// is cos(k phi) a + sin(k phi) r for phi = theta / steps. Its outer products sum to those of a and
// r weighted by the sums of cos^2, sin^2 and sin cos over k = 1 ... steps - 1, sums of cosines and
// sines in arithmetic progression, each with a closed form in D = sin((steps - 1) phi) / sin phi.
// In this basis an arc however short loses no digits: the weights of r, small with its angle,
// carry errors only in proportion to the steps.
Matrix4d SlerpOuterProducts(const Quaterniond& a, const Quaterniond& b, int64_t steps) {
  if (steps < 2) return Matrix4d::Zero();
  const Eigen::Vector4d p = a.coeffs();
  const Eigen::Vector4d q = a.dot(b) < 0 ? Eigen::Vector4d(-b.coeffs()) : b.coeffs();
  const Eigen::Vector4d across = q - p.dot(q) * p;
  const double sine = across.norm();
  const auto n = static_cast<double>(steps);
  if (!(sine > 0)) return (n - 1) * p * p.transpose();
  const Eigen::Vector4d r = across / sine;
  const double theta = std::atan2(sine, p.dot(q));
  const double phi = theta / n;
  const double d = std::sin((n - 1) * phi) / std::sin(phi);
  const double cosines = ((n - 1) + d * std::cos(theta)) / 2;
  const double sines = ((n - 1) - d * std::cos(theta)) / 2;
  const double products = d * std::sin(theta) / 2;
  const Matrix4d mixed = p * r.transpose();
  return cosines * p * p.transpose() + sines * r * r.transpose() +
         products * (mixed + mixed.transpose());
}

Quaterniond AverageQuaternions(const std::vector<Quaterniond>& quaternions) {
  return Average(quaternions, quaternions.size(), kEqualWeights);
}

Quaterniond AverageQuaternionsInDeque(const Deque<Quaterniond>& quaternions) {
  return Average(quaternions, quaternions.size(), kEqualWeights);
}

Quaterniond AverageQuaternionsWeighted(const std::vector<Quaterniond>& quaternions,
                                       const std::vector<double>& weights) {
  return Average(quaternions, std::min(quaternions.size(), weights.size()),
                 [&weights](size_t i) { return weights[i]; });
}

Quaterniond WithAngle(const Quaterniond& q, double angle) {
  const Vector3d axis = q.vec().normalized();
  if (axis.isZero(0)) return Quaterniond::Identity();
  return Quaterniond(AngleAxisd(angle, axis));
}

Quaterniond ClampToReference(const Quaterniond& q, const Quaterniond& reference, double limit) {
  const Quaterniond arc = ShortestArc(reference, q);
  return arc.w() >= std::cos(limit / 2) ? q : reference * WithAngle(arc, limit);
}

Quaterniond ClampRotationAngle(const Quaterniond& q, double lower, double upper) {
  if (lower > upper) return Quaterniond::Identity();
  const Quaterniond unit = q.normalized();
  const double angle = SignedAngle(unit.w());
  const double size = std::clamp(std::abs(angle), lower, upper);
  return WithAngle(unit, angle > 0 ? size : -size).normalized();
}

}  // namespace tvq
