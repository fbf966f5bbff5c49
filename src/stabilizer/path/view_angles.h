// Small questions about one view orientation, whose x axis is the viewing axis and whose z axis is
// its up. All functions are pure.
#pragma once

#include <Eigen/Geometry>
#include <vector>

namespace tvq {

// The (pitch, yaw) of q = Rz(yaw) Ry(pitch) Rx(roll). Of the two pairs that describe it, this is
// the one that continues `reference`.
Eigen::Vector2d ChooseContinuousViewAngles(const Eigen::Quaterniond& q,
                                           const Eigen::Vector2d& reference);

// Whether `q` moves every point of the image plane z = 1 by less than the limits. Shifts are
// signed: those towards negative x or y always pass.
bool IsRotationWithinShift(const std::vector<Eigen::Vector3d>& points, const Eigen::Quaterniond& q,
                           double limit_x, double limit_y);

// `q` rolled to the nearest quarter turn from level, if the cosine of that roll exceeds
// `least_cosine` and the viewing axis' z is smaller in size than `steepest`. Otherwise `q`.
Eigen::Quaterniond LevelOrientation(const Eigen::Quaterniond& q, double least_cosine,
                                    double steepest);

}  // namespace tvq
