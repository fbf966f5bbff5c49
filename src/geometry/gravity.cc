/*
 * Estimates the gravity direction from accelerometer readings and builds levelling rotations from
 * it. Lists are converted to body-frame readings, reduced to one vector by a vote among the six
 * half axes and a mean over the winners, and then turned into a quaternion. The mean shift is a
 * separate estimator that starts from a vote of its own. The remaining functions combine such
 * rotations with the look-at frames, in which a camera looks along -x with z up.
 */
#include "geometry/gravity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "geometry/angles.h"
#include "geometry/gyro_type.h"
#include "geometry/look_at.h"
#include "geometry/rotation.h"

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;

// The first half axis with the most votes.
int MostCommonHalfAxis(const std::vector<Vector3d>& vectors) {
  std::array<size_t, kHalfAxisCount> votes{};
  for (const Vector3d& v : vectors) ++votes[DominantHalfAxis(v)];
  // max_element returns the first maximum, so equal counts go to the lower half axis number, and
  // an empty list gives 0.
  return static_cast<int>(std::ranges::max_element(votes) - votes.begin());
}

// The vote of the mean shift: the largest component wins, x over y and y over z on a tie. A
// comparison with NaN fails, so a damaged reading mostly votes for -x, where DominantHalfAxis
// gives +x.
int MeanShiftHalfAxis(const Vector3d& v) {
  const Vector3d size = v.cwiseAbs();
  int axis = 0;
  if (size.z() > std::max(size.x(), size.y())) {
    axis = 2;
  } else if (size.y() > size.x()) {
    axis = 1;
  }
  // For (0.2, -0.9, 0.3) the axis is 1 and the component negative, which gives 3, the -y half
  // axis.
  return 2 * axis + (v[axis] > 0 ? 0 : 1);
}

// The first half axis with the most mean-shift votes.
int MostCommonMeanShiftHalfAxis(const std::vector<Vector3d>& vectors) {
  std::array<size_t, kHalfAxisCount> votes{};
  for (const Vector3d& v : vectors) ++votes[MeanShiftHalfAxis(v)];
  return static_cast<int>(std::ranges::max_element(votes) - votes.begin());
}

Quaterniond RotationOntoGravity(const Vector3d& accel) {
  // Written as a negation so that a NaN reading gives the identity, as a zero one does.
  if (!(accel.squaredNorm() > 0)) return Quaterniond::Identity();
  return QuaternionBetweenVectors(-Vector3d::UnitZ(), accel);
}

// std::invoke lets to_sample be a plain callable or a pointer to a member function, so both record
// types share this path.
template <typename Record, typename ToSample>
Quaterniond GravityQuaternion(const std::vector<Record>& records, ToSample to_sample, int gyro_type,
                              bool axes_remapped) {
  std::vector<Vector3d> readings;
  readings.reserve(records.size());
  for (const Record& record : records) {
    readings.push_back(InBodyFrame(std::invoke(to_sample, record), gyro_type, axes_remapped).accel);
  }
  return RotationOntoGravity(DominantAxisMean(readings));
}

}  // namespace

Vector3d DominantAxisMean(const std::vector<Vector3d>& vectors) {
  if (vectors.empty()) return Vector3d::Zero();
  const int winner = MostCommonHalfAxis(vectors);
  Vector3d sum = Vector3d::Zero();
  double count = 0;
  for (const Vector3d& v : vectors) {
    // The winner has at least one vote in a non-empty list, so count cannot be zero below. For (0,
    // 0, -1), (0, 0.1, -0.9) and (1, 0, 0) the last is left out and the mean is (0, 0.05, -0.95).
    if (DominantHalfAxis(v) != winner) continue;
    sum += v;
    ++count;
  }
  return sum / count;
}

Vector3d DominantDirectionMeanShift(const std::vector<Vector3d>& vectors) {
  constexpr int kIterations = 101;
  constexpr double kBandwidthSquared = 0.0037315633923871803;  // (3.5 degrees)^2
  constexpr double kShortestVector = 1e-5;

  Vector3d direction = HalfAxisVector(MostCommonMeanShiftHalfAxis(vectors));
  for (int i = 0; i < kIterations; ++i) {
    Vector3d sum = Vector3d::Zero();
    for (const Vector3d& v : vectors) {
      // The negated test drops NaN vectors along with the very short ones.
      if (!(v.norm() > kShortestVector)) continue;
      // Rounding can carry the dot product of two unit vectors just past 1, where acos would
      // return NaN.
      const double angle = std::acos(std::clamp(direction.dot(v), -1.0, 1.0));
      // The weight falls to 1/e at 3.5 degrees and to about 0.0003 at 10. Only the ratios count,
      // since the sum is normalised, so a cluster well away from the starting axis can still draw
      // the direction to itself.
      sum += std::exp(-angle * angle / kBandwidthSquared) * v;
    }
    const double length = sum.norm();
    // The sum is zero for an empty list or when every vector was skipped; dividing by it would
    // give NaN.
    if (length == 0) return -Vector3d::UnitZ();
    const Vector3d shifted = sum / length;
    if (shifted == direction) break;  // Every further pass would give the same bits.
    direction = shifted;
  }
  return direction;
}

Quaterniond ComputeGravityQuaternion(const std::vector<ImuSample>& samples, int gyro_type,
                                     bool axes_remapped) {
  return GravityQuaternion(samples, std::identity(), gyro_type, axes_remapped);
}

Quaterniond ComputeGravityQuaternion(const std::vector<RawImuSample>& records, int gyro_type,
                                     bool axes_remapped) {
  return GravityQuaternion(records, &RawImuSample::ToImuSample, gyro_type, axes_remapped);
}

Matrix3d GravityRotationMatrix(const Vector3d& accel, int gyro_type, bool axes_remapped) {
  // Only the acceleration is used, so the gyroscope part may stay zero.
  return RotationOntoGravity(InBodyFrame({.accel = accel}, gyro_type, axes_remapped).accel)
      .toRotationMatrix();
}

Quaterniond GravityHeadingQuaternion(const ImuSample& sample, int gyro_type,
                                     const Quaterniond& base, bool axes_remapped) {
  // Column 0 is the rotated +x axis, so its negative is the rotated forward axis. A level sample
  // makes both factors the identity and returns `base`.
  const Matrix3d gravity = GravityRotationMatrix(sample.accel, gyro_type, axes_remapped);
  return Quaterniond(gravity * LookAtRotation(-gravity.col(0), Vector3d::UnitZ())) * base;
}

Quaterniond ComputeGravityCorrection(const Quaterniond& q, const Vector3d& direction) {
  // The transpose is the inverse of a rotation and takes `direction` into the frame of `q`.
  return Quaterniond(
      LookAtRotation(q.toRotationMatrix().transpose() * direction, Vector3d::UnitZ()));
}

Quaterniond HeadingQuaternion(const Quaterniond& q, const Vector3d& direction) {
  const Vector3d up = Vector3d::UnitZ();
  const Vector3d side = up.cross(q.toRotationMatrix().transpose() * direction).normalized();
  // A vertical direction has a zero cross product with z, and normalized() leaves a zero vector as
  // it is, hence the exact test.
  if (side.isZero(0)) return Quaterniond::Identity();
  Matrix3d frame;
  // The first column is the horizontal part of the direction. Seen as (0, 2, 5), it gives side
  // (-1, 0, 0) and first column (0, 1, 0), a quarter turn about z.
  frame << side.cross(up), side, up;
  return Quaterniond(frame);
}

Eigen::Matrix<double, 2, 3> Get2DImageRotationFixMatrix(const Quaterniond& q, int width,
                                                        int height) {
  const Vector3d zxz = RotationMatrixToEuler(q.toRotationMatrix(), false, false, false);
  const double roll = zxz[1] < 0 ? kPi + zxz[0] : zxz[0];
  const double c = std::cos(roll);
  const double s = std::sin(roll);
  const double cx = width * 0.5;
  const double cy = height * 0.5;
  // The last column keeps the centre fixed. At 640 x 480 and a roll of 90 degrees, (x, y) goes to
  // (y + 80, 560 - x), and (320, 240) stays in place.
  return Eigen::Matrix<double, 2, 3>{{c, s, (1 - c) * cx - s * cy}, {-s, c, s * cx + (1 - c) * cy}};
}

double SubtractRotatedOffset(Vector3d& accel, const Vector3d& offset, const Quaterniond& q,
                             int gyro_type) {
  if (gyro_type == Stabilizer::TVQ_VARN2_CALMTRACK) {
    const Vector3d forward = -q.toRotationMatrix().col(0);
    // The reordering is the inverse of the gyroscope rule for this type in gyro_type.cc, not of
    // the accelerometer rule, which has the opposite signs.
    accel -= offset + Vector3d(forward.y(), -forward.x(), forward.z());
  }
  return accel.z();
}

}  // namespace tvq
