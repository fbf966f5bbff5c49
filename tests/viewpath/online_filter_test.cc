/*
 * Feeds the online orientation filters synthetic camera motion and checks the planned path, the
 * refusal codes and, for some filters, a single step worked out by hand. Most tests create a
 * filter by type, give it a lens, raise outputCapacity_ where the whole path is needed, feed
 * samples spaced 1 / kRate apart and then read outputQuats_ beside outputTimes_. Outputs follow
 * the conjugate of the fed orientation, so expected values are conjugated or turned the other way.
 * The gimbal and threshold tests also write a filter's fields directly, to start a step from a
 * known state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "filter_fixture.h"
#include "viewpath/online/gimbal_filter.h"
#include "viewpath/online/nonlinear_filters.h"
#include "viewpath/online/online_filter_factory.h"
#include "viewpath/online/path_plan_filter.h"
#include "viewpath/online/predictive_filter.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using namespace tvq::testing;
using Filters = std::shared_ptr<SlidingWindowFilterBase>;

// The factory's answer is dereferenced at once and is null for types such as -1 and 6, so only
// pass types that the factory knows.
Filters WithLens(int type) {
  Filters filter = CreateOrientFilter(type);
  SetUpLens(*filter);
  return filter;
}

// The predictive filter corrects by at least one step unit (0.03 degrees) a sample, so at rest it
// circles the input within that.
const double kOneCorrectionStep = ToRadians(0.03);
// `delay` is how many samples the newest output lags the newest input, and `rest` is the bound in
// radians on how far an output may lie from a constant input. With 40 samples fed, the gimbal's
// delay of 9 leaves 31 outputs.
const struct {
  int type;
  int delay;
  double rest;
} kFamily[] = {{kGimbalFilter, 9, 1e-9},    {kNonLinearWindowFilter, 5, 1e-9},
               {kNonLinearFilter, 0, 1e-9}, {kPredictiveWindowFilter, 5, kOneCorrectionStep},
               {kPathPlanFilter, 5, 1e-9},  {kNonLinearNoBufferFilter, 0, 1e-9}};

TEST(OnlineFilters, ConstantInputDelayAndSign) {
  const support::CameraMotion motion = ShakyPan();
  for (const auto& member : kFamily) {
    SCOPED_TRACE(member.type);
    // A camera at rest comes out as it went in.
    Filters still = WithLens(member.type);
    // At its default capacity a filter can drop old outputs (the unbuffered one keeps 21), and the
    // count below would then no longer be 40 less the delay.
    still->outputCapacity_ = 1000;
    const Quaterniond q = Quaterniond(Eigen::AngleAxisd(0.3, Vector3d(1, 2, 3).normalized()));
    // The -1 stands for no exposure hint, so the threshold does not move during the run.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(still->Feed(q, i / kRate, -1), 0);
    ASSERT_EQ(still->outputQuats_.size(), 40u - member.delay);
    for (size_t i = 0; i < still->outputQuats_.size(); ++i) {
      // angularDistance ignores the sign of a quaternion, so q and -q both pass here.
      EXPECT_LT(still->outputQuats_[i].angularDistance(q.conjugate()), member.rest) << i;
    }
    // An output carries the time of the sample it belongs to, not of the Feed that released it:
    // for the gimbal the last one is stamped (39 - 9) / kRate.
    EXPECT_NEAR(still->outputTimes_[still->outputTimes_.size() - 1], (39 - member.delay) / kRate,
                1e-12);

    // The same rotations with flipped signs plan the same path.
    Filters plain = WithLens(member.type), flipped = WithLens(member.type);
    plain->outputCapacity_ = flipped->outputCapacity_ = 1000;
    for (int i = 0; i < 60; ++i) {
      const Quaterniond sample = motion.Orientation(i / kRate);
      plain->Feed(sample, i / kRate, -1);
      // Samples 1, 4, 7 and so on are negated, so the sign changes both into and out of a flipped
      // sample. Mixing coefficients of neighbours without aligning their signs first would make
      // the two paths part.
      flipped->Feed(i % 3 == 1 ? Quaterniond(-sample.coeffs()) : sample, i / kRate, -1);
    }
    ASSERT_EQ(plain->outputQuats_.size(), flipped->outputQuats_.size());
    for (size_t i = 0; i < plain->outputQuats_.size(); ++i) {
      EXPECT_LT(plain->outputQuats_[i].angularDistance(flipped->outputQuats_[i]), 1e-9) << i;
    }
  }
}

TEST(OnlineFilters, NeedALensExceptTheUnbufferedOne) {
  for (const auto& member : kFamily) {
    Filters filter = CreateOrientFilter(member.type);
    // The sample itself is acceptable, so the missing lens is the one thing that can refuse it.
    EXPECT_EQ(filter->Feed(Quaterniond::Identity(), 0, -1),
              member.type == kNonLinearNoBufferFilter ? 0 : SlidingWindowFilterBase::kNoCameraModel)
        << member.type;
  }
  for (const int type : {-1, 6}) EXPECT_EQ(CreateOrientFilter(type), nullptr);
  for (const int type : {kNonLinearFilter, kNonLinearNoBufferFilter}) {
    // Compared without tolerance: both limits have to start as exactly this cosine of 2 degrees.
    EXPECT_EQ(CreateOrientFilter(type)->thresholdCos_, std::cos(ToRadians(2)));
    EXPECT_EQ(CreateOrientFilter(type)->maxAngleCos_, std::cos(ToRadians(2)));
  }
}

// One sample at no time, or of no orientation, would turn every later output into NaN: it is
// refused, and the filter goes on as if it had never come.
TEST(OnlineFilters, RefuseSamplesThatAreNotOrientationsAtATime) {
  const support::CameraMotion motion = ShakyPan();
  // Each entry has a single defect, either the quaternion or the time, so a refusal shows that
  // this one defect was caught.
  const struct {
    Quaterniond q;
    double t;
  } kBad[] = {{Quaterniond(NAN, 0, 0, 0), 0.5},
              {Quaterniond(0, 0, 0, 0), 0.5},
              {Quaterniond(1, 0, INFINITY, 0), 0.5},
              {Quaterniond::Identity(), NAN},
              {Quaterniond::Identity(), INFINITY}};
  for (const auto& member : kFamily) {
    SCOPED_TRACE(member.type);
    Filters plain = WithLens(member.type), fed = WithLens(member.type);
    // The braced list copies the shared pointers, not the filters, so the capacity is set on the
    // two filters used below.
    for (const auto& f : {plain, fed}) f->outputCapacity_ = 100;
    for (int i = 0; i < 40; ++i) {
      const double t = i / kRate;
      // This hits samples 3, 10, 17, 24, 31 and 38, so refusals fall both while the windows are
      // still filling and after outputs have begun.
      if (i % 7 == 3) {
        for (const auto& bad : kBad) {
          // The refused sample brings a real hint of 20. The threshold comparison after the loop
          // checks that this hint was dropped together with the sample.
          EXPECT_EQ(fed->Feed(bad.q, bad.t, 20), SlidingWindowFilterBase::kRefusedSample);
        }
      }
      ASSERT_EQ(plain->Feed(motion.Orientation(t), t, 20), 0);
      ASSERT_EQ(fed->Feed(motion.Orientation(t), t, 20), 0);
    }
    ASSERT_EQ(fed->outputQuats_.size(), plain->outputQuats_.size());
    EXPECT_EQ(fed->thresholdCos_, plain->thresholdCos_);
    for (size_t i = 0; i < plain->outputQuats_.size(); ++i) {
      // Equality is exact because both filters must have run the same arithmetic on the same
      // samples; a tolerance could hide a trace left by a refused one.
      EXPECT_EQ(fed->outputQuats_[i].coeffs(), plain->outputQuats_[i].coeffs()) << i;
      EXPECT_EQ(fed->outputTimes_[i], plain->outputTimes_[i]);
    }
    // The edges: a quaternion of any length and any finite time are samples.
    EXPECT_EQ(fed->Feed(Quaterniond(1e-150, 0, 0, 0), 2, -1), 0);
    EXPECT_EQ(fed->Feed(Quaterniond::Identity(), 1e300, -1), 0);
  }
}

TEST(OnlineFilters, CausalStepDecaysByTheRestingGain) {
  // These two filters have no delay, so each Feed yields the output for its own sample.
  for (const int type : {kNonLinearFilter, kNonLinearNoBufferFilter}) {
    SCOPED_TRACE(type);
    Filters filter = WithLens(type);
    filter->Feed(Quaterniond::Identity(), 0, -1);
    // Half a degree is well inside the 2 degree threshold that both filters start with, so the
    // gain stays at its resting value throughout.
    const Quaterniond step = AboutZ(ToRadians(0.5));
    double left = ToRadians(0.5);
    for (int i = 1; i <= 30; ++i) {
      filter->Feed(step, i / kRate, -1);
      // Each sample closes 0.3 percent of the remaining angle: 0.5 degrees becomes 0.4985 after
      // one sample and about 0.457 after thirty.
      left *= 0.997;
      // Indexed from the end, because the default capacity drops the oldest outputs during the
      // run.
      const Quaterniond& state = filter->outputQuats_[filter->outputQuats_.size() - 1];
      EXPECT_NEAR(state.angularDistance(step.conjugate()), left, 1e-12) << i;
    }
  }
}

TEST(OnlineFilters, HistoryAnswersByTime) {
  OrientNonLinearNoBufferFilter filter;
  SetUpLens(filter);
  const Quaterniond face = filter.boundry_->faceOrientation;
  Quaterniond out;
  // Even without outputs, `out` is written: it receives the face orientation alone, so a caller
  // that ignores the code still holds a valid rotation.
  EXPECT_EQ(filter.Filter(1, &out), SlidingWindowFilterBase::kTooFewOutputs);
  EXPECT_LT(out.angularDistance(face), 1e-12);
  for (int i = 0; i < 30; ++i) filter.Feed(AboutZ(0.01 * i), i / kRate, -1);
  // Thirty samples went in and 21 outputs remain, those of samples 9 to 29.
  EXPECT_EQ(filter.outputQuats_.size(), 21u);
  const double newest = filter.outputTimes_[20], oldest = filter.outputTimes_[0];
  EXPECT_EQ(filter.Filter(newest, &out), SlidingWindowFilterBase::kInterpolated);
  // An answer is the stored output with the face orientation multiplied on the right, so a
  // comparison with the bare output would be off by that rotation.
  EXPECT_LT(out.angularDistance(filter.outputQuats_[20] * face), 1e-12);
  // Both ends of the history are inclusive: the exact newest and oldest times count as
  // interpolated, and a nanosecond beyond either does not.
  EXPECT_EQ(filter.Filter(newest + 1e-9, &out), SlidingWindowFilterBase::kAfterNewest);
  EXPECT_EQ(filter.Filter(oldest - 1e-9, &out), SlidingWindowFilterBase::kBeforeOldest);
  // NaN compares false with every time, so it needs a defined answer: it is treated as before the
  // oldest, and `out` gets the oldest orientation.
  EXPECT_EQ(filter.Filter(NAN, &out), SlidingWindowFilterBase::kBeforeOldest);
  EXPECT_LT(out.angularDistance(filter.outputQuats_[0] * face), 1e-12);
  EXPECT_EQ(filter.Filter(-INFINITY, &out), SlidingWindowFilterBase::kBeforeOldest);
  EXPECT_EQ(filter.Filter(INFINITY, &out), SlidingWindowFilterBase::kAfterNewest);
  EXPECT_EQ(filter.Filter(oldest, &out), SlidingWindowFilterBase::kInterpolated);
  EXPECT_LT(out.angularDistance(filter.outputQuats_[0] * face), 1e-12);
  const double middle = (filter.outputTimes_[4] + filter.outputTimes_[5]) / 2;
  EXPECT_EQ(filter.Filter(middle, &out), SlidingWindowFilterBase::kInterpolated);
  // Midway between outputs 4 and 5 the answer is their slerp at one half, and the face orientation
  // is applied after interpolating.
  EXPECT_LT(out.angularDistance(filter.outputQuats_[4].slerp(0.5, filter.outputQuats_[5]) * face),
            1e-12);
}

TEST(OnlineFilters, ExposureHintsMoveTheThreshold) {
  const struct {
    double hint, degrees;
  } cases[] = {{32, 0.25}, {31, 0.5},    {27, 1},
               {23, 2},    {19, 3},      {15, 5},
               {12, 5},    {1e12, 0.25}, {std::numeric_limits<double>::infinity(), 0.25}};
  for (const auto& c : cases) {
    OrientNonLinearNoBufferFilter filter;
    // With the old threshold at zero, only the new tenth shows. With maxAngleCos_ at zero too, a
    // hint that wrongly fell back to it would give 0 instead of 0.1 times the cosine.
    filter.maxAngleCos_ = filter.thresholdCos_ = 0;
    filter.Feed(Quaterniond::Identity(), 0, c.hint);
    EXPECT_NEAR(filter.thresholdCos_, 0.1 * std::cos(ToRadians(c.degrees)), 1e-15) << c.hint;
  }
  OrientNonLinearNoBufferFilter filter;
  const double before = filter.thresholdCos_;
  // Below a hint of 12 the target is maxAngleCos_ itself. A tenth of 0.5 plus nine tenths of the
  // starting cos(2 degrees) gives about 0.9495.
  filter.maxAngleCos_ = 0.5;
  filter.Feed(Quaterniond::Identity(), 0, 11.9);
  EXPECT_NEAR(filter.thresholdCos_, 0.05 + 0.9 * before, 1e-15);
  // No hint at all leaves it.
  const double moved = filter.thresholdCos_;
  for (const double none : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    filter.Feed(Quaterniond::Identity(), 0, none);
    EXPECT_EQ(filter.thresholdCos_, moved) << none;
  }
}

TEST(Gimbal, FollowsATurnWithinItsLimits) {
  GimbalFilter gimbal;
  SetUpLens(gimbal);
  // Nine samples are one short of the gimbal's first output, which needs the nine that follow a
  // sample.
  for (int i = 0; i < 9; ++i) gimbal.Feed(AboutZ(0.001 * i), i / kRate, -1);
  EXPECT_TRUE(gimbal.outputQuats_.empty());
  // Flushing releases the samples still waiting, one output for each, and leaves the filter
  // unstarted.
  gimbal.Flush();
  EXPECT_EQ(gimbal.outputQuats_.size(), 9u);
  EXPECT_FALSE(gimbal.started_);

  // A turn of 4 degrees a sample, beyond the 3 degrees at which the speed saturates: the hard
  // limit catches up and keeps the gimbal within 32 degrees of the camera.
  gimbal.Reset();
  gimbal.outputCapacity_ = 1000;
  // Fed with a negative angle because outputs are conjugated: in output terms the camera turns by
  // plus 4 degrees a sample.
  for (int i = 0; i < 200; ++i) gimbal.Feed(AboutZ(-ToRadians(4) * i), i / kRate, -1);
  double largest_drift = 0;
  // The first 50 outputs are skipped, since the gimbal starts from rest and needs time to catch
  // up.
  for (size_t i = 50; i < gimbal.outputQuats_.size(); ++i) {
    const double camera = ToRadians(4) * std::round(gimbal.outputTimes_[i] * kRate);
    const Vector3d axis = gimbal.outputQuats_[i] * Vector3d::UnitX();
    // The camera turns through about 800 degrees while atan2 answers within half a turn, so the
    // difference is wrapped before its size is taken.
    const double drift = std::abs(std::remainder(std::atan2(axis.y(), axis.x()) - camera, 2 * kPi));
    largest_drift = std::max(largest_drift, drift);
  }
  EXPECT_LT(ToDegrees(largest_drift), 32 + 1e-6);
  // It keeps up with the turn: 4 degrees a sample over the last samples.
  double turned = 0;
  // 200 samples less the delay of 9 leave 191 outputs, enough for the loop to read back to index n
  // - 101.
  const size_t n = gimbal.outputQuats_.size();
  for (size_t i = n - 100; i < n; ++i) {
    turned += gimbal.outputQuats_[i - 1].angularDistance(gimbal.outputQuats_[i]);
  }
  EXPECT_NEAR(ToDegrees(turned) / 100, 4, 0.1);
}

// One gimbal step, worked by hand from the zone rules: every pending sample lies `drift` from the
// gimbal about one axis (yaw and pitch share their rules), which turns at `speed` before the step.
// Angles and speeds are in 1/360 of a half turn (half a degree); the counts are the axis's limit
// counters before and after.
TEST(Gimbal, OneStepFollowsTheZoneRules) {
  // The first three values index the axis, counter and speed arrays below, so their order must
  // match. kYawAndPitch is no index; the loop at the end splits it into two checks.
  enum Axis { kYaw, kPitch, kRoll, kYawAndPitch };
  // Example: at a drift of 40 the hard limit of 32 forces a step of 8. Five earlier counts tighten
  // the limit to 27, for a step of 13; twenty stop at the floor of 16, for 24. A roll count of 5
  // takes off 2, its half rounded down, for a step of 10.
  const struct {
    const char* rule;
    Axis axis;
    double drift, speed;
    int countsBefore[2];  // Own direction, opposite one.
    int rollCount;        // Positive roll counter, which tightens the yaw and pitch limits.
    // Serves twice: as the axis's speed after the step and as the angle the gimbal turned in it.
    double expected;
    int countsAfter[2];
    // Switched off for the speed3 cases, where a drift of 60 would otherwise trip the hard limit
    // and force a yaw step of 28 instead of the cap of 6.
    bool limit = true;
  } cases[] = {
      {"near: slow acceleration up to speed1", kYawAndPitch, 10, 0, {0, 0}, 0, 0.006, {0, 0}},
      {"just inside driftLimit1", kYawAndPitch, 15.9, 0, {0, 0}, 0, 0.006, {0, 0}},
      {"near and moving: decelerating change", kYawAndPitch, 10, 0.5, {0, 0}, 0, 0.6, {0, 0}},
      {"near and opposing: at most speed1", kYawAndPitch, 10, -1, {0, 0}, 0, -0.8, {0, 0}},
      {"just past driftLimit1: speed1", kYawAndPitch, 16.1, 0, {0, 0}, 0, 0.2, {0, 0}},
      {"middle: cap twice the speed", kYawAndPitch, 20, 0.15, {0, 0}, 0, 0.3, {0, 0}},
      {"middle and opposing: at most speed2", kYawAndPitch, 20, -1, {0, 0}, 0, 0, {0, 0}},
      {"just inside driftLimit2", kYawAndPitch, 25.9, 0, {0, 0}, 0, 0.2, {0, 0}},
      {"far: fast acceleration", kYawAndPitch, 26.1, 0, {0, 0}, 0, 1, {0, 0}},
      {"far and below speed2", kYawAndPitch, 30, 1, {0, 0}, 0, 2, {0, 0}},
      {"far and past speed2: middle acceleration", kYawAndPitch, 30, 2, {0, 0}, 0, 2.4, {0, 0}},
      {"far, beyond driftLimit3 in U samples", kYawAndPitch, 31.5, -0.1, {0, 0}, 0, 1.4, {0, 0}},
      {"capped at speed3", kYawAndPitch, 60, 5.9, {0, 0}, 0, 6, {0, 0}, false},
      {"hard limit at driftLimit3", kYawAndPitch, 40, 0, {0, 0}, 0, 8, {1, 0}},
      {"each count tightens the limit", kYawAndPitch, 40, 0, {5, 0}, 0, 13, {6, 0}},
      {"down to driftLimit1", kYawAndPitch, 40, 0, {20, 0}, 0, 24, {21, 0}},
      {"half the roll count tightens it too", kYawAndPitch, 40, 0, {0, 0}, 5, 10, {1, 0}},
      {"yaw: within the limit both counts ease", kYaw, 10, 0, {3, 3}, 0, 0.006, {2, 2}},
      {"pitch: the opposite count stays", kPitch, 10, 0, {3, 3}, 0, 0.006, {2, 3}},
      {"roll near: slow acceleration", kRoll, 19.9, 0, {0, 0}, 0, 0.006, {0, 0}},
      {"roll near and moving: middle acceleration", kRoll, 10, 0.5, {0, 0}, 0, 0.9, {0, 0}},
      {"roll just past its driftLimit1", kRoll, 20.1, 0, {0, 0}, 0, 0.2, {0, 0}},
      {"roll middle and moving: decelerating change", kRoll, 25, 0.5, {0, 0}, 0, 0.6, {0, 0}},
      {"roll middle: capped at its speed2", kRoll, 25, 0.95, {0, 0}, 0, 1, {0, 0}},
      {"roll just inside its driftLimit2", kRoll, 29.9, 0, {0, 0}, 0, 0.2, {0, 0}},
      {"roll far", kRoll, 30.1, 0, {0, 0}, 0, 1, {0, 0}},
      {"roll far past its speed2", kRoll, 40, 2, {0, 0}, 0, 2.4, {0, 0}},
      {"roll capped at its speed3", kRoll, 60, 3.9, {0, 0}, 0, 4, {0, 0}, false},
      {"roll hard limit at its driftLimit3", kRoll, 60, 0, {0, 0}, 0, 10, {1, 0}},
      {"roll limit tightens by its own count", kRoll, 60, 0, {5, 0}, 0, 15, {6, 0}},
  };
  const Vector3d axes[] = {Vector3d::UnitZ(), Vector3d::UnitY(), Vector3d::UnitX()};
  const double unit = kPi / 360;  // Radians in 1/360 of a half turn.
  const auto check = [&](const auto& c, Axis axis) {
    SCOPED_TRACE(::testing::Message() << c.rule << ", axis " << axis);
    GimbalFilter gimbal;
    SetUpLens(gimbal);
    int32_t* counts[3][2] = {{&gimbal.yawLimitCountPos_, &gimbal.yawLimitCountNeg_},
                             {&gimbal.pitchLimitCountPos_, &gimbal.pitchLimitCountNeg_},
                             {&gimbal.rollLimitCountPos_, &gimbal.rollLimitCountNeg_}};
    double* speeds[3] = {&gimbal.yawSpeed_, &gimbal.pitchSpeed_, &gimbal.rollSpeed_};
    // The filter keeps the conjugate of what it is fed.
    const Quaterniond camera(Eigen::AngleAxisd(-c.drift * unit, axes[axis]));
    // The first sample is fed before the state is planted, so that whatever starting the filter
    // sets is overwritten by the case's own values.
    gimbal.Feed(camera, 0, -1);
    gimbal.gimbal_ = Quaterniond::Identity();
    *speeds[axis] = c.speed / 360;
    *counts[axis][0] = c.countsBefore[0];
    *counts[axis][1] = c.countsBefore[1];
    // Written only when set: for a roll case this is the counter just planted above, and a plain
    // write of 0 would erase it.
    if (c.rollCount) gimbal.rollLimitCountPos_ = c.rollCount;
    gimbal.limitEnabled_ = c.limit;
    // Nine more samples complete the ten needed for exactly one output. All are the same
    // orientation, so the drift is equal across the window.
    for (int i = 1; i < 10; ++i) gimbal.Feed(camera, i / kRate, -1);
    ASSERT_EQ(gimbal.outputQuats_.size(), 1u);

    // Speeds are stored in half turns per sample, hence the factor of 360 back to the table's
    // unit.
    EXPECT_NEAR(*speeds[axis] * 360, c.expected, 1e-9);
    EXPECT_EQ(*counts[axis][0], c.countsAfter[0]);
    EXPECT_EQ(*counts[axis][1], c.countsAfter[1]);
    const Quaterniond turned(Eigen::AngleAxisd(c.expected * unit, axes[axis]));
    EXPECT_LT(gimbal.outputQuats_.back().angularDistance(turned), 1e-9);
  };
  for (const auto& c : cases) {
    if (c.axis != kYawAndPitch) {
      check(c, c.axis);
    } else {
      check(c, kYaw);
      check(c, kPitch);
    }
  }
}

// The three angles differ in size and sign, so a swapped axis or order shows. The result lists
// yaw, pitch and roll in half turns, although roll is the leftmost factor of the product.
TEST(Gimbal, SplitsAnglesInTheComposedOrder) {
  const double yaw = 0.1, pitch = -0.05, roll = 0.2;  // Half turns.
  const Quaterniond r = Quaterniond(Eigen::AngleAxisd(roll * kPi, Vector3d::UnitX())) *
                        Quaterniond(Eigen::AngleAxisd(pitch * kPi, Vector3d::UnitY())) *
                        Quaterniond(Eigen::AngleAxisd(yaw * kPi, Vector3d::UnitZ()));
  // The negated quaternion is the same rotation and has to split into the same angles.
  for (const Quaterniond& q : {r, Quaterniond(-r.coeffs())}) {
    const Vector3d angles = GimbalFilter::SplitAngles(q);
    EXPECT_NEAR(angles[0], yaw, 1e-12);
    EXPECT_NEAR(angles[1], pitch, 1e-12);
    EXPECT_NEAR(angles[2], roll, 1e-12);
  }
}

TEST(OnlineFilters, WindowSmoothingDropsTheShake) {
  const support::CameraMotion motion = ShakyPan();
  for (const int type : {kNonLinearWindowFilter, kPathPlanFilter, kPredictiveWindowFilter}) {
    SCOPED_TRACE(type);
    Filters filter = WithLens(type);
    filter->outputCapacity_ = 1000;
    for (int i = 0; i <= 10 * kRate; ++i)
      filter->Feed(motion.Orientation(i / kRate), i / kRate, -1);
    std::complex<double> shake = 0, raw = 0;
    // The first 60 outputs are left out so that the start of the path does not count as shake.
    for (size_t i = 60; i < filter->outputQuats_.size(); ++i) {
      const double t = filter->outputTimes_[i];
      const Vector3d axis = filter->outputQuats_[i] * Vector3d::UnitX();
      // The steady pan is subtracted, leaving the deviation from it, wrapped to within half a
      // turn.
      const double error =
          std::remainder(std::atan2(axis.y(), axis.x()) - motion.yaw.rate * t, 2 * kPi);
      const Vector3d camera = motion.Orientation(t).conjugate() * Vector3d::UnitX();
      const double camera_error =
          std::remainder(std::atan2(camera.y(), camera.x()) - motion.yaw.rate * t, 2 * kPi);
      // Summing against this phase picks out the 5 Hz part of each deviation. Taking magnitudes
      // afterwards ignores any phase shift from smoothing, and both sums run over the same times,
      // so they compare without scaling.
      const std::complex<double> phase = std::exp(std::complex<double>(0, -2 * kPi * 5 * t));
      shake += error * phase;
      raw += camera_error * phase;
    }
    EXPECT_LT(std::abs(shake), 0.5 * std::abs(raw));
  }
}

}  // namespace
}  // namespace tvq
