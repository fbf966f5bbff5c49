/*
 * Scores the third column of a rotation against six axis directions and converts between pose
 * numbers, quarter turns and radians. The functions share no state; callers keep the last pose and
 * pass it to PoseHoldsFor.
 */
#include "viewpath/pose/pose_class.h"

#include <cmath>

#include "geometry/angles.h"
#include "geometry/look_at.h"

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

constexpr int kQuarters = 4;

// How far the axis points in the direction of each pose.
Eigen::Vector<double, 6> PoseCosines(const Matrix3d& rotation) {
  const Vector3d v = rotation.col(2);
  // The order must follow the CameraPose numbers, which index this vector, with the four
  // horizontal poses first.
  return {-v.y(), -v.x(), v.y(), v.x(), v.z(), -v.z()};
}

}  // namespace

int PoseDominantClass(const Matrix3d& rotation) {
  constexpr int kByHalfAxis[kHalfAxisCount] = {kPoseThreeQuarters, kPoseQuarterTurn, kPoseHalfTurn,
                                               kPoseUpright,       kPoseUp,          kPoseDown};
  return kByHalfAxis[DominantHalfAxis(rotation.col(2))];
}

int HorizontalPoseClass(const Matrix3d& rotation) {
  int pose = kPoseUpright;
  PoseCosines(rotation).head<kQuarters>().maxCoeff(&pose);
  return pose;
}

bool PoseHoldsFor(int pose, double angle, const Matrix3d& rotation) {
  // The range test comes first, so that kNoPose never serves as an index.
  return pose >= kPoseUpright && pose <= kPoseDown && PoseCosines(rotation)[pose] > std::cos(angle);
}

double PoseAngle(int pose) { return pose > 0 && pose < kQuarters ? pose * kPi / 2 : 0; }

int AngleToQuarterIndex(double angle) {
  constexpr double kTolerance = 1e-6;
  const double turned = angle > 0 ? std::fmod(angle, 2 * kPi) : angle;
  // Index 4 catches a remainder just under 2 pi, such as 2 pi - 1e-9, and the modulo makes it 0.
  for (int index = 0; index <= kQuarters; ++index) {
    if (std::abs(turned - index * kPi / 2) < kTolerance) return index % kQuarters;
  }
  return -1;
}

int LensRollIndex(const LensOffset& lens) {
  constexpr int kByHalfAxis[kHalfAxisCount] = {0, 2, 1, 3, -1, -1};
  return kByHalfAxis[DominantHalfAxis(lens.rotation.col(1))];
}

}  // namespace tvq
