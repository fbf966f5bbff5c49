#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "geometry/angles.h"
#include "stabilizer/estimator/orientation_akf.h"
#include "stabilizer/estimator/orientation_akf_plus.h"
#include "support/camera_motion.h"

namespace tvq::Stabilizer {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using support::CameraMotion;

const CameraMotion kShaky = CameraMotion::Shaky();
const Vector3d kDown(0, 0, -1);

double Tilt(const IGyroFilterBase& estimator, const Quaterniond& truth) {
  return ToDegrees(support::TiltBetween(Quaterniond(estimator.orientation()), truth));
}

double Yaw(const IGyroFilterBase& estimator) {
  return std::atan2(estimator.orientation()(0, 1), estimator.orientation()(0, 0));
}

// The largest tilt error, in degrees, after the first two seconds of a noisy recording.
double WorstTilt(IGyroFilterBase& estimator, const Vector3d& gyro_bias) {
  std::mt19937 random(2);
  std::normal_distribution<double> noise(0, 0.01);
  double worst = 0;
  for (ImuSample sample : kShaky.Samples(40, 500)) {
    for (double& axis : sample.accel) axis += noise(random);
    sample.gyro += gyro_bias;
    estimator.ProcessSample(sample);
    if (sample.time > 2) worst = std::max(Tilt(estimator, kShaky.Orientation(sample.time)), worst);
  }
  return estimator.orientation().allFinite() ? worst : INFINITY;
}

TEST(Estimator, FactoryChoosesByTypeAndFlag) {
  EXPECT_EQ(CreateGyroFilter(0, 1), nullptr);
  EXPECT_EQ(CreateGyroFilter(5, 1), nullptr);
  EXPECT_TRUE(dynamic_cast<OrientationAKFPlus*>(CreateGyroFilter(13, 1).get()));
  for (const auto& [type, flag] :
       {std::pair(13, 0), std::pair(5, 2), std::pair(-1, 1), std::pair(6, 1)}) {
    EXPECT_TRUE(dynamic_cast<OrientationAKF*>(CreateGyroFilter(type, flag).get()));
  }
}

TEST(AdaptiveEstimator, HoldsTheTiltAgainstNoiseAndBias) {
  const Vector3d bias(0.01, 0, 0);
  OrientationAKF estimator;
  EXPECT_LT(WorstTilt(estimator, Vector3d::Zero()), 0.5);
  estimator.Reset();
  EXPECT_LT(WorstTilt(estimator, bias), 2);
  estimator.SetNoiseAndBiases(Matrix3d::Zero(), Matrix3d::Zero(), 10 * bias, Vector3d::Zero());
  EXPECT_LT(WorstTilt(estimator, 10 * bias), 0.5);
}

TEST(AdaptiveEstimator, DistrustsAccelerationsFarFromOneG) {
  const auto tilt_after_push = [](double length) {
    OrientationAKF estimator;
    for (int i = 0; i < 3000; ++i) {
      const Vector3d accel = i < 2500 ? kDown : length * Vector3d(0.6, 0, -0.8);
      estimator.ProcessSample({.accel = accel, .gyro = {0, 0, 0.01}, .time = i * 0.002});
    }
    return Tilt(estimator, Quaterniond::Identity());
  };
  EXPECT_LT(tilt_after_push(2), tilt_after_push(1) / 5);
}

TEST(AdaptiveEstimator, BridgesShortGapsEitherWayAndSkipsLongOnes) {
  // The rate rises from 1 to 3 rad/s. Each step uses the rate at its later end.
  const struct {
    double start, gap, yaw;
  } cases[] = {{1, 0.003, 0.009}, {1, -0.003, -0.003}, {1, 0.6, 1.202},
               {1, -0.6, -1.198}, {1, 0.9, 0},         {1e15, 0.25, 0.75}};
  for (const auto& c : cases) {
    OrientationAKF estimator;
    for (int i = 0; i < 2; ++i)
      estimator.ProcessSample({.accel = kDown, .gyro = {0, 0, 1}, .time = c.start});
    estimator.ProcessSample({.accel = kDown, .gyro = {0, 0, 3}, .time = c.start + c.gap});
    EXPECT_NEAR(Yaw(estimator), c.yaw, 1e-9) << c.gap;
  }
}

TEST(AdaptiveEstimator, FreezesWhenStill) {
  OrientationAKF estimator;
  for (int i = 0; i < 2100; ++i)
    estimator.ProcessSample({.accel = kDown, .gyro = {0, 0, 0.005}, .time = i * 0.002});
  EXPECT_NEAR(Yaw(estimator), 99 * 0.002 * 0.005, 1e-12);
  EXPECT_NEAR(estimator.GetTimeResolution(), 0.0012, 1e-9);
  const Matrix3d frozen = estimator.orientation();
  estimator.ProcessSample({.accel = {1, 0, 0}, .time = 4.2});
  EXPECT_EQ(estimator.orientation(), frozen);
}

TEST(AdaptiveEstimator, HeadingConvergesOnTheMeasuredDirection) {
  OrientationAKF estimator;
  estimator.ProcessSample({.accel = kDown});
  for (int i = 1; i < 200; ++i) estimator.CorrectHeading({std::sin(0.3), std::cos(0.3), 0.5}, i);
  EXPECT_NEAR(Yaw(estimator), 0.3, 0.005);
}

TEST(AdaptiveEstimator, ASnapshotContinuesInAnotherObject) {
  OrientationAKF original;
  OrientationAKF copy;
  for (const ImuSample& sample : kShaky.Samples(0.1, 500)) original.ProcessSample(sample);
  void* snapshot = nullptr;
  EXPECT_EQ(original.SaveState(&snapshot), original.GetStateSize());
  copy.LoadState(&snapshot);
  std::free(snapshot);
  original.ProcessSample(kShaky.Sample(0.12));
  copy.ProcessSample(kShaky.Sample(0.12));
  EXPECT_EQ(copy.orientation(), original.orientation());
}

TEST(ExtendedEstimator, ShowsItsAlignmentFromTheSecondSample) {
  const CameraMotion tilted{.pitch = {.offset = 0.4}, .roll = {.offset = -0.7}};
  OrientationAKFPlus estimator;
  estimator.ProcessSample(tilted.Sample(0));
  EXPECT_TRUE(estimator.orientation().isIdentity());
  estimator.ProcessSample(tilted.Sample(0.002));
  EXPECT_LT(Tilt(estimator, tilted.Orientation(0)), 0.01);
}

TEST(ExtendedEstimator, RecoversFromABadFirstReading) {
  OrientationAKFPlus estimator;
  estimator.ProcessSample({.accel = {0.1, 0.1, -1}, .gyro = kShaky.Sample(0).gyro});
  for (const ImuSample& sample : kShaky.Samples(40, 500)) estimator.ProcessSample(sample);
  EXPECT_LT(Tilt(estimator, kShaky.Orientation(40)), 0.1);
}

}  // namespace
}  // namespace tvq::Stabilizer
