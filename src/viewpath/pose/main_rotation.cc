/*
 * Reduces IMU samples to one gravity rotation and expresses it in the frame of the first lens, as
 * a roll angle or a direction. The string forms parse the offset first and treat an unreadable one
 * as having no lens. RobustGravityAlignment works from the accelerations alone and needs no lens.
 */
#include "viewpath/pose/main_rotation.h"

#include <cmath>
#include <limits>

#include "geometry/angles.h"
#include "geometry/gravity.h"
#include "geometry/gyro_type.h"
#include "geometry/rotation.h"
#include "lens/model/lens_orientation.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

// Empty for an unreadable offset.
LensOffsets LensesOf(const std::string& offset) {
  LensOffsets lenses;
  ParseOffsetString(offset, lenses);
  return lenses;
}

}  // namespace

double GetMainRotationAngle2D(const std::vector<ImuSample>& samples, const std::string& offset,
                              int gyro_type, double threshold) {
  return GetMainRotationAngle2D(samples, LensesOf(offset), gyro_type, threshold);
}

double GetMainRotationAngle2D(const std::vector<ImuSample>& samples, const LensOffsets& lenses,
                              int gyro_type, double threshold) {
  // Infinity cannot be mistaken for a roll, whereas 0 is a valid one.
  constexpr double kNoRotation = std::numeric_limits<double>::infinity();
  if (lenses.empty() || samples.empty()) return kNoRotation;
  const Quaterniond gravity = ComputeGravityQuaternion(samples, gyro_type, false);
  // Near the vertical, the x and y parts used below become too short to fix a roll. With a
  // threshold of 0.9, an entry of 0.95 is refused.
  if (std::abs((lenses[0].rotation * gravity)(2, 2)) > threshold) return kNoRotation;

  Quaterniond lens(lenses[0].rotation);
  if (lenses.size() > 1) lens *= HalfTurnAboutZ();
  const Vector3d up = lens * gravity * Vector3d::UnitZ();
  // The difference lies in [0, 2 pi], and fmod folds 2 pi to 0. An up of (1, 0, 0) gives pi / 2.
  return std::fmod(kPi - std::atan2(up.x(), up.y()), 2 * kPi);
}

Vector3d GetLensGravityDirection(const std::vector<ImuSample>& samples, const std::string& offset,
                                 int gyro_type) {
  const LensOffsets lenses = LensesOf(offset);
  if (lenses.empty()) return Vector3d::Zero();
  return lenses[0].rotation *
         (ComputeGravityQuaternion(samples, gyro_type, false) * -Vector3d::UnitZ());
}

Quaterniond RobustGravityAlignment(const std::vector<ImuSample>& samples, int gyro_type) {
  constexpr double kShortest = 1e-7;
  std::vector<Vector3d> directions;
  directions.reserve(samples.size());
  for (const ImuSample& sample : samples) {
    const Vector3d accel = InBodyFrame(sample, gyro_type, false).accel;
    // Unit length makes samples count by direction, not strength; a vector too short to have a
    // meaningful direction stays as it is.
    directions.push_back(accel.norm() > kShortest ? accel.normalized() : accel);
  }
  return QuaternionBetweenVectors(DominantDirectionMeanShift(directions), -Vector3d::UnitZ());
}

Vector3d QuaternionToEuler(const Quaterniond& q) {
  return RotationMatrixToEuler(q.toRotationMatrix(), false, false, false);
}

}  // namespace tvq
