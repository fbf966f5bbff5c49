#include "viewpath/footage/spline_smooth_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "filter_fixture.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using namespace tvq::testing;

// The widest angle, in degrees, between the views of two filters at any of the given times.
double WorstDegreesApart(SplineSmoothFilter& a, SplineSmoothFilter& b,
                         const std::vector<double>& times) {
  double worst = 0;
  for (const double t : times) {
    Quaterniond p = Quaterniond::Identity(), q = Quaterniond::Identity();
    a.Filter(t, &p);
    b.Filter(t, &q);
    worst = std::max(worst, p.angularDistance(q));
  }
  return worst * 180 / M_PI;
}

TEST(SplineFilter, FollowsThePanAndDropsTheShake) {
  SplineSmoothFilter filter;
  ExpectFollowsShakyPan(filter, [&](const Quaterniond& q) {
    return Vector3d(q * (filter.boundry_->faceOrientation.conjugate() * Vector3d::UnitX()));
  });
}

TEST(SplineFilter, OneSampleIsPaddedAndAnsweredEverywhere) {
  SplineSmoothFilter filter;
  SetUpLens(filter);
  filter.outputRotation_ = AboutZ(0.1);
  const Quaterniond q = Quaterniond(Eigen::AngleAxisd(0.5, Vector3d(1, 2, 3).normalized()));
  Quaterniond out;
  EXPECT_EQ(filter.Process(), -1);
  filter.Filter(2, &out);
  EXPECT_LT(out.angularDistance(filter.boundry_->faceOrientation * filter.outputRotation_), 1e-12);
  filter.Feed(q, 2, 0);
  EXPECT_TRUE(filter.exposureLimits_.empty());
  ASSERT_EQ(filter.Process(), 0);
  ASSERT_EQ(filter.times_.size(), 21u);
  EXPECT_NEAR(filter.times_.front(), 2 - 0.33, 1e-12);
  EXPECT_NEAR(filter.times_.back(), 2 + 0.33, 1e-12);
  for (const Vector3d& v : filter.rotationVectors_) EXPECT_EQ(v, filter.rotationVectors_[0]);
  const Quaterniond expected = q.conjugate() * filter.boundry_->faceOrientation * AboutZ(0.1);
  filter.Filter(2, &out);
  EXPECT_LT(out.angularDistance(expected), 1e-9);

  filter.stabType_ = kFullDirectional;
  filter.Filter(2, &out);
  EXPECT_TRUE((out * Vector3d::UnitX()).isApprox((expected * Vector3d::UnitX()).normalized()));
  EXPECT_NEAR((out * Vector3d::UnitY()).z(), 0, 1e-12);
}

TEST(SplineFilter, RotationVectorsStayContinuous) {
  const Quaterniond q = AboutZ(0.4);
  const Vector3d first = SplineSmoothFilter::RotationVectorNear(q, Vector3d::Zero());
  EXPECT_TRUE(first.isApprox(Vector3d(0, 0, 0.4)));
  EXPECT_TRUE(
      SplineSmoothFilter::RotationVectorNear(Quaterniond(-q.coeffs()), first).isApprox(first));
  // Past half a turn the angle grows on instead of jumping back.
  std::vector<Quaterniond> turning;
  for (int i = 0; i <= 40; ++i) turning.push_back(AboutZ(i * 0.2));
  std::vector<Vector3d> vectors;
  SplineSmoothFilter::ToRotationVectors(turning, vectors);
  for (int i = 0; i <= 40; ++i) EXPECT_NEAR(vectors[i].z(), i * 0.2, 1e-9) << i;
  // Rounding can push w past 1.
  Quaterniond beyond(1 + 1e-15, 0, 0, 0);
  EXPECT_FALSE(SplineSmoothFilter::RotationVectorNear(beyond, first).hasNaN());
}

// A rotation that is not a number leaves the path where it was, and a path that has turned more
// whole turns than an int counts still takes its nearest turn.
TEST(SplineFilter, RotationVectorsOfDamagedRotationsAndFarPaths) {
  const Vector3d last(0, 0, 0.4);
  const double nan = std::nan("");
  for (const Quaterniond& damaged :
       {Quaterniond(nan, 0, 0, 0), Quaterniond(1, nan, 0, 0), Quaterniond(INFINITY, 0, 0, 0),
        Quaterniond(0.5, 0.5, -INFINITY, 0.5)}) {
    EXPECT_EQ(SplineSmoothFilter::RotationVectorNear(damaged, last), last)
        << damaged.coeffs().transpose();
  }
  for (const double turns : {1e3, 3e9, -3e9, 1e12}) {
    SCOPED_TRACE(turns);
    const Vector3d far(0, 0, turns * 2 * M_PI + 0.1);
    const Vector3d v = SplineSmoothFilter::RotationVectorNear(AboutZ(0.4), far);
    EXPECT_EQ(v.x(), 0);
    EXPECT_EQ(v.y(), 0);
    // Within half a turn of the path, at the rotation's own angle.
    EXPECT_LE(std::abs(v.z() - far.z()), M_PI * (1 + 1e-9));
    EXPECT_NEAR(std::remainder(v.z() - 0.4, 2 * M_PI), 0, 1e-13 * std::abs(far.z()) + 1e-9);
  }

  SplineSmoothFilter filter;
  filter.Feed(AboutZ(0.4), 0, 0);
  filter.Feed(Quaterniond(nan, nan, nan, nan), 0.01, 0);
  filter.Feed(AboutZ(0.5), 0.02, 0);
  ASSERT_EQ(filter.Process(), 0);
  for (const Vector3d& v : filter.rotationVectors_) EXPECT_TRUE(v.allFinite());
  Quaterniond out;
  filter.Filter(0.01, &out);
  EXPECT_TRUE(out.coeffs().allFinite());
}

// A steady pan through whole turns, as a camera turned round and round makes: where the
// orientation comes back to where it started, the quaternion's scalar part rounds to -1 apart from
// its vector part; the rotation vectors still grow on by each step's angle, and the views follow
// the pan as they do within the first turn. (Where the scalar part rounds to 1 instead, the angle
// of what is left is 0, within 1e-7 rad of the true one.)
TEST(SplineFilter, APanThroughWholeTurnsKeepsItsRotationVectorsAndViews) {
  for (int turns = 1; turns <= 3; ++turns) {
    for (double off = -1e-6; off <= 1e-6; off += 1e-9) {
      const double angle = 2 * M_PI * turns + off;
      const Vector3d v = SplineSmoothFilter::RotationVectorNear(
          Quaterniond(Eigen::AngleAxisd(angle, Vector3d::UnitZ())), Vector3d(0, 0, angle - 0.01));
      ASSERT_LT((v - Vector3d(0, 0, angle)).norm(), 1e-7) << turns << " turns and " << off;
    }
  }
  constexpr double kRate = 10 * M_PI / 180, kStep = 0.05, kSpanS = 100;
  SplineSmoothFilter filter;
  double t = 0;
  for (; t <= kSpanS; t += kStep) {
    filter.Feed(Quaterniond(Eigen::AngleAxisd(kRate * t, Vector3d::UnitZ())), t, -1);
  }
  ASSERT_EQ(filter.Process(), 0);
  for (size_t i = 1; i < filter.rotationVectors_.size(); ++i) {
    ASSERT_LT((filter.rotationVectors_[i] - filter.rotationVectors_[i - 1]).norm(),
              kRate * kStep + 1e-9)
        << filter.times_[i];
  }
  EXPECT_NEAR(filter.rotationVectors_.back().z(), -kRate * (t - kStep), 1e-9);
  double worst = 0;
  for (double t = 5; t <= kSpanS - 5; t += 0.25) {
    worst = std::max(worst, filter.GetSplineRotation(t).angularDistance(AboutZ(-kRate * t)));
  }
  EXPECT_LT(worst * 180 / M_PI, 0.01);
}

// A shaky pan round through whole turns, as a camera turned round and round by hand makes: near
// each whole turn the shake points off the pan's axis, where no rotation vector near the path's
// stands. The views follow the camera's smooth track through one, two and ten turns, and out two
// and a half turns and back, as closely as within half a turn, where the rotation vectors stay far
// from a whole turn (0.14 to 0.17 degrees), for a camera held nearly level, steeply tilted or
// upside down. (The plain rotation vectors were 60 degrees off through the turns, and the tilted
// camera's 0.5 degrees.)
TEST(SplineFilter, AShakyPanThroughWholeTurnsFollowsTheCamera) {
  constexpr double kStep = 0.05, kRate = 14.2;
  struct Pose {
    double pitch, roll;
  };
  for (const Pose pose : {Pose{-8, 3}, Pose{60, 0}, Pose{0, 180}}) {
    SCOPED_TRACE(::testing::Message() << "pitch " << pose.pitch << ", roll " << pose.roll);
    support::CameraMotion motion;
    motion.yaw = {.rate = ToRadians(kRate), .amplitude = ToRadians(0.7), .frequency = 4};
    motion.pitch = {.offset = ToRadians(pose.pitch), .amplitude = ToRadians(0.5), .frequency = 3.3};
    motion.roll = {.offset = ToRadians(pose.roll), .amplitude = ToRadians(0.4), .frequency = 2.7};
    const auto worst_within = [](const support::CameraMotion& motion, double seconds) {
      support::CameraMotion smooth = motion;
      // Without the shake, of 2.7 Hz and faster.
      for (support::AngleCurve* curve : {&smooth.yaw, &smooth.pitch, &smooth.roll})
        if (curve->frequency > 1) curve->amplitude = 0;
      SplineSmoothFilter filter;
      for (int i = 0; i * kStep <= seconds; ++i)
        filter.Feed(motion.Orientation(i * kStep), i * kStep, -1);
      EXPECT_EQ(filter.Process(), 0);
      double worst = 0;
      for (double t = 1; t <= seconds - 1; t += 0.01) {
        worst = std::max(
            worst, filter.GetSplineRotation(t).angularDistance(smooth.Orientation(t).conjugate()));
      }
      return ToDegrees(worst);
    };
    EXPECT_LT(worst_within(motion, 12), 0.2);
    for (const int turns : {1, 2, 10}) {
      SCOPED_TRACE(::testing::Message() << turns << " turns");
      EXPECT_LT(worst_within(motion, turns * 360 / kRate + 3), 0.2);
    }
    // Out two and a half turns and back, at the pan's speed at its fastest.
    support::CameraMotion swing = motion;
    swing.yaw = {.amplitude = 5 * kPi, .frequency = ToRadians(kRate) / (10 * kPi * kPi)};
    EXPECT_LT(worst_within(swing, 1 / swing.yaw.frequency), 0.2);
  }
}

TEST(SplineFilter, KnotGridFollowsTheInterval) {
  SplineSmoothFilter filter;
  filter.SetKnotInterval(0.1);
  filter.SetKnotInterval(0);
  filter.SetKnotInterval(-1);
  EXPECT_EQ(filter.knotInterval_, 0.1);
  FeedClip(filter, ShakyPan(), 1);
  ASSERT_EQ(filter.Process(), 0);
  const auto& knots = filter.spline_->knots();
  ASSERT_GT(knots.size(), 3u);
  for (size_t i = 1; i + 1 < knots.size(); ++i) {
    EXPECT_NEAR(knots[i].time - knots[i - 1].time, 0.1, 1e-9);
  }
  EXPECT_EQ(knots.back().time, filter.times_.back());
}

// Samples far apart over a span of more knot intervals than the floor and four a sample, as the
// captures of a long time-lapse, each 50 ms of a pan on, a thinned feed or a damaged time
// give: the knots stand by the
// samples and spread over the gaps, at most kGapKnots and three more for each sample, and the
// curve bends across each gap, at the samples and between them, as the curve of every knot does.
TEST(SplineFilter, SamplesFarApartCostTheirKnotsAndBendAsEveryKnotDoes) {
  const auto motion = ShakyPan();
  for (const double apartS : {1.0, 5.0, 100.0}) {
    SCOPED_TRACE(apartS);
    const int kSamples = std::min(300, static_cast<int>(6000 / apartS));
    SplineSmoothFilter thinned, every;
    thinned.knotFloor_ = 0;
    every.knotFloor_ = 1e9;
    for (SplineSmoothFilter* filter : {&thinned, &every}) {
      for (int i = 0; i < kSamples; ++i) {
        filter->Feed(motion.Orientation(i * 0.05), i * apartS, -1);
      }
      ASSERT_EQ(filter->Process(), 0);
    }
    EXPECT_LE(thinned.spline_->knots().size(), 35u * (kSamples + 20u));
    if (apartS > 2) {
      EXPECT_LT(thinned.spline_->knots().size(), every.spline_->knots().size() / 2);
    }
    std::vector<double> times;
    for (double t = 0; t < (kSamples - 1) * apartS; t += apartS / 4) times.push_back(t);
    EXPECT_LT(WorstDegreesApart(thinned, every, times), 0.01);
  }
}

// A few captures 25 minutes to an hour apart, as a time-lapse of an hour a frame is fed: their
// span is fewer knot intervals than the floor, so that a knot stands every interval, tens of
// thousands over each gap with nothing but the penalty to hold them. The fit is made, each view at
// a capture is the captured one, which nothing else pulls, and between them the views are those
// of a grid thinned over the gaps. (Summed and factored as a band, the system found no factor, and
// the filter answered with no curve.)
TEST(SplineFilter, CapturesHoursApartAreFittedOverEveryKnot) {
  const auto motion = ShakyPan();
  constexpr int kCaptures = 4;
  for (const double apartS : {1500.0, 3600.0}) {
    SCOPED_TRACE(apartS);
    SplineSmoothFilter every, thinned;
    thinned.knotFloor_ = 0;
    for (SplineSmoothFilter* filter : {&every, &thinned}) {
      for (int i = 0; i < kCaptures; ++i) filter->Feed(motion.Orientation(7.0 * i), i * apartS, -1);
      ASSERT_EQ(filter->Process(), 0);
    }
    EXPECT_GT(static_cast<double>(every.spline_->knots().size()),
              (kCaptures - 1) * apartS / every.knotInterval_);
    for (int i = 0; i < kCaptures; ++i) {
      Quaterniond view;
      every.Filter(i * apartS, &view);
      EXPECT_LT(ToDegrees(view.angularDistance(motion.Orientation(7.0 * i).conjugate())), 1e-3)
          << i;
    }
    std::vector<double> times;
    for (double t = 0; t <= (kCaptures - 1) * apartS; t += apartS / 16) times.push_back(t);
    EXPECT_LT(WorstDegreesApart(every, thinned, times), 0.01);
  }
}

// `captures` captures of `motion` `apartS` apart, fed to `thinned` under a floor of 5,000 knots and
// to `every`, which lays every knot, each then processed: whether both processed.
bool FeedCapturesUnderAFloorAndEveryKnot(const support::CameraMotion& motion, int captures,
                                         double apartS, SplineSmoothFilter& thinned,
                                         SplineSmoothFilter& every) {
  thinned.knotFloor_ = 5000;
  every.knotFloor_ = 1e9;
  for (SplineSmoothFilter* filter : {&thinned, &every}) {
    for (int i = 0; i < captures; ++i) {
      filter->Feed(motion.Orientation(i * apartS), i * apartS, -1);
    }
  }
  return thinned.Process() == 0 && every.Process() == 0;
}

// The captures' times and the times a quarter, half and three quarters of the way between them.
std::vector<double> QuartersBetweenCaptures(int captures, double apartS) {
  std::vector<double> times;
  for (double t = 0; t <= (captures - 1) * apartS; t += apartS / 4) times.push_back(t);
  return times;
}

// Captures of a shaky pan of 28.8 degrees a second 18.5 s apart, which catch it 173 degrees on
// each time, so that the nearest rotation vectors swing by about 3 rad from one capture to the
// next and the curve bends hard across every gap: thinned (here under a floor lowered below the
// captures' 16,800 intervals), each gap takes more knots than one that bends little, and the views
// between the captures are those of every knot. (With 32 knots a gap, 0.021 degrees off.)
TEST(SplineFilter, CapturesThatCatchAPanHalfATurnOnBendAsEveryKnotDoes) {
  support::CameraMotion motion = support::CameraMotion::Shaky();
  motion.yaw.rate = ToRadians(28.8);
  constexpr int kCaptures = 60;
  constexpr double kApartS = 18.5;
  SplineSmoothFilter thinned, every;
  ASSERT_TRUE(FeedCapturesUnderAFloorAndEveryKnot(motion, kCaptures, kApartS, thinned, every));
  EXPECT_LT(thinned.spline_->knots().size(), every.spline_->knots().size() / 2);
  EXPECT_LT(WorstDegreesApart(thinned, every, QuartersBetweenCaptures(kCaptures, kApartS)), 0.01);
}

// Captures 2.124 s apart of a shake of 0.7 to 1.1 Hz, which they catch at random each time, so that
// the curve bends hard across every gap, though each gap is short, 32 knot intervals. Thinned
// (here under a floor lowered below the captures' 12,900 intervals), such a gap takes every knot,
// as a long gap that bends takes more: with every second knot the views between the captures were
// 0.012 degrees from those of every knot.
TEST(SplineFilter, ShortGapsThatBendTakeEveryKnot) {
  support::CameraMotion motion = support::CameraMotion::Shaky();
  motion.yaw.rate = ToRadians(20);
  constexpr int kCaptures = 400;
  constexpr double kApartS = 2.124;
  SplineSmoothFilter thinned, every;
  ASSERT_TRUE(FeedCapturesUnderAFloorAndEveryKnot(motion, kCaptures, kApartS, thinned, every));
  // More knots than the floor and four a capture: the grid is thinned.
  EXPECT_GT(static_cast<double>(every.spline_->knots().size()), thinned.knotFloor_ + 4 * kCaptures);
  EXPECT_LT(WorstDegreesApart(thinned, every, QuartersBetweenCaptures(kCaptures, kApartS)), 0.01);
}

// Runs of samples a feed step apart, far from each other, as the frames of a cache whose track
// holds two samples are fed: however many samples the runs hold, the seconds between them hold
// none, so that once those seconds are more knot intervals than the floor, the knots stand by the
// runs and over the gaps, not every interval, and the curve at the runs is that of every knot.
// Here the floor is lowered to a tenth of the gaps' intervals, with 20 s runs of 401 samples every
// 60 s, whose samples alone would buy a knot every interval.
TEST(SplineFilter, DenseRunsFarApartCostTheirKnotsNotTheSecondsBetween) {
  const auto motion = ShakyPan();
  constexpr int kRuns = 100, kRunSamples = 401;
  constexpr double kStep = 0.05, kApartS = 60;
  SplineSmoothFilter thinned, every;
  thinned.knotFloor_ = 6000;
  every.knotFloor_ = 1e9;
  for (SplineSmoothFilter* filter : {&thinned, &every}) {
    for (int run = 0; run < kRuns; ++run) {
      for (int i = 0; i < kRunSamples; ++i) {
        const double t = run * kApartS + i * kStep;
        filter->Feed(motion.Orientation(std::fmod(t, 20)), t, -1);
      }
    }
    ASSERT_EQ(filter->Process(), 0);
  }
  // A knot an interval over each run and its ends, 32 over each gap, and where the path jumps back
  // across the gaps, as here, at most the floor more.
  const double runKnots = (kRunSamples - 1) * kStep / thinned.knotInterval_ + 3;
  EXPECT_LE(static_cast<double>(thinned.spline_->knots().size()),
            kRuns * (runKnots + 32) + 40 + thinned.knotFloor_);
  EXPECT_LT(thinned.spline_->knots().size(), every.spline_->knots().size() / 2);
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    for (int i = 0; i < kRunSamples; i += 10) times.push_back(run * kApartS + i * kStep);
  }
  EXPECT_LT(WorstDegreesApart(thinned, every, times), 0.01);
}

// Dense runs round frames with a few samples spread over each stretch between, as a feed of a
// time map takes: the stretches hold many intervals with no sample, but the samples outnumber
// them, so that a knot every interval costs no more than the samples and the grid stays whole,
// with the views of every knot between the frames too. Here the floor is lowered below the
// stretches' 11,000 intervals, which the 21,700 samples outnumber.
TEST(SplineFilter, StretchesThatTheSamplesOutnumberKeepEveryKnot) {
  const auto motion = ShakyPan();
  constexpr int kRuns = 100, kStretchSamples = 16;
  constexpr double kStep = 0.05, kRunS = 10, kStretchS = 10;
  SplineSmoothFilter lowered, every;
  lowered.knotFloor_ = 1000;
  every.knotFloor_ = 1e9;
  for (SplineSmoothFilter* filter : {&lowered, &every}) {
    for (int run = 0; run < kRuns; ++run) {
      const double at = run * (kRunS + kStretchS);
      for (int i = 0; i <= kRunS / kStep; ++i) {
        const double t = at + i * kStep;
        filter->Feed(motion.Orientation(std::fmod(t, 20)), t, -1);
      }
      for (int j = 1; j <= kStretchSamples; ++j) {
        const double t = at + kRunS + j * kStretchS / (kStretchSamples + 1);
        filter->Feed(motion.Orientation(std::fmod(t, 20)), t, -1);
      }
    }
    ASSERT_EQ(filter->Process(), 0);
  }
  EXPECT_EQ(lowered.spline_->knots().size(), every.spline_->knots().size());
  std::vector<double> times;
  for (double t = 1; t < kRuns * (kRunS + kStretchS) - 1; t += 0.01) times.push_back(t);
  EXPECT_LT(WorstDegreesApart(lowered, every, times), 0.01);
}

// A grid of more knots than the budget is refused before it is laid, thinned or not, and leaves
// no curve, not the one of the clip before; one of as many knots as the budget is fitted.
TEST(SplineFilter, KnotsOverTheBudgetAreRefused) {
  const auto motion = ShakyPan();
  for (const double apartS : {0.05, 30.0}) {
    SCOPED_TRACE(apartS);
    const auto feed = [&](SplineSmoothFilter& filter) {
      for (int i = 0; i < 200; ++i) filter.Feed(motion.Orientation(i * 0.05), i * apartS, -1);
    };
    SplineSmoothFilter unbounded;
    if (apartS > 1) unbounded.knotFloor_ = 0;
    feed(unbounded);
    ASSERT_EQ(unbounded.Process(), 0);
    const double knots = static_cast<double>(unbounded.spline_->knots().size());

    SplineSmoothFilter at, over;
    for (SplineSmoothFilter* filter : {&at, &over}) {
      filter->knotFloor_ = unbounded.knotFloor_;
      FeedClip(*filter, motion, 2);
      ASSERT_EQ(filter->Process(), 0);
      filter->Reset();
      feed(*filter);
    }
    at.knotBudget_ = knots;
    over.knotBudget_ = knots - 1;
    EXPECT_EQ(at.Process(), 0);
    EXPECT_EQ(over.Process(), -1);
    EXPECT_EQ(static_cast<double>(at.spline_->knots().size()), knots);
    EXPECT_FALSE(over.spline_->HasCurve());
    Quaterniond out;
    over.Filter(1, &out);
    EXPECT_TRUE(out.coeffs().allFinite());
  }
}

TEST(SplineFilter, RestoredFilterProcessesFromItsPath) {
  SplineSmoothFilter filter;
  SetUpLens(filter);
  FeedClip(filter, ShakyPan(), 2);
  ByteArchiveReader reader(Bytes(filter));
  SplineSmoothFilter restored;
  ASSERT_TRUE(restored.Deserialize(reader));
  ASSERT_EQ(filter.Process(), 0);
  ASSERT_EQ(restored.Process(), 0);
  for (double t = 0; t <= 2; t += 0.1) {
    Quaterniond a, b;
    filter.Filter(t, &a);
    restored.Filter(t, &b);
    EXPECT_LT(a.angularDistance(b), 1e-9) << t;
  }
}

TEST(SplineFilter, RefitKeepsAWildPathInsideTheLens) {
  support::CameraMotion motion;
  motion.yaw = {.amplitude = ToRadians(50), .frequency = 0.5};
  const auto out_count = [&](bool bound) {
    SplineSmoothFilter filter;
    SetUpLens(filter);
    if (bound) filter.referenceSource_ = [&](double t) { return motion.Orientation(t); };
    FeedClip(filter, motion, 6);
    EXPECT_EQ(filter.Process(), 0);
    filter.referenceSource_ = [&](double t) { return motion.Orientation(t); };
    int out = 0;
    for (size_t i = 0; i < filter.times_.size(); ++i) {
      if (filter.times_[i] >= 0 && filter.times_[i] <= 6 &&
          filter.IsOutOfBoundary(filter.times_[i])) {
        ++out;
      }
    }
    return out;
  };
  const int plain = out_count(false);
  const int refitted = out_count(true);
  EXPECT_GT(plain, 20);
  EXPECT_LT(refitted, plain / 4);
}

// Without a reference source nothing tells where the camera looked, so no view is out.
TEST(SplineFilter, WithoutAReferenceSourceNoViewIsOut) {
  SplineSmoothFilter filter;
  SetUpLens(filter);
  FeedClip(filter, ShakyPan(), 2);
  ASSERT_EQ(filter.Process(), 0);
  EXPECT_FALSE(filter.IsOutOfBoundary(1));
  std::vector<int> out = {7};
  filter.FindOutOfBoundarySamples(out, {0, 1, 2});
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tvq
