/*
 * Checks how a camera's pose is read from an orientation or from gravity, and how a pose, once
 * taken, is held against small movements. CameraPoseDetector carries state from one Classify call
 * to the next, so the order of calls within a test matters, and a fresh detector is built where no
 * held pose may interfere. The free functions for the main rotation take samples and a lens offset
 * directly and report INFINITY when there is no angle to give.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/angles.h"
#include "geometry/byte_archive.h"
#include "support/camera_motion.h"
#include "support/offsets.h"
#include "viewpath/pose/camera_pose_detector.h"
#include "viewpath/pose/main_rotation.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using support::kBodyAxesGyroType;

// The default puts the lens centre at mid height of the 3000 high image. Other values move it off
// the middle, which shifts the pose read from the same orientation.
CameraPoseDetector BodyAlignedDetector(double center_y = 1500) {
  LensOffset lens;
  lens.lensType = 1;
  lens.width = 4000;
  lens.height = 3000;
  lens.center = {2000, center_y};
  CameraPoseDetector detector;
  detector.SetLensOffset(lens);
  return detector;
}

// Takes z to that azimuth and elevation, in degrees.
Quaterniond AxisAt(double azimuth, double elevation = 0) {
  // The tilt about Y acts first, then the turn about Z: at elevation 0 it takes z to x before the
  // azimuth, and at 90 it leaves z where it is.
  return Eigen::AngleAxisd(ToRadians(azimuth), Vector3d::UnitZ()) *
         Eigen::AngleAxisd(ToRadians(90 - elevation), Vector3d::UnitY());
}

LensOffsets Parse(const char* offset) {
  LensOffsets lenses;
  EXPECT_EQ(ParseOffsetString(offset, lenses), kOffsetOk);
  return lenses;
}

// Twenty equal samples with only the acceleration given.
std::vector<ImuSample> AtRest(const Vector3d& gravity) { return {20, {.accel = gravity}}; }

TEST(CameraPose, HoldsAPoseUntilTheAxisIsFarFromIt) {
  // The steps share one detector, so their order is part of the test. 31 still holds the half turn
  // and 29 gives it up; 59 then holds three quarters, although 50 read as a half turn when no pose
  // was held.
  const struct {
    double azimuth, elevation;
    int pose;
  } walk[] = {{50, 0, kPoseHalfTurn},      {31, 0, kPoseHalfTurn},     {29, 0, kPoseThreeQuarters},
              {59, 0, kPoseThreeQuarters}, {180, 0, kPoseQuarterTurn}, {0, 70, kPoseUp},
              {270, 55, kPoseUpright},     {0, -80, kPoseDown}};
  CameraPoseDetector detector = BodyAlignedDetector();
  for (const auto& step : walk) {
    EXPECT_EQ(detector.Classify(AxisAt(step.azimuth, step.elevation)), step.pose) << step.azimuth;
  }
  // Here the sign of the elevation decides: one degree either side of level is enough, and the
  // pose held from the walk plays no part.
  EXPECT_EQ(detector.ClassifyUpDown(AxisAt(0, 1)), kPoseUp);
  EXPECT_EQ(detector.ClassifyUpDown(AxisAt(0, -1)), kPoseDown);
  EXPECT_EQ(BodyAlignedDetector(2900).Classify(AxisAt(90)), kPoseDown);
  EXPECT_EQ(BodyAlignedDetector(100).Classify(AxisAt(0)), kPoseQuarterTurn);
}

TEST(CameraPose, OffsetWithoutALensIsRefused) {
  for (const char* offset : {"", "0_7", "nonsense"}) {
    SCOPED_TRACE(offset);
    CameraPoseDetector detector;
    EXPECT_FALSE(detector.SetLensOffset(offset));
    EXPECT_EQ(detector.Classify(AxisAt(0)), kNoPose);
    EXPECT_EQ(GetMainRotationAngle2D(AtRest({0, 0, -1}), offset, 7, 0.8), INFINITY);
  }
  // A good offset with no samples has no angle either.
  EXPECT_EQ(GetMainRotationAngle2D({}, support::kSingleOffsetV1, 7, 0.8), INFINITY);
}

TEST(CameraPose, MainRotationFollowsGravityRoundTheLensAxis) {
  // The transpose takes lens axes to body axes, so gravity can be chosen in the lens frame and
  // handed over as the sensor would see it.
  const Eigen::Matrix3d to_body = Parse(support::kSingleOffsetV1)[0].rotation.transpose();
  for (int quarter = 0; quarter < 4; ++quarter) {
    const double roll = 0.2 + quarter * kPi / 2;
    const Vector3d in_lens(-std::sin(roll), std::cos(roll), 0);
    const auto samples = AtRest(to_body * in_lens);
    CameraPoseDetector detector;
    ASSERT_TRUE(detector.SetLensOffset(support::kSingleOffsetV1));
    EXPECT_NEAR(GetMainRotationAngle2D(samples, support::kSingleOffsetV1, kBodyAxesGyroType, 0.8),
                roll, 1e-9);
    // The detector's roll runs the other way: for 0.2 it answers 2 pi - 0.2. The pose index
    // therefore counts down, giving 0, 3, 2, 1 for quarters 0 to 3.
    EXPECT_NEAR(detector.LensRollAngleFromImu(samples, kBodyAxesGyroType), 2 * kPi - roll, 1e-9);
    EXPECT_EQ(detector.ClassifyFromImu(samples, kBodyAxesGyroType), (4 - quarter) % 4);
    EXPECT_TRUE(GetLensGravityDirection(samples, support::kSingleOffsetV1, kBodyAxesGyroType)
                    .isApprox(in_lens));
  }
  // Gravity lies 30 degrees from the lens axis, 0.866 along it and only 0.5 across, too close to
  // the axis to give a roll.
  EXPECT_EQ(GetMainRotationAngle2D(AtRest(to_body * Vector3d(0.5, 0, 0.866)),
                                   support::kSingleOffsetV1, kBodyAxesGyroType, 0.8),
            INFINITY);
}

TEST(CameraPose, FirstLensOfAPairIsTurnedHalfRound) {
  const LensOffsets pair = Parse(support::kPairOffsetV2);
  const auto samples = AtRest({0.1, 0.9, -0.3});
  // Negating x and y is a half turn about z. Feeding that to the first record alone has to match
  // the untouched samples read through the whole pair.
  const auto turned = AtRest({-0.1, -0.9, -0.3});
  EXPECT_NEAR(GetMainRotationAngle2D(samples, pair, kBodyAxesGyroType, 0.8),
              GetMainRotationAngle2D(turned, LensOffsets{pair[0]}, kBodyAxesGyroType, 0.8), 1e-9);
  CameraPoseDetector of_pair, of_record;
  of_pair.SetLensOffset(support::kPairOffsetV2);
  of_record.SetLensOffset(pair[0]);
  EXPECT_EQ(of_pair.ClassifyFromImu(samples, kBodyAxesGyroType),
            of_record.ClassifyFromImu(turned, kBodyAxesGyroType));
}

TEST(CameraPose, FittedRotationHasTheParityOfTheOutput) {
  CameraPoseDetector detector;
  detector.SetLensOffset(support::kSingleOffsetV1);
  // The rolls lie at or near the four quarter turns; whichever is nearest, the wide output must
  // get an even index and the tall one an odd index.
  for (double roll : {0.0, 1.6, 3.1, 4.7}) {
    const Quaterniond q(Eigen::AngleAxisd(roll, Vector3d::UnitX()));
    EXPECT_EQ(detector.MainRotationIndex(q, {16, 9}, false, true) % 2, 0);
    EXPECT_EQ(detector.MainRotationIndex(q, {9, 16}, false, true) % 2, 1);
  }
  EXPECT_EQ(CameraPoseDetector().MainRotationIndex(AxisAt(0), {1, 1}, true, true), 1);
  // Just under a full turn counts as a full turn and wraps to 0, while 3.5 pi wraps to 1.5 pi,
  // which is quarter 3. Negative angles answer -1 unless they are within rounding of zero.
  EXPECT_EQ(AngleToQuarterIndex(2 * kPi - 5e-7), 0);
  EXPECT_EQ(AngleToQuarterIndex(3.5 * kPi), 3);
  EXPECT_EQ(AngleToQuarterIndex(-0.1), -1);
  EXPECT_EQ(AngleToQuarterIndex(-kPi / 2), -1);
  EXPECT_EQ(AngleToQuarterIndex(-5e-7), 0);
}

// An orientation that is no rotation has no pose, and leaves the one held for the next.
TEST(CameraPose, NoRotationIsNoPoseAndKeepsTheHeldOne) {
  const Quaterniond kNoRotations[] = {Quaterniond(NAN, 0, 0, 0), Quaterniond(0, 0, 0, 0),
                                      Quaterniond(1, INFINITY, 0, 0)};
  CameraPoseDetector detector = BodyAlignedDetector();
  ASSERT_EQ(detector.Classify(AxisAt(50)), kPoseHalfTurn);
  for (const Quaterniond& q : kNoRotations) EXPECT_EQ(detector.Classify(q), kNoPose);
  EXPECT_EQ(detector.ClassifyFromImu({}, kBodyAxesGyroType), kNoPose);
  // Within the hysteresis of the half turn, as before the refused orientations.
  detector.SetHysteresisAngle(NAN);
  // Neither setting may take effect: 31 degrees still holds the half turn, and an elevation of 70
  // still reads as up.
  detector.SetSidePoseAngle(INFINITY);
  EXPECT_EQ(detector.Classify(AxisAt(31)), kPoseHalfTurn);
  EXPECT_EQ(detector.Classify(AxisAt(0, 70)), kPoseUp);
  EXPECT_EQ(detector.Classify(AxisAt(180)), kPoseQuarterTurn);
}

TEST(CameraPose, ArchiveKeepsTheHysteresis) {
  CameraPoseDetector detector = BodyAlignedDetector();
  detector.SetHysteresisAngle(ToRadians(80));
  detector.Classify(AxisAt(90));
  ByteArchiveWriter writer;
  detector.Serialize(writer);
  ByteArchiveReader reader(writer.bytes());
  CameraPoseDetector restored;
  restored.Deserialize(reader);
  // At the default hysteresis 15 degrees would leave the half turn, so this passes only if the
  // held pose and the 80 degree setting were both restored. The lens has to come from the archive
  // too, as `restored` is given none.
  EXPECT_EQ(restored.Classify(AxisAt(15)), kPoseHalfTurn);
}

}  // namespace
}  // namespace tvq
