/*
 * Picks one of two equivalent angle pairs, tests how far a rotation shifts image points, and takes
 * the roll out of a view.
 */
#include "stabilizer/path/view_angles.h"

#include <algorithm>
#include <cmath>

#include "geometry/angles.h"

namespace tvq {

using Eigen::Quaterniond;
using Eigen::Vector2d;
using Eigen::Vector3d;

Vector2d ChooseContinuousViewAngles(const Quaterniond& q, const Vector2d& reference) {
  constexpr double kSamePitch = 0.1 * kPi;
  constexpr int kPitch = 0;
  constexpr int kYaw = 1;
  const Vector3d zyx = q.toRotationMatrix().eulerAngles(2, 1, 0);
  const Vector2d first(zyx[1], zyx[0]);
  // Adding pi to yaw and roll and mirroring pitch about pi/2 gives the same rotation.
  const Vector2d second(kPi - zyx[1], zyx[0] + kPi);
  const auto distance = [&](const Vector2d& pair, int angle) {
    // The remainder drops whole turns: 3.1 and -3.1 are 0.08 apart, not 6.2.
    return std::abs(std::remainder(reference[angle] - pair[angle], 2 * kPi));
  };
  const int deciding = distance(first, kPitch) <= kSamePitch ? kYaw : kPitch;
  return distance(first, deciding) < distance(second, deciding) ? first : second;
}

bool IsRotationWithinShift(const std::vector<Vector3d>& points, const Quaterniond& q,
                           double limit_x, double limit_y) {
  return std::ranges::none_of(points, [&](const Vector3d& point) {
    const Vector2d shift = (q * point).hnormalized() - point.head<2>();
    return shift.x() >= limit_x || shift.y() >= limit_y;
  });
}

Quaterniond LevelOrientation(const Quaterniond& q, double least_cosine, double steepest) {
  const Eigen::Matrix3d frame = q.toRotationMatrix();
  const Vector3d ahead = frame.col(0);
  const Vector3d up = frame.col(2);
  // Negated so that NaN also returns q. Near the vertical the cross product below would lose its
  // direction.
  if (!(std::abs(ahead.z()) < steepest)) return q;

  const Vector3d horizontal = Vector3d::UnitZ().cross(ahead).normalized();
  const Vector3d upright = ahead.cross(horizontal).normalized();
  // At a roll of 80 degrees the cosine 0.17 is below 0.71, so the horizontal is nearer and only 10
  // degrees are turned.
  Vector3d level_up = std::abs(up.dot(upright)) < std::cos(kPi / 4) ? horizontal : upright;
  if (up.dot(level_up) < 0) level_up = -level_up;
  if (!(up.dot(level_up) > least_cosine)) return q;

  Eigen::Matrix3d level;
  // With z cross x as its y axis, the frame is right-handed.
  level << ahead, level_up.cross(ahead), level_up;
  return Quaterniond(level);
}

}  // namespace tvq
