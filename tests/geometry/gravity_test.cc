/*
 * Follows IMU readings from raw counts to image orientation: counts become physical units, axes
 * are remapped by gyro type, several readings are reduced to one gravity direction, and that
 * direction becomes a quaternion or matrix. Further tests cover the heading and levelling
 * corrections and an offset that depends on the gyro type. The 2D image rotation is compared with
 * OpenCV's.
 */
#include "geometry/gravity.h"

#include <gtest/gtest.h>

#include <limits>
#include <opencv2/imgproc.hpp>
#include <random>

#include "geometry/angles.h"
#include "geometry/gyro_type.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

const Vector3d kDown(0, 0, -1);
const Vector3d kForward(-1, 0, 0);

Quaterniond Turn(double angle, const Vector3d& axis) {
  return Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

TEST(ImuSample, RawCountsConvertToUnits) {
  // Zero lies at 0x8000: 0x8001 is one count, 8 / 32768 = 0.000244140625, and 0xFFFF is 32767
  // counts, just short of +8. The gyro works alike with 2000 degrees per second, 34.9066 rad/s, as
  // its full scale.
  const ImuSample sample =
      RawImuSample{-100, {0, 0x8001, 0xFFFF}, {0, 0x8001, 0xFFFF}}.ToImuSample();
  EXPECT_EQ(sample.accel, Vector3d(-8, 0.000244140625, 7.999755859375));
  EXPECT_EQ(sample.gyro, Vector3d(-34.906585039886586, 0.0010652644360316951, 34.90551977545056));
  EXPECT_TRUE(sample.IsFrameSeparator());
  EXPECT_FALSE(RawImuSample{.time_us = -99}.ToImuSample().IsFrameSeparator());
}

TEST(GyroType, RemapsOnlyTheSixAxes) {
  const struct {
    int type;
    Vector3d accel, gyro;
  } cases[] = {{0, {-2, -3, -1}, {5, 6, 4}},    {30, {3, 2, 1}, {-6, -4, -5}},
               {128, {-3, 1, -2}, {-6, 5, -4}}, {151, {-1, -2, -3}, {4, 5, 6}},
               {156, {-3, -2, 1}, {6, 5, -4}},  {150, {1, 2, 3}, {4, 5, 6}},
               {35, {1, 2, 3}, {4, 5, 6}},      {157, {1, 2, 3}, {4, 5, 6}},
               {-1, {1, 2, 3}, {4, 5, 6}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Distinct digits show which axis an output came from and its sign: for type 0, accel (-2, -3,
    // -1) is (-y, -z, -x). Types 150, 35, 157 and -1 leave the axes as they are.
    ImuSample sample{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, 10};
    RemapImuAxes(sample, c.type);
    EXPECT_EQ(sample.accel, c.accel);
    EXPECT_EQ(sample.gyro, c.gyro);
    EXPECT_EQ(sample.extra, Vector3d(7, 8, 9));
    EXPECT_EQ(sample.time, 10);
  }
}

TEST(Gravity, DominantAxisMeanPrefersTheEarlierAxisOnATie) {
  // +x and +y get two votes each, and -x, counted apart, gets one. The earlier +x wins with the
  // mean of (1, 0, 0) and (1, 0.2, 0).
  EXPECT_EQ(DominantAxisMean({{1, 0, 0}, {0, 1, 0}, {0, 0.9, 0.1}, {-1, 0, 0}, {1, 0.2, 0}}),
            Vector3d(1, 0.1, 0));
}

TEST(Gravity, MeanShiftFindsConstantDirectionsDespiteRoundingAndOutliers) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> tilt(-0.3, 0.3);
  for (int i = 0; i < 50; ++i) {
    const Vector3d direction = Vector3d(tilt(random), 1, tilt(random)).normalized();
    std::vector<Vector3d> vectors(5, direction);
    vectors.insert(vectors.end(), {{1, 0, 0}, {0, 0, 0}});
    EXPECT_LT((DominantDirectionMeanShift(vectors) - direction).norm(), 1e-9);
  }
  EXPECT_EQ(DominantDirectionMeanShift({{0, 2, 0}}), Vector3d(0, 1, 0));
  // Readings with a NaN take no part in the shift, but they vote for the start: here for -x.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(DominantDirectionMeanShift({{1, 0, 0}, {-1, 0, 0}, {nan, 1, 0}, {0, 0, nan}}),
            Vector3d(-1, 0, 0));
  EXPECT_EQ(DominantDirectionMeanShift({{1, 0, 0}, {-1, 0, 0}, {1, nan, 0}}), Vector3d(1, 0, 0));
  EXPECT_EQ(DominantDirectionMeanShift({}), kDown);
}

TEST(Gravity, QuaternionTurnsDownOntoTheRemappedReading) {
  // Counts of 3000, 0 and 4000 above mid-scale point along (0.6, 0, 0.8). Type 151 negates accel,
  // so false turns kDown onto (-0.6, 0, -0.8) and true onto the opposite.
  const RawImuSample record{.accel = {0x8000 + 3000, 0x8000, 0x8000 + 4000}};
  const Vector3d reading(0.6, 0, 0.8);
  const std::vector<ImuSample> samples = {record.ToImuSample()};
  EXPECT_TRUE((ComputeGravityQuaternion(samples, 151, true) * kDown).isApprox(reading));
  EXPECT_TRUE(
      (ComputeGravityQuaternion(std::vector{record}, 151, false) * kDown).isApprox(-reading));
  EXPECT_TRUE((GravityRotationMatrix(reading, 151, false) * kDown).isApprox(-reading));
  EXPECT_TRUE((GravityHeadingQuaternion({.accel = kDown}, 150, Turn(1, kDown), false))
                  .isApprox(Turn(1, kDown)));
  EXPECT_EQ(ComputeGravityQuaternion(std::vector<ImuSample>(), 0, false), Quaterniond::Identity());
}

TEST(Gravity, CorrectionKeepsTheDirectionAheadAndTheHorizonLevel) {
  const Quaterniond q = Turn(0.8, {1, 2, 3});
  const Quaterniond correction = ComputeGravityCorrection(q, kForward);
  EXPECT_TRUE((q * correction * kForward).isApprox(kForward));
  EXPECT_NEAR((correction * Vector3d::UnitY()).z(), 0, 1e-15);
  EXPECT_LT(HeadingQuaternion(Turn(0.3, kDown), {1, 0, 4}).angularDistance(Turn(-0.3, kDown)),
            1e-14);
  // A vertical direction has no heading, and the result is then the identity.
  EXPECT_EQ(HeadingQuaternion(Quaterniond::Identity(), kDown), Quaterniond::Identity());
}

TEST(Gravity, ImageRotationFixAgreesWithOpenCv) {
  for (const double roll : {-2.5, -0.4, 0.4, 2.5}) {
    // The turn about x is applied first and must not show in the result. A roll of 2.5 radians,
    // about 143 degrees, also needs the right quadrant, which a plain arctangent would lose.
    const Quaterniond q = Turn(roll, Vector3d::UnitZ()) * Turn(1, Vector3d::UnitX());
    const cv::Matx23d expected = cv::getRotationMatrix2D_({50, 25}, ToDegrees(roll), 1);
    EXPECT_TRUE(Get2DImageRotationFixMatrix(q, 100, 50)
                    .isApprox(Eigen::Matrix<double, 2, 3, Eigen::RowMajor>(expected.val)))
        << roll;
  }
}

TEST(Gravity, RotatedOffsetAppliesToOneGyroType) {
  Vector3d accel(1, 2, 3);
  EXPECT_EQ(SubtractRotatedOffset(accel, {1, 1, 1}, Quaterniond::Identity(), 21), 3);
  // The return value matches accel's z: type 21 leaves it at 3, type 24 takes 1 off. Afterwards x
  // and y are both 0, not the plain differences 0 and 1.
  EXPECT_EQ(SubtractRotatedOffset(accel, {1, 1, 1}, Quaterniond::Identity(), 24), 2);
  EXPECT_EQ(accel, Vector3d(0, 0, 2));
}

}  // namespace
}  // namespace tvq
