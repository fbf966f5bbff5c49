#include "viewpath/footage/rotation_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "filter_fixture.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using namespace tvq::testing;

TEST(RotationFilter, FreeFootageFollowsThePanAndDropsTheShake) {
  for (const int type : {kFreeFootage, kZDirectional, kFullDirectional}) {
    SCOPED_TRACE(type);
    FootageRotation3dFilter_FIR filter;
    SetUpLens(filter);
    filter.stabType_ = type;
    const support::CameraMotion motion = ShakyPan();
    FeedClip(filter, motion, 12);
    ASSERT_EQ(filter.Process(), 0);
    // The smoothed path turns the camera's x axis as the pan does.
    double largest = 0;
    std::complex<double> shake = 0;
    int count = 0;
    for (double t = 2; t <= 10; t += 1 / (4 * kRate)) {
      const Vector3d axis = filter.InterpolateSmoothed(t) * Vector3d::UnitX();
      const double error =
          std::remainder(std::atan2(axis.y(), axis.x()) - motion.yaw.rate * t, 2 * kPi);
      largest = std::max(largest, std::abs(ToDegrees(error)));
      shake += error * std::exp(std::complex<double>(0, -2 * kPi * 5 * t));
      ++count;
    }
    EXPECT_LT(largest, 0.5);
    EXPECT_LT(ToDegrees(2 * std::abs(shake) / count), 0.1);
  }
}

TEST(RotationFilter, LongExposuresKeepThePathNearTheCamera) {
  FootageRotation3dFilter_FIR filter;
  SetUpLens(filter);
  support::CameraMotion motion = ShakyPan();
  motion.yaw.amplitude = ToRadians(3);
  FeedClip(filter, motion, 6, 40);
  ASSERT_EQ(filter.Process(), 0);
  double largest = 0;
  for (size_t i = 0; i < filter.rawOrients_.size(); ++i) {
    largest = std::max(largest, filter.rawOrients_[i].angularDistance(filter.smoothOrients_[i]));
  }
  EXPECT_LT(ToDegrees(largest), 0.25 + 1e-6);
  EXPECT_GT(ToDegrees(largest), 0.1);
}

TEST(RotationFilter, OutputsByType) {
  FootageRotation3dFilter_FIR filter;
  SetUpLens(filter);
  Quaterniond out;
  EXPECT_EQ(filter.Filter(0, &out), FootageRotation3dFilter_FIR::kNotSmoothed);
  const Quaterniond sample = AboutX(0.2) * Quaterniond(Eigen::AngleAxisd(0.4, Vector3d::UnitZ()));
  filter.Feed(sample, 1, -1);
  filter.outputRotation_ = AboutX(0.1);
  ASSERT_EQ(filter.Process(), 0);
  for (double t : {0.0, 1.0, 3.0}) {
    EXPECT_EQ(filter.Filter(t, &out), 0);
    const Quaterniond expected =
        sample.conjugate() * filter.boundry_->faceOrientation * filter.outputRotation_;
    EXPECT_LT(out.angularDistance(expected), 1e-12) << t;
  }
  filter.stabType_ = kStill;
  filter.Filter(1, &out);
  EXPECT_EQ(out.coeffs(), Eigen::Vector4d(0, 0, 1, 0));

  filter.stabType_ = kZDirectional;
  filter.Filter(1, &out);
  EXPECT_NEAR((out * Vector3d::UnitX()).z(), 0, 1e-12);
  filter.stabType_ = kMainAxisDirectional;
  ASSERT_EQ(filter.Process(), 0);
  EXPECT_EQ(filter.mainAxisStatus_, FootageRotation3dFilter_FIR::kTooFewSteepSamples);
  filter.Filter(1, &out);
  const Vector3d look = filter.smoothOrients_[0] * filter.boundry_->faceOrientation *
                        filter.outputRotation_ * filter.referenceVector_;
  EXPECT_TRUE((out * Vector3d::UnitX()).isApprox(look.normalized()));
}

TEST(RotationFilter, RelativeHorizonLevelsASlightRoll) {
  FootageRotation3dFilter_FIR filter;
  SetUpLens(filter);
  filter.stabType_ = TVQ_RELATIVE_HORIZON_LINE_REFINE;
  filter.useGravityCalib_ = false;
  support::CameraMotion motion;
  motion.roll = {.offset = ToRadians(4)};
  motion.yaw = {.rate = ToRadians(5)};
  FeedClip(filter, motion, 4);
  ASSERT_EQ(filter.Process(), 0);
  for (size_t i = 0; i < filter.smoothOrients_.size(); i += 10) {
    const Vector3d up = filter.smoothOrients_[i] * Vector3d::UnitZ();
    const Vector3d raw_up = filter.rawOrients_[i] * Vector3d::UnitZ();
    EXPECT_LT(std::acos(std::min(1.0, up.z())), std::acos(raw_up.z()) - ToRadians(3)) << i;
  }
}

TEST(RotationFilter, UpVectorsStayUpForALevelPan) {
  FootageRotation3dFilter_FIR filter;
  SetUpLens(filter);
  filter.stabType_ = kFullDirectional;
  FeedClip(filter, ShakyPan(), 3);
  ASSERT_EQ(filter.Process(), 0);
  ASSERT_EQ(filter.upVectors_.size(), filter.smoothOrients_.size());
  for (const Vector3d& up : filter.upVectors_) EXPECT_GT(up.z(), 0.999);
  Quaterniond out;
  filter.Filter(1.5, &out);
  EXPECT_GT((out * Vector3d::UnitZ()).z(), 0.999);
}

// A damaged track may hold one arc for a billion seconds along which the camera only rolls about
// its view, held at the edge of a class of views, where rounding alone tells each step's class: 8.6
// degrees from the vertical for the full-directional type, 65 from level for the absolute horizon.
// Their tracking visits such steps one by one, each asking the camera; it stops short of the twenty
// billion steps of the stretch, and what it gives is still a path of rotations and of unit ups
// square to their views.
TEST(RotationFilter, AViewHeldAtTheEdgeOfItsClassForYearsCostsABoundedTracking) {
  constexpr double kStep = 0.05, kSpan = 1e9;
  constexpr int kBeside = 40;
  constexpr int64_t kMostAsked = 10'000'000;
  const struct {
    int stabType;
    double height;
  } cases[] = {{kFullDirectional, std::sqrt(1 - 0.15 * 0.15)},
               {TVQ_ABSOLUTE_HORIZON_LINE_REFINE, std::cos(ToRadians(25))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stabType);
    FootageRotation3dFilter_FIR filter;
    SetUpLens(filter);
    filter.stabType_ = c.stabType;
    // Body to world: the view pitched to the edge, turned by the roll about the view.
    const auto camera = [&](double t) {
      return Quaterniond(Eigen::AngleAxisd(std::asin(c.height), Vector3d::UnitY()) *
                         Eigen::AngleAxisd(2.5 * t / kSpan, Vector3d::UnitX()));
    };
    int64_t asked = 0;
    filter.orientationSource_ = [&](double t) {
      if (++asked > kMostAsked) throw std::runtime_error("asked the camera too often");
      return camera(t).conjugate();
    };
    for (const double start : {0.0, kSpan}) {
      for (int i = 0; i < kBeside; ++i) {
        const double t = start + i * kStep;
        filter.Feed(camera(t).conjugate(), t, -1);
      }
    }
    filter.feedCount_ =
        static_cast<size_t>(std::llround((kSpan + (kBeside - 1) * kStep) / kStep)) + 1;
    bool processed = false;
    EXPECT_NO_THROW(processed = filter.Process() == 0);
    if (!processed) continue;
    for (const Quaterniond& q : filter.smoothOrients_) EXPECT_NEAR(q.norm(), 1, 1e-9);
    if (c.stabType != kFullDirectional) continue;
    ASSERT_EQ(filter.upVectors_.size(), filter.times_.size());
    for (size_t i = 0; i < filter.upVectors_.size(); ++i) {
      const Vector3d view = filter.smoothOrients_[i] * Vector3d::UnitX();
      EXPECT_NEAR(filter.upVectors_[i].norm(), 1, 1e-9) << i;
      EXPECT_NEAR(filter.upVectors_[i].dot(view), 0, 1e-9) << i;
    }
  }
}

// A levelling feed whose left-out stretches bend in part is smoothed over the steps they stand
// for; a camera that fails while the path is smoothed leaves the feed as it was fed, and the next
// smoothing is that of a filter that never failed.
TEST(RotationFilter, ALevellingThatFailsLeavesItsFeedAsItWasFed) {
  constexpr double kStep = 0.05, kFrameS = 30, kRateHz = 20;
  constexpr int kFrames = 8;
  // Panning level, and for the first half shaking too, so that only those stretches bend.
  const auto camera = [](double t) {
    support::CameraMotion motion;
    motion.yaw.rate = ToRadians(3);
    if (t < kFrameS * kFrames / 2) {
      motion.pitch = {.amplitude = ToRadians(2), .frequency = 0.3};
      motion.roll = {.amplitude = ToRadians(3), .frequency = 0.2};
    }
    return motion.Orientation(t);
  };
  for (const int type : {TVQ_ABSOLUTE_HORIZON_LINE_REFINE, TVQ_RELATIVE_HORIZON_LINE_REFINE}) {
    SCOPED_TRACE(type);
    int64_t asked = 0, failAt = 0;
    const auto fed = [&] {
      auto filter = std::make_unique<FootageRotation3dFilter_FIR>();
      SetUpLens(*filter);
      filter->stabType_ = type;
      filter->orientationSource_ = [&](double t) {
        if (++asked == failAt) throw std::runtime_error("the camera failed");
        return camera(t).conjugate();
      };
      for (int frame = 0; frame < kFrames; ++frame) {
        for (int i = -30; i < 30; ++i) {
          const double t = kFrameS * frame + i / kRateHz;
          if (t >= 0 && t <= kFrameS * (kFrames - 1)) filter->Feed(camera(t).conjugate(), t, -1);
        }
      }
      filter->feedCount_ = static_cast<size_t>(std::llround(kFrameS * (kFrames - 1) / kStep)) + 1;
      return filter;
    };
    const auto whole = fed();
    const std::vector<double> times = whole->times_;
    const FootageFilterBase_FIR::Quaternions raws = whole->rawOrients_;
    ASSERT_EQ(whole->Process(), 0);
    const int64_t calls = asked;
    ASSERT_GT(calls, 100);
    const FootageFilterBase_FIR::Quaternions smoothed = whole->smoothOrients_;
    // The camera is asked for the steps that stand for the stretches, then while the path is
    // smoothed, last.
    std::vector<int64_t> failures;
    for (int64_t k = 1; k < calls - 8; k += calls / 6) failures.push_back(k);
    for (int64_t k = calls - 8; k <= calls; ++k) failures.push_back(k);
    int failed = 0;
    for (const int64_t k : failures) {
      SCOPED_TRACE(k);
      asked = 0;
      failAt = k;
      const auto filter = fed();
      asked = 0;
      bool threw = false;
      try {
        filter->Process();
      } catch (const std::runtime_error&) {
        threw = true;
      }
      if (!threw) continue;
      ++failed;
      EXPECT_EQ(filter->times_, times);
      ASSERT_EQ(filter->rawOrients_.size(), raws.size());
      for (size_t i = 0; i < raws.size(); ++i) {
        EXPECT_EQ(filter->rawOrients_[i].coeffs(), raws[i].coeffs()) << i;
      }
      failAt = 0;
      ASSERT_EQ(filter->Process(), 0);
      ASSERT_EQ(filter->smoothOrients_.size(), smoothed.size());
      for (size_t i = 0; i < smoothed.size(); ++i) {
        EXPECT_EQ(filter->smoothOrients_[i].coeffs(), smoothed[i].coeffs()) << i;
      }
      for (double t = 0; t < kFrameS * (kFrames - 1); t += kFrameS / 7) {
        EXPECT_EQ(filter->InterpolateSmoothed(t).coeffs(), whole->InterpolateSmoothed(t).coeffs());
      }
    }
    EXPECT_EQ(failed, static_cast<int>(failures.size()));
  }
}

// A time-lapse's track as trimming keeps it, 60 samples at 20 Hz round each frame, with the
// camera between two samples on the arc from one to the next, as the stabiliser answers; and two
// filters of it, one fed every 50 ms step and one only the steps within 5 s of a sample, which
// stands for every step, as the render library feeds a time-lapse.
struct TimeLapseFeeds {
  static constexpr double kStep = 0.05, kReach = 5;

  TimeLapseFeeds(const support::CameraMotion& motion, double frame_seconds, int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      for (int i = -30; i < 30; ++i) {
        const double t = frame_seconds * frame + i / 20.0;
        if (t < 0) continue;
        times.push_back(t);
        track.push_back(motion.Orientation(t));
      }
    }
    end = frame_seconds * (frames - 1);
    camera = [this](double t) {
      if (!(t > times.front())) return track.front();
      if (!(t < times.back())) return track.back();
      const size_t i = std::upper_bound(times.begin(), times.end(), t) - times.begin() - 1;
      return track[i].slerp((t - times[i]) / (times[i + 1] - times[i]), track[i + 1]);
    };
  }

  void Feed(FootageRotation3dFilter_FIR& every, FootageRotation3dFilter_FIR& thinned) const {
    const auto steps = static_cast<size_t>(std::llround(end / kStep)) + 1;
    for (size_t k = 0; k < steps; ++k) {
      const double t = std::min(static_cast<double>(k) * kStep, end);
      every.Feed(camera(t), t, -1);
      const auto near = std::lower_bound(times.begin(), times.end(), t - kReach);
      if (near != times.end() && *near <= t + kReach) thinned.Feed(camera(t), t, -1);
    }
    thinned.feedCount_ = steps;
    every.orientationSource_ = thinned.orientationSource_ = camera;
  }

  // Both filters on the lens under `type`, fed and processed.
  void FeedAndProcess(int type, FootageRotation3dFilter_FIR& every,
                      FootageRotation3dFilter_FIR& thinned) const {
    for (FootageRotation3dFilter_FIR* filter : {&every, &thinned}) {
      SetUpLens(*filter);
      filter->stabType_ = type;
    }
    Feed(every, thinned);
    EXPECT_EQ(every.Process(), 0);
    EXPECT_EQ(thinned.Process(), 0);
  }

  // In degrees, the widest angle between the two filters' views, every 0.6 s of the clip.
  double WidestApart(FootageRotation3dFilter_FIR& a, FootageRotation3dFilter_FIR& b) const {
    double widest = 0;
    for (double t = 0; t <= end; t += 0.6) {
      Quaterniond p, q;
      a.Filter(t, &p);
      b.Filter(t, &q);
      widest = std::max(widest, p.angularDistance(q));
    }
    return ToDegrees(widest);
  }

  std::vector<double> times;
  std::vector<Quaterniond> track;
  double end = 0;
  OrientationFunction camera;
};

// The types that smooth the path by passes, after a windowed mean or without one, view a thinned
// time-lapse at its frames and between them as the feed of every step does: beside a stretch that
// the feed leaves out the camera turns along one arc, which neither the mean nor a pass moves.
// Smoothed beside the gap, a sample of the types without a mean reached across it to the sample
// on its far side, by as much as the lens allows: the bullet times were 62 degrees off between
// the frames, and the types smoothed by one pass 58.
TEST(RotationFilter, TypesSmoothedByPassesViewAThinnedTimeLapseAsEveryStep) {
  const TimeLapseFeeds feeds(support::CameraMotion::Shaky(), 60, 12);
  for (const int type :
       {kZDirectional, kFreeFootage, kBulletTime, kBulletTime_Offline, kBulletTimeZDirectional,
        kBulletTimePomu, kStabOffWIthGravityAdjust, kStabHyperlapse}) {
    SCOPED_TRACE(type);
    FootageRotation3dFilter_FIR every, thinned;
    feeds.FeedAndProcess(type, every, thinned);
    ASSERT_LT(thinned.times_.size(), every.times_.size() / 2);
    EXPECT_LT(feeds.WidestApart(every, thinned), 0.01);
  }
}

// A turn of the path from one step on, as a thinned feed's stretch left out and the samples held
// as fed beside it differ from every step's, moves the smoothed path of its type, through the
// windowed mean and the passes, by less than the rounding of a float beyond the reach that such a
// feed keeps round its frames, less the samples held (half the 3 s window and one): by less than
// 2^-17 of the turn, a float's rounding for a turn of 2^-7 radians. And the reach is no wider than
// it must be: ten steps within it the turn still shows.
TEST(RotationFilter, ATurnOfThePathMovesItsSmoothingOnlyWithinTheReachOfItsType) {
  constexpr double kStep = 0.05;
  constexpr int64_t kHeld = 3 / kStep / 2 + 1;
  constexpr double kTurn = 0.01;
  constexpr double kNegligible = 0x1p-17;
  constexpr int64_t kWithin = 10;
  for (const int type : {kZDirectional, kReferenceDirectional, kFreeFootage, kFullDirectional}) {
    SCOPED_TRACE(type);
    const int64_t reach = FootageRotation3dFilter_FIR::SmoothingReachSteps(type, kStep) - kHeld;
    const int64_t edge = reach + 20;
    FootageRotation3dFilter_FIR still, turned;
    for (auto* filter : {&still, &turned}) {
      SetUpLens(*filter);
      filter->stabType_ = type;
      for (int64_t i = 0; i <= 2 * edge; ++i) {
        const Quaterniond turn =
            filter == &turned && i >= edge ? AboutX(kTurn) : Quaterniond::Identity();
        filter->Feed(AboutZ(0.3) * turn, static_cast<double>(i) * kStep, -1);
      }
      ASSERT_EQ(filter->Process(), 0);
    }
    double beyond = 0, inside = 0;
    for (int64_t i = 0; i < edge; ++i) {
      const double share =
          still.smoothOrients_[i].angularDistance(turned.smoothOrients_[i]) / kTurn;
      if (edge - i >= reach) beyond = std::max(beyond, share);
      if (edge - i == reach - kWithin) inside = share;
    }
    EXPECT_LT(beyond, kNegligible);
    EXPECT_GT(inside, kNegligible);
  }
}

TEST(RotationFilter, LookUpRateCountsSteepViews) {
  FootageRotation3dFilter_FIR filter;
  SetUpLens(filter);
  support::CameraMotion motion;
  motion.pitch = {.rate = ToRadians(30)};
  FeedClip(filter, motion, 2);
  filter.stabType_ = kStabOff;
  filter.Process();
  const double x[3] = {1, 0, 0};
  EXPECT_EQ(filter.GetLookUpRate(kPi / 2, x), 0);
  // The pitch passes 30 degrees half-way, and 60 degrees at the end.
  EXPECT_NEAR(filter.GetLookUpRate(ToRadians(30), x), 0.5, 0.05);
  EXPECT_NEAR(filter.GetLookUpRate(ToRadians(60), x), 0, 0.05);
  FootageRotation3dFilter_FIR empty;
  EXPECT_TRUE(std::isnan(empty.GetLookUpRate(0.1, x)));
}

// The main-axis analysis counts the steps of a thinned time-lapse as a feed of every step does: its
// steep views, the runs of steps whose axis holds, and the sides of the views along the longest.
// Counted in samples, the main axis was 0.8 to 2.3 degrees off, and the views up to 2.4. A pan
// whose steps all turn about the vertical holds its axis over the whole clip, whose sides, past
// 200,000 steps, were summed only up to there: the views of 30 frames 400 s apart were up to 116
// degrees off. A stretch of billions of steps, as a damaged track holds, is passed over as a whole.
TEST(RotationFilter, TheMainAxisOfAThinnedTimeLapseIsThatOfEveryStep) {
  const struct {
    support::CameraMotion motion;
    double frame_seconds;
    int frames;
  } shapes[] = {{support::CameraMotion::Shaky(), 60, 12},
                {support::CameraMotion::Shaky(), 20, 30},
                {support::CameraMotion::Shaky(), 300, 4},
                {ShakyPan(), 400, 30}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.frame_seconds);
    const TimeLapseFeeds feeds(shape.motion, shape.frame_seconds, shape.frames);
    FootageRotation3dFilter_FIR every, thinned;
    feeds.FeedAndProcess(kMainAxisDirectional, every, thinned);
    ASSERT_LT(thinned.times_.size(), every.times_.size() * 3 / 4);
    ASSERT_EQ(every.mainAxisStatus_, FootageRotation3dFilter_FIR::kMainAxisFound);
    EXPECT_EQ(thinned.mainAxisStatus_, every.mainAxisStatus_);
    EXPECT_LT(ToDegrees(std::acos(std::min(1.0, thinned.mainAxis_.dot(every.mainAxis_)))), 1e-6);
    EXPECT_EQ(thinned.mainAxisUp_, every.mainAxisUp_);
    EXPECT_LT(feeds.WidestApart(every, thinned), 0.01);
  }
  FootageRotation3dFilter_FIR far;
  SetUpLens(far);
  far.stabType_ = kMainAxisDirectional;
  const support::CameraMotion motion = support::CameraMotion::Shaky();
  for (const double start : {0.0, 1e9}) {
    for (int i = 0; i < 100; ++i) far.Feed(motion.Orientation(i * 0.05), start + i * 0.05, -1);
  }
  far.feedCount_ = static_cast<size_t>(std::llround((1e9 + 99 * 0.05) / 0.05)) + 1;
  ASSERT_EQ(far.Process(), 0);
  EXPECT_EQ(far.mainAxisStatus_, FootageRotation3dFilter_FIR::kMainAxisFound);
  EXPECT_NEAR(far.mainAxis_.norm(), 1, 1e-12);
}

// The reference vector is kept as it is set, and the main-axis analysis counts a view as steep by
// the height of the reference vector it turns, its length included: one twice as long as a unit
// counts views at half the height, one half as long at twice the height. Fed every step and thinned
// to the two ends of a still stretch, whose left-out steps count as fed ones.
TEST(RotationFilter, TheMainAxisCountsSteepViewsByTheReferenceVectorAsItIsSet) {
  const struct {
    double length, unit_height;
    int32_t status;
  } cases[] = {
      {1, 0.2, FootageRotation3dFilter_FIR::kMainAxisFound},
      {1, 0.12, FootageRotation3dFilter_FIR::kTooFewSteepSamples},
      {2, 0.12, FootageRotation3dFilter_FIR::kMainAxisFound},
      {0.5, 0.2, FootageRotation3dFilter_FIR::kTooFewSteepSamples},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length << ", height " << c.unit_height);
    // The stored conjugate of a turn about x by theta lifts z to cos(theta).
    const Quaterniond tilted = AboutX(std::acos(c.unit_height));
    const double reference[3] = {0, 0, c.length};
    FootageRotation3dFilter_FIR every, thinned;
    for (FootageRotation3dFilter_FIR* filter : {&every, &thinned}) {
      SetUpLens(*filter);
      filter->stabType_ = kMainAxisDirectional;
      filter->SetReferenceVector(reference);
      filter->orientationSource_ = [&](double) { return tilted; };
    }
    constexpr int kSteps = 100, kEnds = 20;
    for (int k = 0; k < kSteps; ++k) {
      every.Feed(tilted, k * 0.05, -1);
      if (k < kEnds || k >= kSteps - kEnds) thinned.Feed(tilted, k * 0.05, -1);
    }
    thinned.feedCount_ = kSteps;
    ASSERT_EQ(every.Process(), 0);
    ASSERT_EQ(thinned.Process(), 0);
    EXPECT_EQ(every.mainAxisStatus_, c.status);
    EXPECT_EQ(thinned.mainAxisStatus_, c.status);
  }
}

// The smoothed path that the filter gives between its samples is the one its views compose, also
// for a horizon-levelling type between the frames of a thinned time-lapse, where a view is the
// camera's own levelled, not the arc between the levelled samples either side (up to 1.8 degrees
// from it).
TEST(RotationFilter, TheSmoothedPathBetweenSamplesIsTheOneTheViewsCompose) {
  const TimeLapseFeeds feeds(support::CameraMotion::Shaky(), 60, 6);
  for (const int type :
       {kFreeFootage, TVQ_RELATIVE_HORIZON_LINE_REFINE, TVQ_ABSOLUTE_HORIZON_LINE_REFINE}) {
    SCOPED_TRACE(type);
    FootageRotation3dFilter_FIR every, thinned;
    feeds.FeedAndProcess(type, every, thinned);
    thinned.outputRotation_ = AboutX(0.3);
    double worst = 0;
    for (double t = 0; t <= feeds.end; t += 0.35) {
      Quaterniond view;
      thinned.Filter(t, &view);
      const Quaterniond composed = thinned.InterpolateSmoothed(t) *
                                   thinned.boundry_->faceOrientation * thinned.outputRotation_;
      worst = std::max(worst, view.angularDistance(composed));
    }
    EXPECT_LT(worst, 1e-12);
  }
}

// Times handed back that rise and fall, as a damaged cache's may, can stand for more steps than a
// count holds: twelve thousand rises, each of nearly 1e15 steps, are analysed as the samples
// they are, and the rate counts them without overflow.
TEST(RotationFilter, TimesHandedBackThatStandForMoreStepsThanACountHoldsAreCountedAsSamples) {
  constexpr int kRises = 12000;
  FootageRotation3dFilter_FIR filter;
  SetUpLens(filter);
  filter.stabType_ = kMainAxisDirectional;
  const support::CameraMotion motion = support::CameraMotion::Shaky();
  std::vector<double> times;
  for (int i = 0; i <= 2 * kRises; ++i) {
    filter.Feed(motion.Orientation(i * 0.05), i * 0.05, -1);
    times.push_back(i == 2 * kRises ? 1 : i % 2 == 0 ? 0 : 0.9e9);
  }
  filter.feedCount_ = 1000001;
  ASSERT_EQ(filter.Process(), 0);
  ASSERT_EQ(filter.SetFootageFilterData(times, filter.smoothOrients_), 0);
  // Times that are not those fed stand for themselves; counted as the feed's, they would stand for
  // far more steps.
  EXPECT_EQ(filter.SpacedCount(), times.size());
  filter.feedCount_ = 1000001;
  ASSERT_EQ(filter.Process(), 0);
  EXPECT_EQ(filter.mainAxisStatus_, FootageRotation3dFilter_FIR::kMainAxisFound);
  EXPECT_NEAR(filter.mainAxis_.norm(), 1, 1e-12);
  const double z[3] = {0, 0, 1};
  const double rate = filter.GetLookUpRate(0.3, z);
  EXPECT_TRUE(rate >= 0 && rate <= 1) << rate;
}

// The share of the views that look within an angle of the vertical is the share of every step's,
// whichever steps a feed leaves out: a thinned time-lapse counted its fed steps alone, which stand
// for a third of the clip, and gave 0.79 where every step gives 0.96.
TEST(RotationFilter, TheLookUpRateOfAThinnedTimeLapseIsThatOfEveryStep) {
  support::CameraMotion motion = support::CameraMotion::Shaky();
  motion.pitch.offset = 0.5;
  const TimeLapseFeeds feeds(motion, 60, 8);
  const double directions[][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0.6, -0.3, 0.74}};
  for (const int type : {kZDirectional, kFullDirectional, kFreeFootage, kBulletTimeZDirectional,
                         TVQ_RELATIVE_HORIZON_LINE_REFINE, TVQ_ABSOLUTE_HORIZON_LINE_REFINE}) {
    FootageRotation3dFilter_FIR every, thinned;
    feeds.FeedAndProcess(type, every, thinned);
    for (const auto& direction : directions) {
      for (const double angle : {0.2, 0.5, 0.9, 1.3}) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << type << ", direction " << direction[0] << " " << direction[1]
                     << " " << direction[2] << ", angle " << angle);
        const double rate = every.GetLookUpRate(angle, direction);
        EXPECT_NEAR(thinned.GetLookUpRate(angle, direction), rate, 1e-3);
      }
    }
  }
}

// Along a stretch that a feed leaves out, the steps are counted in closed form: as many as the
// filter's own views at every step of the arc turn the direction within the angle of the vertical,
// over generated arcs of 1e-6 rad to half a turn and of 2 to 20,000 steps.
TEST(RotationFilter, TheLookUpRateCountsTheStepsOfAnArcLeftOutAsEachStepLooks) {
  std::mt19937 random(7);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  const auto unit = [&] {
    Vector3d v(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
    return Vector3d(v.normalized());
  };
  for (int shape = 0; shape < 200; ++shape) {
    const auto steps = static_cast<int64_t>(std::exp(uniform(std::log(2), std::log(20000))));
    const double arc = std::exp(uniform(std::log(1e-6), std::log(kPi)));
    const Quaterniond a(Eigen::AngleAxisd(uniform(0, kPi), unit()));
    const Quaterniond b = a * Quaterniond(Eigen::AngleAxisd(arc, unit()));
    const Vector3d v = uniform(0.5, 2) * unit();
    const double direction[3] = {v.x(), v.y(), v.z()};
    const double angle = uniform(-0.2, 1.7);
    SCOPED_TRACE(::testing::Message() << "shape " << shape << ": " << steps << " steps, arc " << arc
                                      << ", angle " << angle);
    FootageRotation3dFilter_FIR filter;
    SetUpLens(filter);
    filter.stabType_ = kStabOff;
    const double span = 0.05 * static_cast<double>(steps);
    filter.Feed(a.conjugate(), 0, -1);
    filter.Feed(b.conjugate(), span, -1);
    filter.feedCount_ = static_cast<size_t>(steps) + 1;
    ASSERT_EQ(filter.Process(), 0);
    int64_t steep = 0;
    for (int64_t k = 0; k <= steps; ++k) {
      const double t = span * static_cast<double>(k) / static_cast<double>(steps);
      const Vector3d turned = filter.InterpolateSmoothed(t) * v;
      steep += std::abs(turned.normalized().z()) > std::cos(kPi / 2 - angle) ? 1 : 0;
    }
    EXPECT_EQ(std::llround(filter.GetLookUpRate(angle, direction) * double(steps + 1)), steep);
  }
}

TEST(RotationFilter, FootageDataAndArchiveRoundTrip) {
  FootageRotation3dFilter_FIR filter;
  SetUpLens(filter);
  filter.stabType_ = kFullDirectional;
  FeedClip(filter, ShakyPan(), 2, 20);
  ASSERT_EQ(filter.Process(), 0);

  FootageRotation3dFilter_FIR restored;
  ByteArchiveReader reader(Bytes(filter));
  ASSERT_TRUE(restored.Deserialize(reader));
  EXPECT_EQ(reader.remaining(), 0u);
  for (double t = -0.1; t < 2.2; t += 0.0173) {
    Quaterniond a, b;
    EXPECT_EQ(filter.Filter(t, &a), restored.Filter(t, &b));
    EXPECT_EQ(a.coeffs(), b.coeffs()) << t;
  }

  std::vector<double> times;
  FootageFilterBase_FIR::Quaternions orients;
  EXPECT_EQ(filter.GetFootageFilterData(&times, &orients), 0);
  EXPECT_EQ(times, filter.times_);
  FootageRotation3dFilter_FIR cached;
  SetUpLens(cached);
  EXPECT_EQ(cached.GetFootageFilterData(&times, &orients), 1);
  EXPECT_EQ(cached.SetFootageFilterData({}, {}), 1);
  EXPECT_EQ(cached.SetFootageFilterData({1, 2}, {Quaterniond::Identity()}), 1);
  EXPECT_TRUE(cached.times_.empty());
  EXPECT_EQ(cached.SetFootageFilterData(filter.times_, filter.smoothOrients_), 0);
  cached.stabType_ = kFreeFootage;
  filter.stabType_ = kFreeFootage;
  Quaterniond a, b;
  filter.Filter(0.7, &a);
  cached.Filter(0.7, &b);
  EXPECT_LT(a.angularDistance(b), 1e-12);

  // Up vectors that do not match the path are refused.
  filter.upVectors_.pop_back();
  ByteArchiveReader short_ups(Bytes(filter));
  EXPECT_FALSE(FootageRotation3dFilter_FIR().Deserialize(short_ups));
}

// A full-directional filter of a clip of 2 s at 20 Hz standing for four times the steps it was fed,
// as a feed that leaves steps out does, with the camera still between them.
void StandForMoreSteps(FootageRotation3dFilter_FIR& filter) {
  SetUpLens(filter);
  filter.stabType_ = kFullDirectional;
  filter.orientationSource_ = [](double) { return Quaterniond::Identity(); };
  FeedClip(filter, ShakyPan(), 2, 20);
  filter.feedCount_ = 4 * filter.times_.size();
}

// Every view at `times` is a rotation.
void ExpectRotationsAt(FootageRotation3dFilter_FIR& filter, const std::vector<double>& times) {
  for (const double t : times) {
    Quaterniond view;
    ASSERT_EQ(filter.Filter(t, &view), 0);
    EXPECT_NEAR(view.norm(), 1, 1e-9) << t;
  }
}

// A track handed back with a time or an orientation that is no number, or with lists of other
// lengths, is refused and changes nothing. One whose times are not those that a filter standing for
// more steps than it was fed was fed, such as a damaged cache's whose times leap far past the whole
// feed or fall back, stands for itself: it counts no steps left out, and every view asked is a
// rotation, also after the filter smooths its feed over those times.
TEST(RotationFilter, ATrackHandedBackIsRefusedWithNoNumberAndOfOtherTimesStandsForItself) {
  FootageRotation3dFilter_FIR filter;
  StandForMoreSteps(filter);
  const size_t standsFor = filter.feedCount_;
  ASSERT_EQ(filter.Process(), 0);
  const std::vector<double> fedTimes = filter.times_;
  const FootageFilterBase_FIR::Quaternions path = filter.smoothOrients_;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* damage;
    size_t at;
    double time, x;
    bool shorter;
  } refused[] = {{"a time that is no number", 1, nan, 0, false},
                 {"an infinite time", 1, inf, 0, false},
                 {"minus an infinite time", 0, -inf, 0, false},
                 {"an orientation that is no number", 5, 0.25, nan, false},
                 {"an infinite orientation", 5, 0.25, inf, false},
                 {"one orientation short", 0, 0, 0, true}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.damage);
    std::vector<double> times = fedTimes;
    FootageFilterBase_FIR::Quaternions orients = path;
    times[c.at] = c.time;
    orients[c.at].x() = c.x;
    if (c.shorter) orients.pop_back();
    const std::vector<Vector3d> ups = filter.upVectors_;
    EXPECT_EQ(filter.SetFootageFilterData(times, orients), FootageFilterBase_FIR::kNoFootageData);
    EXPECT_EQ(filter.times_, fedTimes);
    ASSERT_EQ(filter.smoothOrients_.size(), path.size());
    for (size_t i = 0; i < path.size(); ++i) {
      EXPECT_EQ(filter.smoothOrients_[i].coeffs(), path[i].coeffs());
    }
    EXPECT_EQ(filter.upVectors_, ups);
    EXPECT_EQ(filter.SpacedCount(), standsFor);
  }
  EXPECT_EQ(filter.SetFootageFilterData({}, {}), FootageFilterBase_FIR::kNoFootageData);

  std::vector<double> leaping = fedTimes, falling = fedTimes;
  leaping[1] = 1e300;
  std::reverse(falling.begin(), falling.end());
  for (const auto& times : {leaping, falling}) {
    ASSERT_EQ(filter.SetFootageFilterData(times, path), 0);
    EXPECT_EQ(filter.SpacedCount(), times.size());
    for (const bool smoothed : {false, true}) {
      if (smoothed) {
        ASSERT_EQ(filter.Process(), 0);
      }
      ExpectRotationsAt(filter, {times[0] + 1e-3, 0.5 * (times[0] + times[2]), 0.77, 1.9});
    }
  }
}

// A filter standing for more steps than it was fed, fed after that a time far past the rest and
// then one back among them, as the lists that follow a feed may be: the gap to the far time stands
// for more steps than any count holds, and neither the full-directional tracking nor the absolute
// horizon's levelling counts any in it; every up and view stays a unit vector and a rotation.
TEST(RotationFilter, TheTrackingCountsNoStepsInAGapLongerThanTheFeed) {
  for (const int type : {kFullDirectional, TVQ_ABSOLUTE_HORIZON_LINE_REFINE}) {
    SCOPED_TRACE(type);
    FootageRotation3dFilter_FIR filter;
    StandForMoreSteps(filter);
    filter.stabType_ = type;
    filter.Feed(Quaterniond::Identity(), 1e300, -1);
    filter.Feed(Quaterniond::Identity(), 2.05, -1);
    filter.feedCount_ += 2;
    ASSERT_EQ(filter.Process(), 0);
    if (type == kFullDirectional) {
      ASSERT_EQ(filter.upVectors_.size(), filter.times_.size());
      for (const Vector3d& up : filter.upVectors_) EXPECT_NEAR(up.norm(), 1, 1e-9);
    }
    ExpectRotationsAt(filter, {0.3, 1.99, 2.02});
  }
}

TEST(RotationFilter, FailedRestoreLeavesTheFilterAsItWas) {
  FootageRotation3dFilter_FIR saved;
  SetUpLens(saved);
  saved.stabType_ = kFullDirectional;
  FeedClip(saved, ShakyPan(), 0.5, 20);
  ASSERT_EQ(saved.Process(), 0);
  const std::vector<char> bytes = Bytes(saved);

  FootageRotation3dFilter_FIR filter;
  SetUpLens(filter);
  filter.stabType_ = kMainAxisDirectional;
  filter.outputRotation_ = AboutX(0.3);
  FeedClip(filter, support::CameraMotion{}, 0.3);
  ASSERT_EQ(filter.Process(), 0);
  const std::vector<char> before = Bytes(filter);
  const auto refused = [&](std::vector<char> archive) {
    ByteArchiveReader reader(std::move(archive));
    try {
      return !filter.Deserialize(reader);
    } catch (const std::runtime_error&) {
      return true;
    }
  };

  size_t changed = 0, first_changed = 0, accepted = 0;
  for (size_t length = 0; length < bytes.size(); ++length) {
    accepted += !refused({bytes.begin(), bytes.begin() + length});
    if (Bytes(filter) != before && changed++ == 0) first_changed = length;
  }
  EXPECT_EQ(accepted, 0u);
  EXPECT_EQ(changed, 0u) << "first after a restore of " << first_changed << " bytes";

  // Whole, but with one up vector fewer than the path has orientations.
  saved.upVectors_.pop_back();
  EXPECT_TRUE(refused(Bytes(saved)));
  EXPECT_EQ(Bytes(filter), before);
  saved.upVectors_.clear();
  EXPECT_FALSE(refused(Bytes(saved)));
  EXPECT_EQ(Bytes(filter), Bytes(saved));
}

// Whether the eight border points of the view seen through each quaternion (x y z w, one a line)
// land inside the lens, projected by numpy from the boundary's archived camera models: one 0 or 1
// a quaternion, 1 for outside.
constexpr char kBorderCheck[] = R"(
import struct, sys
import numpy as np
data = bytes.fromhex(sys.argv[1])
at = 0
def take(fmt):
    global at
    values = struct.unpack_from("<" + fmt, data, at)
    at += struct.calcsize("<" + fmt)
    return values
def text():
    (size,) = take("i")
    return take(f"{size}s")[0]
def vector():
    rows, cols, x, y = take("qqdd")
    assert (rows, cols) == (2, 1)
    return np.array([x, y])
def quaternion():
    x, y, z, w = take("4d")
    return np.array([w, x, y, z])
assert text() == b"StereoscopicProjectBoundry" and text() == b"ProjectBoundry"
assert text() == b"PolynomialDistortProjection"
k = np.array(take("4d"))
lens_center, lens_size = vector(), vector()
max_theta, fx, fy, _, _, mirror = take("6d")
take("i")
lens, snapped, adjust, reference = (quaternion() for _ in range(4))
_, _, _, valid_radius = take("4d")
take("i"); take("d"); take("i"); quaternion(); take("i")
vector(); take("2d"); vector(); vector()
assert text() == b"StereographicProjection"
view_fx, _, view_fy, _, xi = take("5d")
view_center = vector()

def product(a, b):
    w1, x1, y1, z1 = a
    w2, x2, y2, z2 = b
    return np.array([w1*w2 - x1*x2 - y1*y2 - z1*z2, w1*x2 + x1*w2 + y1*z2 - z1*y2,
                     w1*y2 - x1*z2 + y1*w2 + z1*x2, w1*z2 + x1*y2 - y1*x2 + z1*w2])
def conjugate(q):
    return q * np.array([1, -1, -1, -1])
def rotate(q, v):
    return product(product(q, np.concatenate([[0], v])), conjugate(q))[1:]

size = 2 * (view_center + 0.5)
right, bottom = size - 1
middle = (size - 1) / 2
border = [(0, 0), (middle[0], 0), (right, 0), (right, middle[1]), (right, bottom),
          (middle[0], bottom), (0, bottom), (0, middle[1])]
def unproject(pixel):
    x, y = (np.array(pixel) - view_center) / np.array([view_fx, view_fy])
    r2 = x * x + y * y
    z = 1 - xi * (r2 + 1) / (xi + np.sqrt(1 + (1 - xi * xi) * r2))
    return np.array([x, y, z]) / np.sqrt(r2 + z * z)
radius = lambda theta: theta * (((k[3] * theta + k[2]) * theta + k[1]) * theta + k[0])
grid = np.linspace(0, np.pi, 721)
grows = np.diff(radius(grid)) > 0
fold = grid[np.argmin(grows)] if not grows.all() else np.pi
edge = 0.01 * lens_size.max()
def covered(ray):
    theta = np.arctan2(np.hypot(ray[0], ray[1]), ray[2])
    if not theta < min(max_theta, fold):
        return False
    azimuth = ray[:2] / np.hypot(ray[0], ray[1])
    point = radius(theta) * azimuth
    pixel = np.array([mirror * fx * point[0], fy * point[1]]) + lens_center
    return bool((pixel >= edge).all() and (pixel <= lens_size - edge).all() and
                np.linalg.norm(pixel - lens_center) <= valid_radius)
fixed = product(product(reference, adjust), conjugate(snapped))
for line in sys.stdin.read().split("\n"):
    if not line.strip():
        continue
    x, y, z, w = map(float, line.split())
    to_lens = product(lens, product(np.array([w, x, y, z]), fixed))
    print(int(not all(covered(rotate(to_lens, unproject(p))) for p in border)))
)";

std::vector<double> OutsideByNumpy(const ProjectBoundry& boundary,
                                   const std::vector<Quaterniond>& views) {
  ByteArchiveWriter writer;
  boundary.Serialize(writer);
  std::string lines;
  for (const Quaterniond& q : views) {
    for (const double c : q.coeffs()) lines += std::to_string(c) + ' ';
    lines += '\n';
  }
  return support::ParseNumbers(support::RunPython(kBorderCheck, {Hex(writer.bytes())}, lines));
}

TEST(RotationFilter, LargeShakeStaysInsideTheLens) {
  FootageRotation3dFilter_FIR filter;
  SetUpLens(filter);
  support::CameraMotion motion;
  motion.yaw = {.amplitude = ToRadians(40), .frequency = 0.5};
  motion.pitch = {.amplitude = ToRadians(25), .frequency = 0.3};
  FeedClip(filter, motion, 8);
  ASSERT_EQ(filter.Process(), 0);
  std::vector<Quaterniond> views;
  int moved = 0;
  for (size_t i = 30; i + 30 < filter.smoothOrients_.size(); ++i) {
    views.push_back(filter.rawOrients_[i].conjugate() * filter.smoothOrients_[i]);
    EXPECT_FALSE(filter.boundry_->IsOutOfBoundry(views.back())) << i;
    if (views.back().angularDistance(Quaterniond::Identity()) > ToRadians(5)) ++moved;
  }
  EXPECT_GT(moved, 30);
  const std::vector<double> outside = OutsideByNumpy(*filter.boundry_, views);
  ASSERT_EQ(outside.size(), views.size());
  for (size_t i = 0; i < views.size(); ++i) EXPECT_EQ(outside[i], 0) << i + 30;

  // The projection tells views apart as the boundary does, on both sides of the edge.
  std::vector<Quaterniond> probes;
  const Vector3d axes[] = {Vector3d::UnitX(), Vector3d::UnitY(), Vector3d::UnitZ(),
                           Vector3d(1, 1, 0).normalized(), Vector3d(0, -1, 1).normalized()};
  for (const Vector3d& axis : axes) {
    for (double degrees = 0; degrees <= 60; degrees += 2.5) {
      probes.emplace_back(Eigen::AngleAxisd(ToRadians(degrees), axis));
    }
  }
  const std::vector<double> probed = OutsideByNumpy(*filter.boundry_, probes);
  ASSERT_EQ(probed.size(), probes.size());
  int out = 0;
  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(probed[i] != 0, filter.boundry_->IsOutOfBoundry(probes[i])) << i;
    out += probed[i] != 0;
  }
  EXPECT_GT(out, 10);
  EXPECT_LT(out, static_cast<int>(probes.size()) - 10);
}

TEST(RotationFilter, DegenerateClipsStayInTheirLists) {
  // Equal times leave no interval to size the window by.
  FootageRotation3dFilter_FIR same_time;
  SetUpLens(same_time);
  for (int i = 0; i < 5; ++i) same_time.Feed(AboutX(0.01 * i), 2, -1);
  EXPECT_EQ(same_time.Process(), 0);

  // A steady spin about a steep axis, stable to the clip's last sample: the main axis is read
  // past the middle and the end of that run.
  FootageRotation3dFilter_FIR spinning;
  SetUpLens(spinning);
  spinning.stabType_ = kMainAxisDirectional;
  support::CameraMotion motion;
  motion.pitch = {.offset = ToRadians(-80)};
  motion.yaw = {.rate = ToRadians(90)};
  FeedClip(spinning, motion, 3);
  ASSERT_EQ(spinning.Process(), 0);
  EXPECT_EQ(spinning.mainAxisStatus_, FootageRotation3dFilter_FIR::kMainAxisFound);
  EXPECT_NEAR(spinning.mainAxis_.norm(), 1, 1e-9);
  EXPECT_NEAR(spinning.mainAxis_.z(), 0, 1e-9);
}

constexpr char kOwnFields[] = R"(
print(struct.pack('<3d4dddi3d3d3diddQ3d', 0, 0, 1, 0, 0, 0, 1, 1.0471975511965976,
                  0.7071067811865476, 10, 0, 0, 1, 0, 0, 1, 0, 1, 0, -1, 0.05, 20, 1,
                  0.5, 0.25, 1).hex())
)";

TEST(RotationFilter, ArchiveEndsWithItsOwnMembers) {
  FootageRotation3dFilter_FIR filter;
  filter.SetSamplePeriod(0.05);
  filter.upVectors_ = {{0.5, 0.25, 1}};
  filter.smoothOrients_ = {Quaterniond::Identity()};
  filter.times_ = {0};
  const std::string bytes = Hex(Bytes(filter));
  const std::string own = PythonBytes(kOwnFields);
  ASSERT_GT(bytes.size(), own.size());
  EXPECT_EQ(bytes.substr(bytes.size() - own.size()), own);
  EXPECT_EQ(bytes.substr(0, 8 + 2 * 27),
            "1b000000" + Hex({'F', 'o', 'o', 't', 'a', 'g', 'e', 'R', 'o', 't', 'a', 't', 'i', 'o',
                              'n', '3', 'd', 'F', 'i', 'l', 't', 'e', 'r', '_', 'F', 'I', 'R'}));
}

}  // namespace
}  // namespace tvq
