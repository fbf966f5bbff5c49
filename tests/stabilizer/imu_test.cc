/*
 * Checks the handling of inertial samples, from a spike filter and a running mean and bias of the
 * turn rate to gravity directions and the trimming and aligning of whole lists. The expected
 * values come from plain arithmetic or from a simulated camera motion. Many of the functions
 * change their argument in place, so successive calls within a test build on one another and their
 * order matters. Refused input is checked too, often with what it leaves in the output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geometry/angles.h"
#include "stabilizer/gyro_stabilizer.h"
#include "stabilizer/imu/acceleration_mean.h"
#include "stabilizer/imu/gravity_directions.h"
#include "stabilizer/imu/sample_lists.h"
#include "support/camera_motion.h"
#include "support/files.h"

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using Stabilizer::GyroStabilizer;
using support::CameraMotion;
using testing::ElementsAre;
using Samples = std::vector<ImuSample>;

const CameraMotion kShaky = CameraMotion::Shaky();
const Vector3d kUp = Vector3d::UnitZ();

Samples AtTimes(std::initializer_list<double> times) {
  Samples samples;
  for (const double time : times) samples.push_back({.time = time});
  return samples;
}

std::vector<double> Times(const Samples& samples) {
  std::vector<double> times;
  for (const ImuSample& sample : samples) times.push_back(sample.time);
  return times;
}

// The filter runs one sample late: it judges a sample by its two raw neighbours and puts their
// mean in place of a spike. So 40 between 1 and 3 becomes 2, and 3 between 40 and 50 becomes 45,
// not the 26 that the replaced 2 would give. The first 50 follows 3 but precedes another 50, so it
// passes as a step. The first and last samples are never released.
TEST(JitterFilter, ReplacesASpikeAndPassesAStep) {
  JitterFilter filter;
  std::vector<double> released;
  double time = 0;
  for (const double rate : {0, 1, 40, 3, 50, 50, 50}) {
    ImuSample sample{.accel = {rate, 0, 0}, .gyro = {0, rate, 0}, .time = time * time};
    ++time;
    if (!filter.Process(sample, sample)) continue;
    EXPECT_EQ(sample.time, (time - 2) * (time - 2));
    EXPECT_EQ(sample.accel.x(), sample.gyro.y());
    released.push_back(sample.gyro.y());
  }
  // Between 40 and 50, the 3 is a spike too.
  EXPECT_THAT(released, ElementsAre(1, 2, 45, 50, 50));
}

TEST(InertialStatistic, LearnsOnlySmallSteadyRatesAndOnlyFromAFullWindow) {
  InertialStatistic small(501, 50), large(501, 50), swaying(501, 50);
  for (int count = 1; count <= 600; ++count) {
    small.Update({0.01, 0, 0});
    large.Update({0, 0.04, 0});
    swaying.Update({0.01, 0, 0.02 * std::sin(count * 0.03)});
    // The first 501 updates only fill the window; update 502 is the first to move the bias.
    ASSERT_NEAR(small.GetBias().x(), count >= 502 ? 0.01 : 0, 1e-15) << count;
  }
  EXPECT_EQ(large.GetBias(), Vector3d::Zero());
  EXPECT_EQ(swaying.GetBias(), Vector3d::Zero());
  EXPECT_NEAR(large.GetMeanRate().y(), 0.04, 1e-15);
  small.ClearWindow();
  EXPECT_EQ(small.GetMeanRate(), Vector3d::Zero());
  EXPECT_NEAR(small.GetBias().x(), 0.01, 1e-15);
}

TEST(InertialStatistic, LearnsAgainAfterARateItCannotSum) {
  // The last two are finite, but their squares exceed the largest double, about 1.8e308.
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e160}) {
    SCOPED_TRACE(bad);
    InertialStatistic statistic(501, 50);
    for (int count = 0; count < 600; ++count) statistic.Update({0.01, 0, 0});
    statistic.Update({bad, 0, 0});
    EXPECT_EQ(statistic.GetMeanRate(), Vector3d::Zero());
    for (int count = 1; count <= 600; ++count) {
      // The bad rate empties the window but leaves the learned 0.01, so the bias moves to 0.02
      // only after another 502 updates.
      statistic.Update({0.02, 0.01, 0});
      ASSERT_NEAR(statistic.GetBias().x(), count >= 502 ? 0.02 : 0.01, 1e-15) << count;
    }
    EXPECT_NEAR(statistic.GetMeanRate().y(), 0.01, 1e-15);
  }
}

TEST(GravityDirections, DiscountALongPush) {
  // One block with a short tail, and one with a tail that counts.
  for (const size_t size : {5500, 7000}) {
    std::vector<Vector3d> series(size, kUp);
    std::fill_n(series.begin() + 2000, 600, Vector3d(1.5, 0, 1));
    ASSERT_TRUE(EstimateGravityDirections(series, 73));
    ASSERT_EQ(series.size(), size);
    // An unweighted mean would follow it all the way, to 1.5.
    for (const Vector3d& gravity : series) ASSERT_LT((gravity - kUp).norm(), 0.3);
    EXPECT_LT((series.back() - kUp).norm(), 1e-3);
  }
}

TEST(GravityDirections, RefuseSeriesWithoutAWindowOrADirection) {
  std::vector<Vector3d> zeros(200, Vector3d::Zero());
  std::vector<Vector3d> brief(146, 2 * kUp);
  EXPECT_FALSE(EstimateGravityDirections(zeros, 73));
  EXPECT_FALSE(EstimateGravityDirections(brief, 73));
  EXPECT_FALSE(EstimateGravityDirections(brief, 0));
  EXPECT_EQ(brief, std::vector<Vector3d>(146, 2 * kUp));
}

TEST(GravityDirections, Helpers) {
  EXPECT_DOUBLE_EQ(GravityAlignmentWeight(2 * kUp, kUp), std::exp(-5));
  EXPECT_DOUBLE_EQ(GravityAlignmentWeight({0.6, 0, 0.8}, 3 * kUp), std::exp(-5.0 / 3));
  EXPECT_EQ(GravityAlignmentWeight(-kUp, kUp), 0);

  std::vector<Vector3d> ramp;
  for (int i = 0; i < 9; ++i) ramp.push_back(i * kUp);
  // Nine vectors hold a single block of five, which is refused and must leave the ramp whole for
  // the next call. Blocks of three average to 1, 4 and 7, but the last block is dropped although
  // it is full.
  EXPECT_FALSE(DownsampleByAveraging(ramp, 5));
  EXPECT_TRUE(DownsampleByAveraging(ramp, 3));
  EXPECT_THAT(ramp, ElementsAre(kUp, 4 * kUp));
  const support::TempDir dir;
  DumpVectors(dir / "dump", ramp);
  EXPECT_EQ(support::ReadFile(dir / "dump"), "0\n0\n1\n0\n0\n4\n\n");

  std::vector<Vector3d> steps = {kUp, 2 * kUp, 3 * kUp, 4 * kUp, 5 * kUp};
  RepeatIntoMargins(steps, 2);
  EXPECT_THAT(steps, ElementsAre(3 * kUp, 3 * kUp, 3 * kUp, 3 * kUp, 3 * kUp));
  // Margins that meet leave nothing to extend.
  for (auto [size, margin] : {std::pair<size_t, size_t>{4, 2}, {5, 3}, {1, 1}, {0, 1}}) {
    std::vector<Vector3d> series(size);
    for (size_t i = 0; i < size; ++i) series[i] = (i + 1.0) * kUp;
    const auto before = series;
    RepeatIntoMargins(series, margin);
    EXPECT_EQ(series, before) << size << " " << margin;
  }

  // The knots 0, 243, 0 of every second vector; each pass divides the middle one by three.
  std::vector<Eigen::Vector3f> vectors(7, Eigen::Vector3f::Zero());
  // 243 is three to the fifth, so five passes bring the middle knot down to 1 between two knots
  // that stay at 0. The vectors beside it are interpolated to 0.5, and the value at index 3 is
  // then repeated to the end.
  vectors[2].x() = 243;
  SmoothDecimatedVectors(vectors, 0.05);
  const float expected[] = {0, 0.5, 1, 0.5, 0.5, 0.5, 0.5};
  for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(vectors[i].x(), expected[i]);
}

TEST(AccelerationMean, AWindowTurnsEachReadingByItsSteps) {
  const Eigen::Quaterniond quarter(Eigen::AngleAxisd(kPi / 2, kUp));
  std::deque<ImuSample> window(3);
  window[0].accel = {1, 0, 0};
  window[1].accel = {0, 2, 0};
  window[2].accel = {4, 0, 0};
  std::deque<Eigen::Quaterniond> steps = {quarter, quarter.conjugate()};
  Vector3d mean;
  ASSERT_TRUE(MeanVectorInMiddleFrame(window, steps, mean));
  // A step turns a reading into the frame of the next one, so the middle frame is reached by the
  // first step itself and by the inverse of the second, which is a quarter turn again. The mean is
  // (0, 7/3, 0); without the turns it would be (5/3, 2/3, 0).
  const Vector3d expected =
      (window[1].accel + quarter * window[0].accel + quarter * window[2].accel) / 3;
  EXPECT_TRUE(mean.isApprox(expected)) << mean.transpose();

  // Too few steps for the window: nothing to turn the readings by.
  steps.pop_back();
  mean.setConstant(7);
  EXPECT_FALSE(MeanVectorInMiddleFrame(window, steps, mean));
  EXPECT_EQ(mean, Vector3d::Constant(7));
  EXPECT_THROW(MeanVectorInMiddleFrame({}, steps, mean), std::length_error);
}

TEST(AccelerationMean, KeepsGravityThroughTurnsAndRemovesVibration) {
  Samples samples = kShaky.Samples(2, 1000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i].accel.x() += i % 2 == 0 ? 0.3 : -0.3;
  samples[200].accel.y() = NAN;
  Samples prepared = samples;
  GyroStabilizer(support::kBodyAxesGyroType, 6, 1).PrepareSamples(prepared);
  Vector3d mean;
  for (const size_t i : {0, 7, 501, 1000, 1990, 2000}) {
    ASSERT_TRUE(MeanAccelerationInFrame(samples, mean, 300, i));
    // A NaN on either side would fail this comparison, so the damaged reading must not reach the
    // means.
    EXPECT_LT((prepared[i].accel - mean).norm(), 1e-12) << i;
  }
  EXPECT_LT((prepared[1000].accel - kShaky.Sample(1).accel).norm(), 0.002);
  EXPECT_FALSE(MeanAccelerationInFrame(samples, mean, 300, samples.size()));
}

TEST(SampleLists, AlignmentAcceptsOnlyAWellFoundedHalfTurn) {
  const Matrix3d half_turn = Vector3d(-1, -1, 1).asDiagonal();
  const Matrix3d mounting = half_turn * Eigen::AngleAxisd(0.1, Vector3d(1, 2, 2) / 3);
  const auto second_sensor = [&](const CameraMotion& motion, double start) {
    Samples samples;
    for (int i = 0; i < 1500; ++i) {
      // With a start of 0.4001 these times never coincide with the 500 Hz times of the first
      // sensor, so the rates have to be matched between samples.
      samples.push_back(motion.Sample(start + i / 300.0));
      samples.back().gyro = mounting.transpose() * samples.back().gyro;
    }
    return samples;
  };
  const Samples first = kShaky.Samples(6, 500);
  Matrix3d rotation;
  ASSERT_TRUE(EstimateImuAlignmentRotation(first, second_sensor(kShaky, 0.4001), rotation));
  EXPECT_LT((rotation - mounting).norm(), 1e-4);

  const CameraMotion panning{.yaw = {.rate = 1}};
  // In turn: no half turn between the sensors, a hundredth of a second in common, a start too
  // late, an end too early, no samples, no motion, and turning about one axis only, which leaves
  // the rotation about that axis open.
  const std::pair<Samples, Samples> refused[] = {
      {first, first},
      {first, second_sensor(kShaky, 5.99)},
      {first, second_sensor(kShaky, 7)},
      {first, second_sensor(kShaky, -9)},
      {first, {}},
      {CameraMotion().Samples(6, 500), second_sensor({}, 0)},
      {panning.Samples(6, 500), second_sensor(panning, 0)}};
  for (const auto& [a, b] : refused) {
    rotation.setZero();
    EXPECT_FALSE(EstimateImuAlignmentRotation(a, b, rotation));
    EXPECT_EQ(rotation, half_turn);
  }
}

TEST(SampleLists, SaturationNeedsSeventeenEqualLargeReadings) {
  for (const size_t count : {16, 17}) {
    Vector3d gyro, accel;
    // Each result is the limit less the size of the stuck reading, with the reading's sign: 35 -
    // 34.5 gives 0.5, and -7.5 against 8 gives -0.5. The 1 and the 3 repeat as often but are not
    // large enough to count.
    DetectImuSaturation(Samples(count, {.accel = {1, -7.5, 0}, .gyro = {34.5, 0, 3}}), gyro, accel,
                        8, 35);
    EXPECT_EQ(gyro, Vector3d(count == 17 ? 0.5 : 0, 0, 0));
    EXPECT_EQ(accel, Vector3d(0, count == 17 ? -0.5 : 0, 0));
  }
}

TEST(SampleLists, SelectionAndTrimming) {
  Samples samples = AtTimes({0, 1, 2, 3, 4, 5, 8, 9, 10});
  samples[2].gyro.y() = 34.5;
  // The reading of 34.5, on the axis with a margin of 0.5, splits the list at sample 2, and the
  // step from 5 to 8 splits it again. Of the two runs of three samples the earlier one is kept.
  KeepLongestValidSegment(samples, {0, 0.5, 0}, 1.5);
  EXPECT_THAT(Times(samples), ElementsAre(3, 4, 5));
  KeepLongestValidSegment(samples, Vector3d::Zero(), 1.5);
  EXPECT_THAT(Times(samples), ElementsAre(3, 4, 5));
  KeepLongestValidSegment(samples, Vector3d::Zero(), 0.5);
  EXPECT_THAT(Times(samples), ElementsAre());

  GyroStabilizer::SelectIncreasingSamples(AtTimes({0, 1, 1, 0.5, 7, 8}), samples);
  EXPECT_THAT(Times(samples), ElementsAre(0, 1, 7, 8));
  // 9 lies after the last sample. 0.5 lies before the gap from 1 to 7, so nothing is cut; 7.5 lies
  // behind it, so 0 and 1 go.
  EXPECT_EQ(GyroStabilizer::TrimBeforeGap(samples, 9), -1);
  EXPECT_EQ(GyroStabilizer::TrimBeforeGap(samples, 0.5), 0);
  EXPECT_EQ(GyroStabilizer::TrimBeforeGap(samples, 7.5), 1);
  EXPECT_THAT(Times(samples), ElementsAre(7, 8));

  samples = AtTimes({0, 1, 2, 3, 4, 5});
  // Pairs are averaged, times included, and the last pair is dropped although it is complete.
  DecimateImuSamples(samples, 2);
  EXPECT_THAT(Times(samples), ElementsAre(0.5, 2.5));
}

TEST(SampleLists, LevellingOrientationOfACameraAtRest) {
  const CameraMotion rolled{.roll = {.offset = 0.5}};
  const Samples samples = rolled.Samples(0.1, 100);
  const int type = support::kBodyAxesGyroType;
  EXPECT_LT(
      GyroStabilizer::GetLevelingOrientation(samples, type).angularDistance(rolled.Orientation(0)),
      1e-12);
  EXPECT_LT(ComputeInitialOrientationRaw(support::ToRawRecords(samples), 0, true)
                .angularDistance(rolled.Orientation(0)),
            1e-3);
}

}  // namespace
}  // namespace tvq
