#include "viewpath/analysis/accel_resampling.h"
#include "viewpath/analysis/bullet_viewport_alys.h"
#include "viewpath/analysis/camera_swing_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "filter_fixture.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using namespace tvq::testing;

constexpr double kGravity = 9.81;
constexpr double kCord = 0.7;
constexpr double kTurnRate = 2 * kPi;  // One turn a second.
constexpr double kSwingStart = 6, kSwingEnd = 24, kClip = 30;
constexpr double kImuRate = 100;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A camera on a cord, still, then swung round at one turn a second, then still again, in the
// horizontal plane about z or in the vertical one about y. Its x axis points along the cord. The
// accelerometer reads gravity less the camera's acceleration, in g, as the test support's does.
std::vector<ImuSample> SwungOnACord(bool vertical) {
  const Vector3d about = vertical ? Vector3d::UnitY() : Vector3d::UnitZ();
  std::vector<ImuSample> samples;
  for (int i = 0; i <= kClip * kImuRate; ++i) {
    const double t = i / kImuRate;
    const bool swinging = t > kSwingStart && t < kSwingEnd;
    const double angle = kTurnRate * (std::clamp(t, kSwingStart, kSwingEnd) - kSwingStart);
    const Quaterniond body_to_world(Eigen::AngleAxisd(angle, about));
    const Vector3d outward = body_to_world * Vector3d::UnitX();
    const Vector3d acceleration =
        swinging ? Vector3d(-kTurnRate * kTurnRate * kCord * outward) : Vector3d::Zero();
    const Quaterniond world_to_body = body_to_world.conjugate();
    samples.push_back({.accel = world_to_body * (-Vector3d::UnitZ() - acceleration / kGravity),
                       .gyro = swinging ? Vector3d(kTurnRate * about) : Vector3d::Zero(),
                       .time = t});
  }
  return samples;
}

TEST(BulletTime, FindsTheSwingPlaneAxisAndSegment) {
  for (const bool vertical : {false, true}) {
    SCOPED_TRACE(vertical);
    BulletViewportAlys analysis(support::kBodyAxesGyroType, 1);
    EXPECT_EQ(analysis.Calculate(SwungOnACord(vertical), 0), 0);
    const Vector3d expected = vertical ? Vector3d::UnitY() : Vector3d::UnitZ();
    EXPECT_LT(ToDegrees(std::acos(std::clamp(analysis.axis.normalized().dot(expected), -1.0, 1.0))),
              3);
    EXPECT_EQ(analysis.vertical, vertical);
    const auto [start, end] = analysis.GetSegmentTimes();
    EXPECT_NEAR(start, kSwingStart, 1.5);
    EXPECT_NEAR(end, kSwingEnd, 1.5);
    EXPECT_EQ(analysis.camera_axis, Vector3d::UnitX());
    EXPECT_TRUE(analysis.GetSmoothedAcceleration().size() == 0);

    // The virtual camera looks along the cord, level for the horizontal swing.
    for (double t = 8; t < 22; t += 1.37) {
      const Quaterniond view = analysis.BulletRotation(t);
      const Vector3d look = view * -Vector3d::UnitX();
      const Vector3d cord = analysis.GetOrientation(t).conjugate() * Vector3d::UnitX();
      EXPECT_GT(look.normalized().dot(cord), std::cos(ToRadians(10))) << t;
    }
  }
}

TEST(BulletTime, RefusesShortAndStalledRecordings) {
  BulletViewportAlys analysis(support::kBodyAxesGyroType, 1);
  std::vector<ImuSample> samples = SwungOnACord(false);
  EXPECT_EQ(analysis.Calculate({samples.begin(), samples.begin() + 10}, 0), -1);
  EXPECT_EQ(analysis.stabilizer->GetQuaternionCount(), 0);
  EXPECT_EQ(analysis.Calculate({samples.begin(), samples.begin() + 400}, 0), -1);
  EXPECT_EQ(analysis.stabilizer->GetQuaternionCount(), 0);
  EXPECT_TRUE(analysis.grid_times.empty());
  std::vector<ImuSample> stalled(samples.begin(), samples.begin() + 600);
  for (int i = 0; i < 150; ++i) stalled[2 * i + 1].time = stalled[2 * i].time;
  EXPECT_EQ(analysis.Calculate(stalled, 0), -1);
  EXPECT_TRUE(analysis.grid_times.empty());
  EXPECT_EQ(analysis.stabilizer->GetQuaternionCount(), 0);

  // Before an analysis the queries answer without a track.
  EXPECT_TRUE(analysis.BulletRotation(3).isApprox(Quaterniond::Identity()));
  EXPECT_EQ(analysis.UpVectorAt(3), Vector3d::UnitZ());
  EXPECT_EQ(analysis.GetSegmentTimes(), std::make_pair(0.0, 0.0));
  EXPECT_EQ(analysis.CheckCrossingPeriod(2, 0.5), -2);
}

// Each clip is analysed on its own track: neither a refused analysis nor the one of another clip
// before it changes what an analysis finds. A track that its owner fed is used as it stands.
TEST(BulletTime, EachClipIsAnalysedOnItsOwnTrack) {
  const auto same = [](const BulletViewportAlys& a, const BulletViewportAlys& b) {
    EXPECT_EQ(a.axis, b.axis);
    EXPECT_EQ(a.vertical, b.vertical);
    EXPECT_EQ(a.GetSegmentTimes(), b.GetSegmentTimes());
    EXPECT_EQ(a.track_directions, b.track_directions);
  };
  const std::vector<ImuSample> level = SwungOnACord(false), upright = SwungOnACord(true);
  BulletViewportAlys fresh_level(support::kBodyAxesGyroType, 1);
  BulletViewportAlys fresh_upright(support::kBodyAxesGyroType, 1);
  ASSERT_EQ(fresh_level.Calculate(level, 0), 0);
  ASSERT_EQ(fresh_upright.Calculate(upright, 0), 0);

  BulletViewportAlys analysis(support::kBodyAxesGyroType, 1);
  EXPECT_EQ(analysis.Calculate({level.begin(), level.begin() + 400}, 0), -1);
  EXPECT_EQ(analysis.Calculate(level, 0), 0);
  same(analysis, fresh_level);
  EXPECT_EQ(analysis.Calculate(upright, 0), 0);
  same(analysis, fresh_upright);
  EXPECT_EQ(analysis.Calculate(level, 0), 0);
  same(analysis, fresh_level);

  BulletViewportAlys owned(support::kBodyAxesGyroType, 1);
  const std::shared_ptr<Stabilizer::GyroStabilizer> track = owned.stabilizer;
  track->Process(upright, false, false);
  EXPECT_EQ(owned.Calculate(upright, 0), 0);
  EXPECT_EQ(owned.stabilizer, track);
  same(owned, fresh_upright);
}

// Resampling needs a spline through the samples: two of them at least, at times that rise.
TEST(BulletTime, ResamplingWithoutASplineChangesNothing) {
  const auto at = [](std::vector<double> times) {
    std::vector<ImuSample> samples;
    for (const double t : times) samples.push_back({.accel = Vector3d(t, 1, 2), .time = t});
    return samples;
  };
  const struct {
    const char* what;
    std::vector<ImuSample> samples;
    bool resampled;
  } cases[] = {
      {"no sample", {}, false},
      {"one sample", at({0}), false},
      {"two at one time", at({0, 0}), false},
      {"times that fall", at({0, 0.1, 0.05, 0.2}), false},
      {"a time that is not a number", at({0, kNaN, 0.2}), false},
      {"two samples", at({0, 0.05}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> grid = {7};
    Eigen::Matrix3Xd accel = Eigen::Matrix3Xd::Constant(3, 1, 7);
    EXPECT_EQ(ResampleAcceleration(c.samples, 50, grid, accel), c.resampled);
    if (c.resampled) {
      ASSERT_EQ(grid, (std::vector<double>{0.0, 0.02, 0.04}));
      ASSERT_EQ(accel.cols(), 3);
      EXPECT_TRUE(accel.allFinite());
      EXPECT_NEAR(accel(0, 1), 0.02, 0.005);
    } else {
      EXPECT_EQ(grid, std::vector<double>{7});
      EXPECT_EQ(accel, Eigen::Matrix3Xd::Constant(3, 1, 7));
    }
  }
}

// A damaged time stretches the grid over a span that the samples do not fill, and a rate that is
// not positive gives a grid without end: both refuse before anything is written.
TEST(BulletTime, TimesAndRatesThatGiveNoGridAreRefused) {
  const auto damaged = [](size_t index, double time) {
    std::vector<ImuSample> samples = SwungOnACord(false);
    samples[index].time = time;
    return samples;
  };
  const std::vector<ImuSample> sound = SwungOnACord(false);
  const struct {
    const char* damage;
    std::vector<ImuSample> samples;
    double rate;
  } cases[] = {
      {"a time of 1e9 s", damaged(1000, 1e9), 50},
      {"a negative rate", sound, -50},
      {"a rate of zero", sound, 0},
      {"a rate that is not a number", sound, kNaN},
      {"an infinite rate", sound, kInfinity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    BulletViewportAlys analysis(support::kBodyAxesGyroType, 1);
    analysis.sample_rate = c.rate;
    EXPECT_EQ(analysis.Calculate(c.samples, 0), -1);
    EXPECT_TRUE(analysis.grid_times.empty() && analysis.track_times.empty());
    EXPECT_EQ(analysis.accel.cols(), 0);

    CameraSwingMotion swings(c.samples, support::kBodyAxesGyroType);
    swings.sampleRate_ = c.rate;
    swings.SetSwingAxis(Vector3d::UnitY());
    EXPECT_FALSE(swings.DetectSwingAxis(c.samples, false));
    EXPECT_EQ(swings.swingAxis_, Vector3d::UnitY());
    EXPECT_TRUE(swings.gridTimes_.empty());
  }
  // A gap of a few seconds is still a recording that the grid follows.
  std::vector<ImuSample> gap = sound;
  for (size_t i = 1500; i < gap.size(); ++i) gap[i].time += 5;
  BulletViewportAlys analysis(support::kBodyAxesGyroType, 1);
  analysis.Calculate(gap, 0);
  EXPECT_NEAR(static_cast<double>(analysis.grid_times.size()), (kClip + 5) * 50, 1);
}

// A stabiliser whose track jumps ahead by a damaged time, with samples after it, would be followed
// in steps of a few milliseconds across the whole jump.
TEST(BulletTime, TrackWithAGapIsNotSteppedAcross) {
  const std::vector<ImuSample> sound = SwungOnACord(false);
  std::vector<ImuSample> jumped = sound;
  for (int i = 0; i < 5; ++i) {
    jumped.push_back(sound.back());
    jumped.back().time = 1e9 + i / kImuRate;
  }
  const auto stabilizer =
      std::make_shared<Stabilizer::GyroStabilizer>(support::kBodyAxesGyroType, 6, 1);
  ASSERT_EQ(stabilizer->Process(jumped, true, false), 0);
  ASSERT_GT(stabilizer->GetEndTime(), 1e9);

  CameraSwingMotion swings(stabilizer);
  swings.SetSwingAxis(Vector3d::UnitX());
  EXPECT_FALSE(swings.CalculateSwingMotion());
  EXPECT_TRUE(swings.gridTimes_.empty() && swings.swingAngles_.empty());
  EXPECT_FALSE(swings.HasSwings());

  BulletViewportAlys analysis(support::kBodyAxesGyroType, 1);
  analysis.stabilizer = stabilizer;
  EXPECT_EQ(analysis.Calculate(sound, 0), -1);
  EXPECT_TRUE(analysis.grid_times.empty() && analysis.track_times.empty());
}

// A sample with a reading or a time that is not finite is passed over, as the stabiliser passes
// over it, rather than spread by the spline over its whole axis or the grid; a reading that
// overflows the magnitudes ends nothing.
TEST(BulletTime, ReadingsThatAreNotFiniteArePassedOver) {
  const std::vector<ImuSample> sound = SwungOnACord(false);
  std::vector<ImuSample> without = sound;
  without.erase(without.begin() + 1200);
  std::vector<char> expected;
  BulletViewportAlys reference(support::kBodyAxesGyroType, 1);
  ASSERT_EQ(reference.Calculate(without, 0), 0);
  reference.Serialize(expected);
  CameraSwingMotion reference_swings(without, support::kBodyAxesGyroType);
  ASSERT_TRUE(reference_swings.DetectSwingAxis(without, false));

  // The acceleration's axes and then the time.
  const struct {
    int field;
    double value;
  } cases[] = {{0, kNaN}, {2, kInfinity}, {3, kNaN}, {3, kInfinity}, {3, -kInfinity}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " in field " << c.field);
    std::vector<ImuSample> samples = sound;
    (c.field < 3 ? samples[1200].accel[c.field] : samples[1200].time) = c.value;
    // On the reference's orientations, which a stabiliser of its own would estimate a little
    // differently round the damaged sample.
    BulletViewportAlys analysis(support::kBodyAxesGyroType, 1);
    analysis.stabilizer = reference.stabilizer;
    EXPECT_EQ(analysis.Calculate(samples, 0), 0);
    std::vector<char> bytes;
    analysis.Serialize(bytes);
    EXPECT_EQ(bytes, expected);

    CameraSwingMotion swings(reference_swings.stabilizer_);
    swings.SetSwingAxis(Vector3d::Zero());
    EXPECT_TRUE(swings.DetectSwingAxis(samples, false));
    EXPECT_EQ(swings.swingAxis_, reference_swings.swingAxis_);
    EXPECT_EQ(swings.gridTimes_, reference_swings.gridTimes_);
  }
  std::vector<ImuSample> overflowing = sound;
  overflowing[1200].accel.x() = 1e300;
  CameraSwingMotion swings(overflowing, support::kBodyAxesGyroType);
  swings.DetectSwingAxis(overflowing, false);
  EXPECT_EQ(swings.swingAxis_.norm(), 1);
  std::vector<ImuSample> unreadable(600, sound[0]);
  for (ImuSample& sample : unreadable) sample.time = kNaN;
  EXPECT_EQ(BulletViewportAlys(support::kBodyAxesGyroType, 1).Calculate(unreadable, 0), -1);
  EXPECT_FALSE(swings.DetectSwingAxis(unreadable, false));
}

constexpr char kBuffer[] = R"(
q = struct.pack
print((q('<iiQ2d3d3dQ6dQ2dBiiQ4diQQ6d', 0x00020001, 2, 2, 0.5, 0.52, 0, 0, 1, 1, 0, 0, 2,
         1, 0, 0, 0, 1, 0, 2, 0.25, 0.3, 1, 0, 1, 2, 0.5, 0.1, 0.52, 0.2, 1, 3, 2,
         0, 0, 0, 0, 1, 1)).hex())
)";

TEST(BulletTime, BufferMatchesItsLayoutAndRefusesDamage) {
  BulletViewportAlys analysis(support::kBodyAxesGyroType, 1);
  analysis.mode = BulletViewportAlys::kPitchOutOfSwingPlane;
  analysis.grid_times = {0.5, 0.52};
  analysis.axis = Vector3d::UnitZ();
  analysis.camera_axis = Vector3d::UnitX();
  analysis.track_directions = {{1, 0, 0}, {0, 1, 0}};
  analysis.track_times = {0.25, 0.3};
  analysis.vertical = true;
  analysis.segment_start = 0;
  analysis.segment_end = 1;
  analysis.angle_series = {{0.5, 0.1}, {0.52, 0.2}};
  analysis.per_sample_axis = 1;
  analysis.plane_normals = (Eigen::Matrix<double, 3, 2>() << 0, 0, 0, 0, 1, 1).finished();
  std::vector<char> bytes;
  ASSERT_TRUE(analysis.Serialize(bytes));
  EXPECT_EQ(Hex(bytes), PythonBytes(kBuffer));

  BulletViewportAlys restored(support::kBodyAxesGyroType, 0);
  restored.pitch = 0.3;
  ASSERT_TRUE(restored.Deserialize(bytes));
  std::vector<char> again;
  restored.Serialize(again);
  EXPECT_EQ(again, bytes);
  // The pitch is the caller's, and not in the buffer.
  EXPECT_EQ(restored.pitch, 0.3);
  restored.pitch = analysis.pitch;
  for (double t : {0.1, 0.26, 0.51, 3.0}) {
    EXPECT_EQ(restored.BulletRotation(t).coeffs(), analysis.BulletRotation(t).coeffs()) << t;
  }

  const auto patched = [&](size_t at, int64_t value) {
    std::vector<char> copy = bytes;
    std::memcpy(&copy[at], &value, sizeof value);
    return copy;
  };
  const size_t segment = 4 + 4 + 8 + 16 + 24 + 24 + 8 + 48 + 8 + 16 + 1;
  const struct {
    const char* damage;
    std::vector<char> bytes;
  } cases[] = {
      {"version", patched(0, 0x00020002)},
      {"huge grid", patched(8, int64_t{1} << 60)},
      {"segment past the grid", patched(segment, int64_t{7} << 32)},
      {"negative start", patched(segment, 0xffffffff)},
      {"rows", patched(bytes.size() - 6 * 8 - 16, 4)},
      {"more normals than times", patched(bytes.size() - 6 * 8 - 8, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    BulletViewportAlys target(support::kBodyAxesGyroType, 1);
    bool read = true;
    try {
      read = target.Deserialize(c.bytes);
    } catch (const std::runtime_error&) {
      read = false;
    }
    EXPECT_FALSE(read);
    EXPECT_TRUE(target.grid_times.empty() && target.track_directions.empty());
  }
  // A grid or a normal count of zero or less is an empty series.
  BulletViewportAlys ungridded = analysis;
  ungridded.grid_times.clear();
  ungridded.segment_end = 0;
  ungridded.plane_normals.resize(3, 0);
  std::vector<char> negative;
  ungridded.Serialize(negative);
  const int64_t minus_two = -2, minus_one = -1;
  std::memcpy(&negative[8], &minus_two, 8);
  std::memcpy(&negative[negative.size() - 8], &minus_one, 8);
  BulletViewportAlys empty(support::kBodyAxesGyroType, 1);
  ASSERT_TRUE(empty.Deserialize(negative));
  EXPECT_TRUE(empty.grid_times.empty());
  EXPECT_EQ(empty.plane_normals.cols(), 0);
  EXPECT_EQ(empty.track_directions, analysis.track_directions);
  for (size_t size = 0; size < bytes.size(); ++size) {
    BulletViewportAlys target(support::kBodyAxesGyroType, 1);
    EXPECT_THROW(target.Deserialize({bytes.begin(), bytes.begin() + size}), std::runtime_error)
        << size;
    EXPECT_TRUE(target.grid_times.empty());
  }
}

// Pitched back and forth by 500 degrees, turning at 1, 3, 5 and 7 s; the swing after 7 s is still
// open at the end.
std::vector<ImuSample> SwungBackAndForth() {
  support::CameraMotion motion;
  motion.pitch = {.amplitude = ToRadians(250), .frequency = 0.25};
  return motion.Samples(9, 200);
}

TEST(SwingMotion, FindsEachLongSwingAndKeepsItsMiddle) {
  CameraSwingMotion swings(SwungBackAndForth(), support::kBodyAxesGyroType);
  swings.SetSwingAxis(Vector3d::UnitX());
  ASSERT_TRUE(swings.CalculateSwingMotion());
  EXPECT_GT(std::abs(swings.planeNormal_.y()), 0.999);
  EXPECT_EQ(swings.GetRawClockwisePeriods().size() + swings.GetRawCounterClockwisePeriods().size(),
            4u);

  std::vector<uint8_t> clockwise;
  std::vector<CameraSwingMotion::Period> largest = swings.GetLargestSwings(clockwise, 10);
  ASSERT_EQ(largest.size(), 3u);
  ASSERT_EQ(clockwise.size(), 3u);
  std::vector<size_t> order = {0, 1, 2};
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return largest[a].first < largest[b].first; });
  // The senses alternate, and each kept swing lies round the middle of its half period.
  EXPECT_NE(clockwise[order[0]], clockwise[order[1]]);
  EXPECT_NE(clockwise[order[1]], clockwise[order[2]]);
  for (size_t k = 0; k < 3; ++k) {
    const auto [start, end] = largest[order[k]];
    EXPECT_NEAR((start + end) / 2, 2 + 2.0 * k, 0.05) << k;
    const double kept = std::abs(swings.SwingAngleAt(end) - swings.SwingAngleAt(start));
    EXPECT_NEAR(ToDegrees(kept), 388.8, 2) << k;
    const bool is_clockwise = clockwise[order[k]] != 0;
    const Quaterniond view = swings.SwingMotionRotation((start + end) / 2, is_clockwise);
    EXPECT_FALSE(view.isApprox(Quaterniond::Identity()));
    EXPECT_TRUE(swings.SwingMotionRotation((start + end) / 2, !is_clockwise)
                    .isApprox(Quaterniond::Identity()));
  }
  EXPECT_EQ(swings.GetLargestSwings(clockwise, 2).size(), 2u);
  EXPECT_EQ(clockwise.size(), 2u);

  // A second run starts again rather than adding to the first.
  const size_t directions = swings.clockwiseDirections_.size();
  swings.CalculateSwingMotion();
  EXPECT_EQ(swings.clockwiseDirections_.size(), directions);
}

// The swings are indices into the grid that followed the old axis; detecting an axis again lays
// the resampling grid in its place, and the swings go with it.
TEST(SwingMotion, DetectingTheAxisAgainDropsTheSwings) {
  const std::vector<ImuSample> samples = SwungBackAndForth();
  CameraSwingMotion swings(samples, support::kBodyAxesGyroType);
  swings.SetSwingAxis(Vector3d::UnitX());
  ASSERT_TRUE(swings.CalculateSwingMotion());
  ASSERT_TRUE(swings.HasSwings());
  ASSERT_TRUE(swings.DetectSwingAxis(samples, false));
  EXPECT_FALSE(swings.HasSwings());
  EXPECT_TRUE(swings.swingAngles_.empty());
  std::vector<uint8_t> clockwise = {7};
  EXPECT_TRUE(swings.GetLargestSwings(clockwise, 10).empty());
  EXPECT_TRUE(clockwise.empty());
  EXPECT_TRUE(swings.GetClockwiseMergedPeriods().empty());
  EXPECT_TRUE(swings.GetCounterClockwisePeriods().empty());
  EXPECT_TRUE(swings.clockwiseDirections_.empty() && swings.counterClockwiseAxes_.empty());
  EXPECT_EQ(swings.FindSwing(2, true), -1);
  EXPECT_TRUE(swings.SwingMotionRotation(2, true).isApprox(Quaterniond::Identity()));
  swings.BuildClockwiseTimeTracks();
  EXPECT_TRUE(swings.clockwiseDirections_.empty());
  // Following the new axis finds them again.
  swings.SetSwingAxis(Vector3d::UnitX());
  ASSERT_TRUE(swings.CalculateSwingMotion());
  EXPECT_EQ(swings.GetLargestSwings(clockwise, 10).size(), 3u);
}

TEST(SwingMotion, SwingAxisIsAlongThePull) {
  const std::vector<ImuSample> samples = SwungOnACord(false);
  CameraSwingMotion swings(samples, support::kBodyAxesGyroType);
  EXPECT_TRUE(swings.DetectSwingAxis(samples, false));
  EXPECT_EQ(swings.swingAxis_, Vector3d::UnitX());
  EXPECT_FALSE(swings.DetectSwingAxis({samples[0]}, false));
  EXPECT_FALSE(
      CameraSwingMotion(support::CameraMotion().Samples(20, 100), support::kBodyAxesGyroType)
          .DetectSwingAxis(support::CameraMotion().Samples(20, 100), false));
  EXPECT_NEAR(CameraSwingMotion::UnwrapAngle(3.0, 3.2 - 2 * kPi), 3.0 - 2 * kPi, 1e-12);
  // Farther than 2^31 turns, the nearest candidate all the same.
  for (const double previous : {1e12, -1e12}) {
    const double unwrapped = CameraSwingMotion::UnwrapAngle(0.5, previous);
    EXPECT_LE(std::abs(unwrapped - previous), kPi) << previous;
    EXPECT_NEAR(std::remainder(unwrapped - 0.5, 2 * kPi), 0, 1e-3);
  }
}

}  // namespace
}  // namespace tvq
