/*
 * Checks two ways of finding movement in a stream of samples: a periodic bounce, looked for in the
 * spectrum of recent samples, and longer busy stretches, looked for in a whole recording.
 * Synthetic sines of known frequency and size are fed first and the detectors are asked
 * afterwards, since they answer -1 while they have too little to go on. Repeated checks matter as
 * well, because a bounce is reported only after several of them and is then remembered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geometry/angles.h"
#include "stabilizer/gyro_stabilizer.h"
#include "stabilizer/motion/busy_runs.h"
#include "support/camera_motion.h"

namespace tvq::Stabilizer {
namespace {

using support::CameraMotion;
using testing::ElementsAre;

TEST(PeriodicMotion, FindsTheBounceOfAShakenCameraAtBothSampleRates) {
  const double bounce = 12 / 4.096;  // On a spectral line.
  // 2048 samples at 500 Hz and 4096 at 1 kHz both last 4.096 seconds, so the bounce, near 2.93 Hz,
  // makes twelve whole cycles in that time at either rate.
  for (const double rate : {500, 1000}) {
    auto samples = CameraMotion::Shaky().Samples(5, rate);
    for (ImuSample& sample : samples)
      sample.accel *= 1 + 0.3 * std::sin(2 * kPi * bounce * sample.time);
    GyroStabilizer stabilizer(support::kBodyAxesGyroType, kFilterLowPassAligned, 1);
    stabilizer.ResetMotionStatistics();
    stabilizer.Process(samples, false, false);
    stabilizer.ResetMotionStatistics();
    double activity = 0, frequency = 0, amplitude = 0;
    EXPECT_EQ(stabilizer.DetectPeriodicMotion(activity, frequency, amplitude), -1);

    for (const ImuSample& sample : samples) stabilizer.FeedSampleWithMotion(sample, false);
    std::vector<int> results(5);
    for (int& result : results)
      result = stabilizer.DetectPeriodicMotion(activity, frequency, amplitude);
    // Only the fifth check in a row reports the bounce. Its amplitude comes out as half of the 0.3
    // put in.
    EXPECT_THAT(results, ElementsAre(0, 0, 0, 0, 1));
    EXPECT_DOUBLE_EQ(frequency, bounce);
    EXPECT_NEAR(amplitude, 0.15, 1e-3);
  }
}

TEST(PeriodicMotion, NeedsTheBandAndActivityAndThenStaysLatched) {
  const struct {
    double activity, line, amplitude;
    int result;
  } phases[] = {{1, 8, 1, 0},    {1, 19, 1, 0}, {1, 9, 0.09, 0}, {0.2, 9, 1, 0},
                {1, 9, 0.11, 1}, {1, 8, 1, 1},  {0.2, 9, 1, 0}};
  PeriodicMotionDetector detector;
  for (const auto& phase : phases) {
    detector.Restart();
    for (int i = 0; i < 2048; ++i) {
      detector.Add(phase.activity, phase.amplitude * std::sin(2 * kPi * phase.line * i / 2048) - 1);
    }
    double activity = 0, frequency = 0, amplitude = 0;
    for (int check = 0; check < 4; ++check) detector.Detect(activity, frequency, amplitude);
    EXPECT_EQ(detector.Detect(activity, frequency, amplitude), phase.result) << &phase - phases;
  }
}

// A stream that moves from the windows of 1 kHz to those of 500 Hz is measured over the shorter
// windows from then on.
TEST(PeriodicMotion, ShorterWindowsTakeOverMidStream) {
  PeriodicMotionDetector detector;
  const auto feed = [&detector](int count) {
    for (int i = 0; i < count; ++i)
      detector.Add(i % 2, 0.3 * std::sin(2 * kPi * 9 * i / 2048.0) - 1);
  };
  detector.SetSampleInterval(0.001);
  // This is 18 whole cycles, so the second feed, which starts again at i = 0, carries the sine on
  // without a jump.
  feed(4096);
  detector.SetSampleInterval(0.002);
  feed(2048);
  double frequency = 0, amplitude = 0;
  ASSERT_TRUE(detector.DominantFrequency(frequency, amplitude));
  EXPECT_NEAR(frequency, 9 / (2048 * 0.002), 1e-9);
  EXPECT_NEAR(amplitude, 0.15, 1e-3);
  double activity = 0;
  EXPECT_NE(detector.Detect(activity, frequency, amplitude), -1);
  EXPECT_DOUBLE_EQ(activity, 0.5);  // 1500 samples, every other one active
}

TEST(BusyIntervals, CoverTheStretchesOfChangingVerticalAcceleration) {
  auto samples = CameraMotion().Samples(120, 500);
  GyroStabilizer stabilizer(support::kBodyAxesGyroType, kFilterGyroOnly, 1);
  std::vector<std::pair<double, double>> intervals;
  EXPECT_EQ(stabilizer.DetectIntervals({samples.begin(), samples.begin() + 4999}, intervals), -1);
  EXPECT_EQ(stabilizer.DetectIntervals(samples, intervals), -2);

  // The second ride lasts to the end, and so is left out.
  for (ImuSample& sample : samples) {
    // Both rides begin at a multiple of the six-second period, where the sine is zero, so the
    // acceleration does not jump.
    const bool riding = (sample.time > 30 && sample.time < 54) || sample.time > 102;
    if (riding) sample.accel *= 1 + std::sin(2 * kPi * sample.time / 6);
  }
  stabilizer.Process(samples, false, false);
  ASSERT_EQ(stabilizer.DetectIntervals(samples, intervals), 0);
  ASSERT_EQ(intervals.size(), 1);
  // The mean and the flatness each look two seconds to either side.
  EXPECT_NEAR(intervals[0].first, 30, 4);
  EXPECT_NEAR(intervals[0].second, 54, 4);
}

TEST(BusyIntervals, ASeriesShorterThanARunHasNone) {
  // Alternate stretches of rest and of bouncing, which a long enough series would find.
  std::vector<double> upward(2100, 1);
  for (size_t i = 0; i < upward.size(); ++i) {
    if (i / 500 % 2 == 1) upward[i] += std::sin(0.05 * i);
  }
  for (const size_t size : {size_t{0}, size_t{1}, size_t{1999}, size_t{2100}}) {
    EXPECT_THAT(FindBusyRuns({upward.begin(), upward.begin() + size}), testing::IsEmpty()) << size;
  }
}

}  // namespace
}  // namespace tvq::Stabilizer
