// Whole clips and live streams, against a motion known in closed form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "geometry/angles.h"
#include "stabilizer/gyro_stabilizer.h"
#include "support/camera_motion.h"

namespace tvq::Stabilizer {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using support::CameraMotion;
using support::kBodyAxesGyroType;
using support::ToRawRecords;
using testing::ElementsAre;
using testing::ElementsAreArray;
using Samples = std::vector<ImuSample>;

// This is a plain int and not an enumerator. A braced list that mixes it with
// kFilterLowPassAligned must therefore turn the enumerator into an int, because such a list needs
// one element type.
constexpr int kFilterDecimated = 7;
// With this type a whole clip can still be integrated by Process, but FeedSample,
// GetEstimatorRotation and the segment calls return -1 until SetFilterType brings in an estimator.
constexpr int kFilterWithoutEstimator = 3;
const CameraMotion kShaky = CameraMotion::Shaky();

// The braced return builds the stabilizer directly in the caller's variable, so nothing is copied
// or moved on the way out.
GyroStabilizer Make(int filter_type) { return {kBodyAxesGyroType, filter_type, 1}; }

// The largest tilt error of the track from `start` on, in degrees.
double WorstTilt(GyroStabilizer& stabilizer, const CameraMotion& motion = kShaky,
                 double start = 0) {
  const auto& times = stabilizer.GetTimestampQueue();
  // An empty track counts as infinitely wrong. Starting from 0 would let a run that stored nothing
  // pass each upper limit, and some tests rely on this because they do not check what Process
  // returns.
  double worst = times.empty() ? INFINITY : 0;
  for (size_t i = 0; i < times.size(); ++i) {
    const double tilt =
        support::TiltBetween(stabilizer.GetQuaternionQueue()[i], motion.Orientation(times[i]));
    // std::max(worst, NaN) keeps worst, so a NaN tilt would vanish without this line. The check
    // comes before the test against start, so a NaN among the skipped early entries fails as well.
    if (std::isnan(tilt)) return INFINITY;
    if (times[i] >= start) worst = std::max(worst, tilt);
  }
  return ToDegrees(worst);
}

// The bytes cover the gyro type, the flag, the filter type, the track and the main orientation, so
// comparing two caches compares all of these bit by bit. The sample interval is not among them.
std::vector<char> Cache(const GyroStabilizer& stabilizer) {
  std::vector<char> bytes;
  stabilizer.SerializeToBuffer(bytes);
  return bytes;
}

// The clip is taken by value, so the caller's samples stay free of bias.
Samples WithGyroBias(Samples samples, const Vector3d& bias) {
  for (ImuSample& sample : samples) sample.gyro += bias;
  return samples;
}

TEST(Process, GyroOnlyFollowsTheMotion) {
  // At 1 kHz the stamps are half a millisecond late.
  for (const auto& [rate, limit] : {std::pair(500.0, 0.01), std::pair(1000.0, 0.15)}) {
    const Samples samples = kShaky.Samples(30, rate);
    auto stabilizer = Make(kFilterGyroOnly);
    ASSERT_EQ(stabilizer.Process(samples, false, false), 0);
    // The first and the last sample get no entry. Samples includes both ends of the clip, so 30 s
    // at 500 Hz is 15001 samples and 14999 entries.
    EXPECT_EQ(stabilizer.GetQuaternionCount(), samples.size() - 2);
    // Without gravity the track can only be relative to where it began, which is the second
    // sample. Each query is therefore multiplied by the true orientation at that time before it is
    // compared.
    const Quaterniond start = kShaky.Orientation(samples[1].time);
    // The step is no multiple of the sample interval (36.55 intervals at 500 Hz), so the queries
    // fall at many places between entries. The range stays inside the track because a query at its
    // end does not return 0.
    for (double time = 0.1; time < 29.9; time += 0.0731) {
      Quaterniond q;
      ASSERT_EQ(stabilizer.GetQuaternion(time, q), 0);
      ASSERT_LT(ToDegrees((q * start).angularDistance(kShaky.Orientation(time))), limit) << time;
    }
  }
}

TEST(Process, AlignedTracksAreLevelWhateverTheLength) {
  for (const int type : {int{kFilterLowPassAligned}, kFilterDecimated}) {
    // Around ten seconds, the first full window appears.
    for (const double seconds : {0.004, 3.0, 9.998, 10.0, 10.002, 10.004, 30.0}) {
      // At 500 Hz the 0.004 s clip has three samples, which leaves one entry between the two ends.
      // The clips from 9.998 s to 10.004 s differ by one sample each.
      auto stabilizer = Make(type);
      ASSERT_EQ(stabilizer.Process(kShaky.Samples(seconds, 500), false, false), 0);
      EXPECT_LT(WorstTilt(stabilizer), 0.01) << type << " " << seconds;
    }
  }
}

TEST(Process, AlignmentRemovesDriftAlsoFromADecimatedTrack) {
  // The bias adds up to 0.001 * 240 = 0.24 rad over the clip, far more than the limit below
  // allows, so only a working alignment can pass.
  const Samples samples = WithGyroBias(kShaky.Samples(240, 100), {0.001, 0, 0});
  for (const int type : {int{kFilterLowPassAligned}, kFilterDecimated}) {
    for (const int skipped : {0, 9}) {
      auto stabilizer = Make(type);
      // A decimation of 9 keeps one entry in ten, which turns 100 Hz into 10 Hz. It is set before
      // Process because it acts while entries are being stored.
      stabilizer.SetDecimation(skipped);
      ASSERT_EQ(stabilizer.Process(samples, false, false), 0);
      // The gyroscope alone drifts by 13 degrees.
      EXPECT_LT(WorstTilt(stabilizer), 1.5) << type << " " << skipped;
    }
  }
}

TEST(Process, LearnsTheBiasOfAStillCameraBeforeIntegrating) {
  auto stabilizer = Make(kFilterGyroOnly);
  // A default CameraMotion stands still, so its gyroscope readings are pure bias. Left in, this
  // bias of about 0.022 rad/s would turn the track by some 6 degrees in 5 s.
  stabilizer.Process(WithGyroBias(CameraMotion().Samples(5, 500), {0.01, -0.02, 0}), false, false);
  EXPECT_LT(WorstTilt(stabilizer, {}), 0.01);
}

TEST(Process, ADeadAccelerometerLeavesTheTrackUpright) {
  const CameraMotion panning{.yaw = {.rate = 1}};
  Samples samples = panning.Samples(15, 100);
  // A zero vector has no direction, so there is nothing to align with. Panning does not change the
  // tilt, hence the right answer is a track that stays upright throughout.
  for (ImuSample& sample : samples) sample.accel.setZero();
  for (const int type : {int{kFilterLowPassAligned}, kFilterDecimated}) {
    auto stabilizer = Make(type);
    stabilizer.Process(samples, false, false);
    EXPECT_LT(WorstTilt(stabilizer, panning), 1e-6);
  }
}

TEST(Process, ASecondRunEqualsAFreshOneAndAxesAreRemappedOnce) {
  const Samples body = kShaky.Samples(12, 200);
  Samples sensor = body;
  for (ImuSample& sample : sensor) {
    // Body readings (1, 2, 3) become (-3, -1, -2) for the accelerometer and (3, 1, 2) for the
    // gyroscope, the axes that gyro type 0 expects. The explicit Vector3d reads all three values
    // before the assignment overwrites them.
    sample.accel = -Vector3d(sample.accel.z(), sample.accel.x(), sample.accel.y());
    sample.gyro = Vector3d(sample.gyro.z(), sample.gyro.x(), sample.gyro.y());
  }
  GyroStabilizer fresh(0, kFilterLowPassAligned, 1);
  GyroStabilizer used(0, kFilterLowPassAligned, 1);
  // The last argument says that the readings are already in body axes, so this run must not remap
  // them, while the sensor clip below must be remapped exactly once.
  fresh.Process(body, false, true);
  // This run on another clip leaves a track and filter state behind. Anything that survived into
  // the next run would show up in the bytes.
  used.Process(kShaky.Samples(1, 200), false, false);
  used.Process(sensor, false, false);
  // Exact equality is a fair demand, since swapping axes and changing signs cause no rounding.
  EXPECT_TRUE(Cache(used) == Cache(fresh));
}

TEST(Process, RawRecordsTakeTheSameRoads) {
  const auto records = ToRawRecords(kShaky.Samples(12, 500));
  for (const int type : {kFilterLowPassAligned, kFilterForwardBackward, kFilterExtended}) {
    auto stabilizer = Make(type);
    // The second argument asks for the backward pass, which is requested for the forward-backward
    // filter alone.
    ASSERT_EQ(stabilizer.ProcessRaw(records, type == kFilterForwardBackward, false), 0);
    EXPECT_EQ(stabilizer.GetQuaternionCount(), records.size() - 2);
    EXPECT_LT(WorstTilt(stabilizer, kShaky, 0.01), 0.5) << type;
  }
}

TEST(Process, RawClipWithoutDurationFeedsAndKeepsTheStoredInterval) {
  const Samples good = kShaky.Samples(0.1, 500);
  // Five copies of one sample share one time stamp, so the clip has a duration of zero and no
  // interval can be worked out from it.
  const auto timeless = ToRawRecords(Samples(5, good[0]));
  const auto two_good = ToRawRecords({good[0], good[1]});

  // The feeding road needs no interval.
  auto fed = Make(kFilterForwardBackward);
  EXPECT_EQ(fed.ProcessRaw(timeless, false, false), 0);
  EXPECT_EQ(fed.ProcessRaw(two_good, false, false), 0);
  EXPECT_EQ(fed.Process({good[0], good[1]}, false, false), 0);

  // The integration road refuses the clip and keeps the interval it had.
  auto aligned = Make(kFilterLowPassAligned);
  ASSERT_EQ(aligned.Process(good, false, false), 0);
  const std::vector<char> before = Cache(aligned);
  EXPECT_EQ(aligned.ProcessRaw(timeless, false, false), -1);
  EXPECT_TRUE(Cache(aligned) == before);
  // The cache does not contain the interval, so equal bytes prove nothing about it. This short
  // clip is the probe: it must still be processed after the refusal.
  EXPECT_EQ(aligned.Process({good[0], good[1]}, false, false), 0);

  // So do the gravity roads, which refuse it too.
  const Samples still(5, good[0]);
  // One road reports refusal by a code and the other by an empty list. The functions reduce both
  // to a bool, so one loop can check them.
  const struct {
    const char* road;
    std::function<bool(GyroStabilizer&)> refuses;
  } roads[] = {
      {"low-pass gravity",
       [&](GyroStabilizer& s) { return s.ProcessWithGravityIir(still, false) != 0; }},
      {"gravity directions",
       [&](GyroStabilizer& s) { return s.GetGravityDirections(still, false, false).empty(); }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    auto stabilizer = Make(kFilterLowPassAligned);
    EXPECT_TRUE(road.refuses(stabilizer));
    EXPECT_EQ(stabilizer.Process({good[0], good[1]}, false, false), 0);
  }
}

TEST(Process, IirRoadAndGravityDirections) {
  auto stabilizer = Make(kFilterGyroOnly);
  ASSERT_EQ(stabilizer.ProcessWithGravityIir(kShaky.Samples(5, 500), false), 0);
  EXPECT_LT(WorstTilt(stabilizer), 0.01);
  for (const double seconds : {2, 15}) {
    const Samples samples = kShaky.Samples(seconds, 500);
    const auto directions = stabilizer.GetGravityDirections(samples, false, false);
    ASSERT_EQ(directions.size(), samples.size() - 2);
    // The directions are given in the axes of the second sample. Gravity does not move, so along
    // the whole clip they must equal what the accelerometer read there.
    for (const Vector3d& direction : directions)
      ASSERT_LT((direction - samples[1].accel).norm(), 1e-4);
    // Asking for directions leaves no track behind, not even the one stored by the run above.
    EXPECT_EQ(stabilizer.GetQuaternionCount(), 0);
  }
}

TEST(Process, BackwardPassMendsABadStartAndSkipsDamagedSamples) {
  Samples samples = kShaky.Samples(10, 500);
  // The first 40 ms of accelerometer readings are tilted by 0.3 rad, about 17 degrees, so the
  // filter starts from a wrong idea of down.
  for (int i = 0; i < 20; ++i)
    samples[i].accel = Eigen::AngleAxisd(0.3, Vector3d::UnitX()) * samples[i].accel;
  samples[3000].accel.x() = NAN;
  auto forward = Make(kFilterForwardBackward);
  auto both = Make(kFilterForwardBackward);
  ASSERT_EQ(forward.Process(samples, false, false), 0);
  ASSERT_EQ(both.Process(samples, true, false), 0);
  // The backward pass does not reach the very first entry.
  EXPECT_GT(WorstTilt(forward, kShaky, 0.003), 10);
  EXPECT_LT(WorstTilt(both, kShaky, 0.003), 1);
}

// A reading that is not a number is passed over; the gyroscope bridges it, and gravity is found
// without it. The entry after such a gap is stamped in the middle of a double step, and so tilts by
// a tenth of a degree more than the others.
TEST(Process, IntegrationRoadsPassOverDamagedSamples) {
  Samples samples = kShaky.Samples(4, 500);
  // The damage hits a different field each time, at 1.0, 1.8 and 2.6 s, far enough apart for the
  // track to settle in between.
  samples[500].accel.y() = NAN;
  samples[900].gyro.x() = INFINITY;
  samples[1300].time = NAN;
  for (const int type : {int{kFilterLowPassAligned}, kFilterDecimated}) {
    auto stabilizer = Make(type);
    ASSERT_EQ(stabilizer.Process(samples, false, false), 0);
    EXPECT_LT(WorstTilt(stabilizer), 0.2) << type;
  }
  auto iir = Make(kFilterGyroOnly);
  ASSERT_EQ(iir.ProcessWithGravityIir(samples, false), 0);
  EXPECT_LT(WorstTilt(iir), 0.2);

  auto gyro_only = Make(kFilterGyroOnly);
  ASSERT_EQ(gyro_only.Process(samples, false, false), 0);
  const Quaterniond start = kShaky.Orientation(samples[1].time);
  for (double time = 0.1; time < 3.9; time += 0.0731) {
    Quaterniond q;
    ASSERT_EQ(gyro_only.GetQuaternion(time, q), 0);
    // The limit is the one an undamaged clip has to meet at 500 Hz.
    ASSERT_LT(ToDegrees((q * start).angularDistance(kShaky.Orientation(time))), 0.01) << time;
  }
}

TEST(Process, Failures) {
  const Samples good = kShaky.Samples(0.1, 500);
  const Samples timeless(5, good[0]);
  Samples implausible = good;
  // FeedSample already refuses 35.01 on one axis, so no sample of this clip gets through and the
  // run ends with -1.
  for (ImuSample& sample : implausible) sample.gyro.setConstant(36);

  auto aligned = Make(kFilterLowPassAligned);
  EXPECT_EQ(aligned.Process({}, false, false), -1);
  EXPECT_EQ(aligned.ProcessRaw(ToRawRecords({good[0], good[1]}), false, false), -1);
  EXPECT_EQ(aligned.Process(timeless, false, false), -2);
  EXPECT_EQ(aligned.ProcessRaw(ToRawRecords(timeless), false, false), -1);
  EXPECT_EQ(aligned.ProcessWithGravityIir(timeless, false), -1);
  EXPECT_TRUE(aligned.GetGravityDirections(timeless, false, false).empty());
  EXPECT_EQ(Make(kFilterForwardBackward).Process(implausible, true, false), -1);

  auto bare = Make(kFilterWithoutEstimator);
  Eigen::Matrix3d rotation;
  EXPECT_EQ(bare.FeedSample(good[0]), -1);
  EXPECT_EQ(bare.GetEstimatorRotation(0, rotation), -1);
  EXPECT_EQ(bare.ProcessRaw(ToRawRecords(good), false, false), -1);
  EXPECT_EQ(bare.ProcessSegments(good, {0}, false), -1);
  // This call must come before the one-sample clip, after which the same samples are refused.
  EXPECT_EQ(bare.Process(good, false, false), 0);
  // One sample switches to the road that needs an estimator, for good.
  EXPECT_EQ(bare.Process({good[0]}, false, false), -1);
  EXPECT_EQ(bare.Process(good, false, false), -1);
}

TEST(ProcessSegments, GivesOneOrientationForEachFrameThatHasATime) {
  const CameraMotion rolling{.roll = {.offset = 0.2, .rate = 1}};
  Samples samples;
  const auto add_frame = [&](double number, double start, int count) {
    // A sample with time -1 opens a frame and carries the frame's number in accel.x. The samples
    // up to the next such marker belong to that frame.
    samples.push_back({.accel = {number, 0, 0}, .time = -1});
    for (int i = 0; i < count; ++i) samples.push_back(rolling.Sample(start + i * 0.004));
  };
  add_frame(1, 0, 50);
  // Numbers count from 1 into frame_times, which has four entries. Frames 7 and 0 have no time
  // there and must leave no trace in the result.
  add_frame(7, 0.5, 50);
  add_frame(0, 0.5, 50);
  add_frame(2, 1, 50);
  add_frame(3, 2, 50);
  add_frame(4, 3, 2);
  // Samples are 4 ms apart, and the two ends of a frame give no estimate. Frame 1 has estimates on
  // both sides of 0.101; frame 2 begins with 1.004; frame 3 ends with 2.192. Frame 4 has only two
  // samples, so it repeats the orientation before it.
  const std::vector<double> frame_times = {0.101, 0.9, 2.9, 3};
  // Interpolated; before the first estimate; after the last; without any.
  const double expected[] = {0.101, 1.004, 2.192, 2.192};

  auto plain = Make(kFilterForwardBackward);
  auto aligned = Make(kFilterForwardBackward);
  ASSERT_EQ(plain.ProcessSegments(samples, frame_times, false), 0);
  ASSERT_EQ(aligned.ProcessSegmentsRaw(ToRawRecords(samples), frame_times, true, {0, 1, 0}), 0);
  ASSERT_THAT(plain.GetTimestampQueue(), ElementsAre(1, 2, 3, 4));
  ASSERT_THAT(aligned.GetTimestampQueue(), ElementsAre(1, 2, 3, 4));
  for (int i = 0; i < 4; ++i) {
    EXPECT_LT(plain.GetQuaternionQueue()[i].angularDistance(rolling.Orientation(expected[i])),
              1e-6);
    EXPECT_TRUE((aligned.GetQuaternionQueue()[i] * Vector3d(-1, 0, 0)).isApprox(Vector3d(0, 1, 0)));
  }
}

TEST(Feed, ResultsTellOfRejectionDelayAndWarmUp) {
  auto stabilizer = Make(kFilterForwardBackward);
  EXPECT_EQ(stabilizer.FeedSample({.gyro = {35.01, 35, 35}}), -1);
  EXPECT_EQ(stabilizer.FeedSample({.accel = {0, 0, 35}}), -1);
  EXPECT_EQ(stabilizer.FeedSampleBackward({}), -1);
  EXPECT_EQ(stabilizer.SetFirFilter(500, 20, 0), -1);
  EXPECT_EQ(stabilizer.SetFirFilter(500, 0, 5), -1);
  ASSERT_EQ(stabilizer.SetFirFilter(500, 20, 5), 0);
  std::vector<int> results;
  for (const ImuSample& sample : kShaky.Samples(0.01, 500))
    results.push_back(stabilizer.FeedSample(sample));
  // The first two calls return 1 while the filter holds samples back, the next two return -1 while
  // the estimator warms up, and the last two deliver estimates.
  EXPECT_THAT(results, ElementsAre(1, 1, -1, -1, 0, 0));
}

TEST(Feed, StampsCarryTheEstimatorsOffsetAndItCanLookAhead) {
  const CameraMotion panning{.yaw = {.rate = 1}};
  auto stabilizer = Make(kFilterWithoutEstimator);
  // The stabilizer starts without an estimator, so feeding can only work if changing the type
  // creates one.
  stabilizer.SetFilterType(kFilterExtended);
  for (const ImuSample& sample : panning.Samples(1, 100)) stabilizer.FeedSample(sample);
  EXPECT_EQ(stabilizer.GetQuaternionCount(), 50);
  EXPECT_DOUBLE_EQ(stabilizer.GetLastSampleTime(), 0.9905);
  Eigen::Matrix3d ahead;
  ASSERT_EQ(stabilizer.GetEstimatorRotation(0.5, ahead), 0);
  // Looking 0.5 s ahead arrives at 1.48 s, so the prediction starts from 0.98 s and not from the
  // last sample at 1 s.
  EXPECT_LT(Quaterniond(ahead).angularDistance(panning.Orientation(1.48)), 1e-9);
}

TEST(Feed, CentredFeedPassesEverySampleOnceInOrder) {
  // The short streams never fill the window.
  for (const int count : {4, 5, 6, 40}) {
    const Samples samples = kShaky.Samples((count - 1) / 500.0, 500);
    auto stabilizer = Make(kFilterForwardBackward);
    stabilizer.SetGravityWindow(3);
    for (const ImuSample& sample : samples) stabilizer.FeedSampleCentred(sample, false);
    // The samples still waiting in the window are passed on here. Without this call the end of the
    // stream would be missing from the track.
    stabilizer.FlushCentred();
    std::vector<double> inner_times;
    for (int i = 1; i + 1 < count; ++i) inner_times.push_back(samples[i].time);
    EXPECT_THAT(stabilizer.GetTimestampQueue(), ElementsAreArray(inner_times));
    EXPECT_LT(WorstTilt(stabilizer), 0.05);
  }
}

TEST(Feed, QueriesMayRunBesideIt) {
  auto stabilizer = Make(kFilterForwardBackward);
  // The thread is declared after the stabilizer and is joined by its destructor, so the stabilizer
  // outlives it even when an assertion leaves the test early.
  std::jthread feeder([&] {
    for (const ImuSample& sample : kShaky.Samples(4, 500)) stabilizer.FeedSample(sample);
  });
  for (int i = 0; i < 2000; ++i) {
    Quaterniond q;
    // The result is ignored because the track may still be empty or end before the time asked for.
    // Even then the query has to write a unit quaternion.
    stabilizer.GetQuaternion(i * 0.002, q);
    ASSERT_NEAR(q.norm(), 1, 1e-9);
  }
}

}  // namespace
}  // namespace tvq::Stabilizer
