// The six ways to hold a camera, by the direction of the z axis of a rotation (its third column).
// All functions are pure.
#pragma once

#include <Eigen/Core>

#include "lens/offset/lens_offset.h"

namespace tvq {

// A horizontal pose's number is the count of quarter turns that brings its picture upright.
enum CameraPose : int {
  kNoPose = -1,
  kPoseUpright = 0,        // (0, -1, 0)
  kPoseQuarterTurn = 1,    // (-1, 0, 0)
  kPoseHalfTurn = 2,       // (0, 1, 0)
  kPoseThreeQuarters = 3,  // (1, 0, 0)
  kPoseUp = 4,             // (0, 0, 1)
  kPoseDown = 5,           // (0, 0, -1)
};

// The nearest pose. On a tie x wins over y, and y over z.
int PoseDominantClass(const Eigen::Matrix3d& rotation);
// The nearest of the four horizontal poses; the lowest on a tie.
int HorizontalPoseClass(const Eigen::Matrix3d& rotation);
// Whether the axis is within `angle` of that of `pose`. False for a number that is no pose.
bool PoseHoldsFor(int pose, double angle, const Eigen::Matrix3d& rotation);

// 0 to 3 quarter turns in radians; 0 for any other number.
double PoseAngle(int pose);
// The reverse, within 1e-6 rad, after taking off whole turns; -1 between quarter turns. Negative
// angles are not turned, so one below -1e-6 is -1 too.
int AngleToQuarterIndex(double angle);

// The quarter turns by which a lens is mounted; -1 when the body's y axis is its optical axis.
int LensRollIndex(const LensOffset& lens);

}  // namespace tvq
