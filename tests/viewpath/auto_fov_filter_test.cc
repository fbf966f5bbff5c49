#include "viewpath/footage/auto_fov_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "filter_fixture.h"
#include "geometry/view_plane.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using namespace tvq::testing;

constexpr double kSlowRate = 15;  // Below the rate at which the ladder samples the stabiliser.

// A stereographic 1280 x 720 view on the single lens, for a range from 50 to 100 degrees.
void SetUpLittlePlanet(FootageFilterAutoFov& filter) {
  EXPECT_TRUE(filter.SetLensOffset(support::kSingleOffsetV1, true));
  filter.boundry_->SetDestinationCamera(Eigen::Vector4d(1, ToRadians(100), 1280, 720));
  EXPECT_TRUE(filter.SetFovRange(ToRadians(100), 50));
}

// World to body: still, with a burst of shake about z from 20 s to 22 s. The plan may turn by half
// a degree a second, so it needs the time on either side to come back to the maximum.
constexpr double kClipSeconds = 45;
Quaterniond Burst(double t) {
  const double yaw = t >= 20 && t <= 22 ? ToRadians(15) * std::sin(2 * kPi * 2 * (t - 20)) : 0;
  return Quaterniond(Eigen::AngleAxisd(-yaw, Vector3d::UnitZ()));
}

void FeedBurst(FootageFilterAutoFov& filter, double rate) {
  filter.orientationSource_ = Burst;
  for (int i = 0; i <= kClipSeconds * rate; ++i) filter.Feed(Burst(i / rate), i / rate, -1);
}

TEST(AutoFov, RangesAndTheirRefusals) {
  FootageFilterAutoFov filter;
  EXPECT_EQ(filter.Process(), -1);
  EXPECT_EQ(filter.GetFovAt(1), 0);
  EXPECT_FALSE(filter.SetFovRange(1.0, 70));
  EXPECT_EQ(filter.GetMinFov(), 1e-6);
  EXPECT_TRUE(filter.SetFovRange(kPi, 40));
  EXPECT_NEAR(filter.GetMinFov(), ToRadians(140), 1e-12);
  EXPECT_EQ(filter.GetFovAt(1), kPi);
  EXPECT_NEAR(filter.GetMaxViewFov(1), SphereAngleToViewAngle(1, kPi, 1), 1e-12);
  filter.plannedFovs_ = {-0.5};
  filter.times_ = {0};
  EXPECT_EQ(filter.GetViewFovAt(0, 1), -0.5);

  EXPECT_FALSE(filter.SetFov(1, 0));
  EXPECT_NEAR(filter.GetMaxFov(), kPi, 0);
  EXPECT_TRUE(filter.SetFov(1, 1));
  EXPECT_EQ(filter.GetMaxFov(), 1);
  EXPECT_EQ(filter.GetMinFov(), 1);
  filter.SetFov(1.2, 1.25);
  EXPECT_NEAR(filter.GetMaxFov(), 1.5, 1e-12);
  EXPECT_NEAR(filter.GetMinFov(), 0.96, 1e-12);
  EXPECT_FALSE(filter.SetViewFov(1, 1, -1));
  // A field of view that is no number, or an aspect of 0 that makes one, keeps the range.
  EXPECT_FALSE(filter.SetFov(std::numeric_limits<double>::quiet_NaN(), 1.25));
  EXPECT_FALSE(filter.SetViewFov(std::numeric_limits<double>::quiet_NaN(), 1, 1.25));
  EXPECT_FALSE(filter.SetViewFov(1, 1, 0));
  EXPECT_NEAR(filter.GetMaxFov(), 1.5, 1e-12);
  EXPECT_NEAR(filter.GetMinFov(), 0.96, 1e-12);
  EXPECT_EQ(filter.current_, 1.2);

  EXPECT_EQ(filter.SetFootageFilterData({}, {}, {}), 1);
  EXPECT_EQ(filter.SetFootageFilterData({0, 1}, {Quaterniond::Identity(), Quaterniond::Identity()},
                                        {0.5}),
            1);
  for (const double fov :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(filter.SetFootageFilterData(
                  {0, 1}, {Quaterniond::Identity(), Quaterniond::Identity()}, {0.5, fov}),
              1);
  }
  EXPECT_EQ(filter.times_, std::vector<double>{0});
  EXPECT_EQ(filter.plannedFovs_, std::vector<double>{-0.5});
}

// A cache carries the smoothed track and the planned fields of view from one filter to another
// that was never fed, which then answers both as the first.
TEST(AutoFov, CacheCarriesTheTrackAndThePlan) {
  FootageFilterAutoFov source, target;
  for (FootageFilterAutoFov* filter : {&source, &target}) {
    SetUpLittlePlanet(*filter);
    filter->stabType_ = kFreeFootage;
  }
  std::vector<double> times = {1};
  FootageFilterBase_FIR::Quaternions orients = {Quaterniond::Identity()};
  std::vector<double> fovs = {1};
  EXPECT_EQ(target.GetFootageFilterData(&times, &orients, &fovs),
            FootageFilterBase_FIR::kNoFootageData);
  EXPECT_TRUE(times.empty() && orients.empty() && fovs.empty());

  FeedBurst(source, kSlowRate);
  ASSERT_EQ(source.Process(), 0);
  ASSERT_EQ(source.GetFootageFilterData(&times, &orients, &fovs), 0);
  ASSERT_EQ(times.size(), static_cast<size_t>(kClipSeconds * kSlowRate) + 1);
  EXPECT_EQ(orients.size(), times.size());
  EXPECT_EQ(fovs.size(), times.size());
  ASSERT_EQ(target.SetFootageFilterData(times, orients, fovs), 0);
  EXPECT_LT(target.GetFovAt(21), target.GetMaxFov() - ToRadians(5));
  for (double t = 0.3; t < kClipSeconds; t += 1.7) {
    SCOPED_TRACE(t);
    EXPECT_EQ(target.GetFovAt(t), source.GetFovAt(t));
    Quaterniond want, got;
    source.Filter(t, &want);
    target.Filter(t, &got);
    EXPECT_LT(got.angularDistance(want), 1e-12);
  }
}

template <typename T>
std::vector<T> Head(const std::vector<T>& list, size_t n) {
  return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n)};
}

// A cache replaces the times but not the samples fed: a clip of another length, or none at all,
// leaves the planning without a sample for each time. It is refused, with the smoothed path the
// raw one, as without a boundary.
TEST(AutoFov, CacheOfAnotherLengthIsNotPlannedFrom) {
  FootageFilterAutoFov whole;
  SetUpLittlePlanet(whole);
  whole.stabType_ = kFreeFootage;
  FeedBurst(whole, kSlowRate);
  ASSERT_EQ(whole.Process(), 0);
  std::vector<double> times, fovs;
  FootageFilterBase_FIR::Quaternions orients;
  ASSERT_EQ(whole.GetFootageFilterData(&times, &orients, &fovs), 0);
  const size_t kWhole = times.size(), kTenSeconds = 10 * kSlowRate + 1;

  const struct {
    const char* clip;
    size_t fed, cached;  // Samples, from the start of the clip.
  } cases[] = {
      {"a longer clip's cache", kTenSeconds, kWhole},
      {"a shorter clip's cache", kWhole, kTenSeconds},
      {"a cache in a filter never fed", 0, kWhole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    FootageFilterAutoFov filter;
    SetUpLittlePlanet(filter);
    filter.stabType_ = kFreeFootage;
    filter.orientationSource_ = Burst;
    for (size_t i = 0; i < c.fed; ++i) filter.Feed(Burst(times[i]), times[i], -1);
    ASSERT_EQ(filter.SetFootageFilterData(Head(times, c.cached), Head(orients, c.cached),
                                          Head(fovs, c.cached)),
              0);
    EXPECT_EQ(filter.Process(), -1);
    EXPECT_EQ(filter.smoothOrients_, filter.rawOrients_);
    EXPECT_EQ(filter.times_, Head(times, c.cached));
  }
}

TEST(AutoFov, StillClipPlansTheMaximum) {
  FootageFilterAutoFov filter;
  SetUpLittlePlanet(filter);
  filter.orientationSource_ = [](double) { return Quaterniond::Identity(); };
  for (int i = 0; i <= 6 * kSlowRate; ++i) filter.Feed(Quaterniond::Identity(), i / kSlowRate, -1);
  ASSERT_EQ(filter.Process(), 0);
  ASSERT_EQ(filter.plannedFovs_.size(), filter.times_.size());
  for (double fov : filter.plannedFovs_) EXPECT_NEAR(fov, ToRadians(100), 1e-12);
}

TEST(AutoFov, ShakeNarrowsTheViewAroundIt) {
  for (const int type : {kFreeFootage, TVQ_RELATIVE_HORIZON_LINE_REFINE}) {
    SCOPED_TRACE(type);
    FootageFilterAutoFov filter;
    SetUpLittlePlanet(filter);
    filter.stabType_ = type;
    FeedBurst(filter, kSlowRate);
    ASSERT_EQ(filter.Process(), 0);
    const double maximum = filter.GetMaxFov(), minimum = filter.GetMinFov();
    EXPECT_LT(filter.GetFovAt(21), maximum - ToRadians(5));
    // A rise stops within 0.2 degrees of what the window allows.
    EXPECT_NEAR(filter.GetFovAt(0.5), maximum, ToRadians(0.2));
    EXPECT_NEAR(filter.GetFovAt(kClipSeconds - 0.5), maximum, ToRadians(0.2));
    for (size_t i = 0; i < filter.times_.size(); ++i) {
      const double fov = filter.plannedFovs_[i];
      EXPECT_GE(fov, minimum);
      EXPECT_LE(fov, maximum);
      EXPECT_LE(fov, filter.feasibleFovs_[i] + 1e-12);
      // Where the search found a view that fits, the plan fits as well.
      if (filter.feasibleFovs_[i] > minimum) {
        auto planned = std::make_shared<StereoscopicProjectBoundry>(filter.boundry_);
        planned->ComputeDestinationFocal(fov);
        EXPECT_FALSE(planned->CheckIfOutofBoundryDense(
            filter.rawOrients_[i].conjugate(), filter.smoothOrients_[i], filter.times_[i],
            filter.readoutTime_, filter.readoutAlongRows_, filter.orientationSource_))
            << filter.times_[i];
      }
    }
    // The zoom is slow: at most half a degree a second, with a little room for the smoothing.
    for (size_t i = 1; i < filter.plannedFovs_.size(); ++i) {
      EXPECT_LT(std::abs(filter.plannedFovs_[i] - filter.plannedFovs_[i - 1]), ToRadians(0.1));
    }
  }
}

TEST(AutoFov, RefusesToPlanWithoutItsSources) {
  FootageFilterAutoFov filter;
  SetUpLittlePlanet(filter);
  FeedBurst(filter, 30);
  filter.orientationSource_ = nullptr;
  EXPECT_EQ(filter.Process(), -1);
  filter.orientationSource_ = Burst;
  // At 30 samples a second the ladder reads the stabiliser, which is not there.
  EXPECT_EQ(filter.Process(), -1);
  filter.stabType_ = kStabOff;
  EXPECT_EQ(filter.Process(), 0);
}

// A maximum that is no number gives the ladders no count of steps, one of a whole turn or more is
// no view (and far beyond one, a ladder of a rung a degree that does not fit in memory), and a
// range below zero a minimum above the maximum (at minus infinity the boundary saw no threshold
// and the path was left as fed): all are refused, and a filter without another range still
// refuses to plan, where a sound range is kept.
TEST(AutoFov, RangeThatIsNoFieldOfViewIsRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double maximum, range;
  } ranges[] = {{std::numeric_limits<double>::quiet_NaN(), 50},
                {inf, 50},
                {-inf, 50},
                {ToRadians(100), -1},
                {ToRadians(100), -inf},
                {2 * kPi, 50},
                {100, 40}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(::testing::Message() << r.maximum << " " << r.range);
    FootageFilterAutoFov unset;
    EXPECT_TRUE(unset.SetLensOffset(support::kSingleOffsetV1, true));
    unset.stabType_ = kFreeFootage;
    EXPECT_FALSE(unset.SetFovRange(r.maximum, r.range));
    EXPECT_FALSE(unset.SetAutoFovRange(r.maximum, 1, r.range));
    EXPECT_EQ(unset.GetMaxFov(), 0);
    EXPECT_EQ(unset.GetMinFov(), 0);
    FeedBurst(unset, kSlowRate);
    EXPECT_EQ(unset.Process(), -1);

    FootageFilterAutoFov set;
    SetUpLittlePlanet(set);
    set.stabType_ = kFreeFootage;
    EXPECT_FALSE(set.SetFovRange(r.maximum, r.range));
    EXPECT_EQ(set.GetMaxFov(), ToRadians(100));
    EXPECT_NEAR(set.GetMinFov(), ToRadians(50), 1e-12);
    FeedBurst(set, kSlowRate);
    EXPECT_EQ(set.Process(), 0);
    EXPECT_LT(set.GetFovAt(21), set.GetMaxFov() - ToRadians(5));
  }
}

TEST(AutoFov, NoRoomPlansOneFieldOfView) {
  FootageFilterAutoFov filter;
  SetUpLittlePlanet(filter);
  filter.SetFovRange(ToRadians(100), 0);
  filter.orientationSource_ = [](double) { return Quaterniond::Identity(); };
  for (int i = 0; i <= 6 * kSlowRate; ++i) filter.Feed(Quaterniond::Identity(), i / kSlowRate, -1);
  ASSERT_EQ(filter.Process(), 0);
  ASSERT_EQ(filter.plannedFovs_.size(), filter.times_.size());
  for (double fov : filter.plannedFovs_) EXPECT_DOUBLE_EQ(fov, ToRadians(100));
}

TEST(AutoFov, ClipWithoutTimePlansTheNarrowestFeasibleView) {
  FootageFilterAutoFov filter;
  SetUpLittlePlanet(filter);
  // Wider at the top than the lens can fill, and three samples at one time.
  ASSERT_TRUE(filter.SetFovRange(ToRadians(140), 60));
  filter.stabType_ = kStill;
  filter.orientationSource_ = [](double) { return Quaterniond::Identity(); };
  for (int i = 0; i < 3; ++i) filter.Feed(Quaterniond::Identity(), 2, -1);
  ASSERT_EQ(filter.Process(), 0);
  ASSERT_EQ(filter.plannedFovs_.size(), 3u);
  ASSERT_EQ(filter.feasibleFovs_.size(), 3u);
  const double narrowest =
      *std::min_element(filter.feasibleFovs_.begin(), filter.feasibleFovs_.end());
  EXPECT_LT(narrowest, ToRadians(140) - ToRadians(1));
  for (double fov : filter.plannedFovs_) EXPECT_EQ(fov, narrowest);
}

TEST(AutoFov, DenseClipReadsTheLadderFromTheStabilizer) {
  FootageFilterAutoFov filter;
  SetUpLittlePlanet(filter);
  support::CameraMotion motion;
  motion.yaw = {.amplitude = ToRadians(12), .frequency = 1.5};
  motion.pitch = {.offset = 0.1, .amplitude = ToRadians(6), .frequency = 0.9};
  filter.stabilizer_ =
      std::make_shared<Stabilizer::GyroStabilizer>(support::kBodyAxesGyroType, 6, 1);
  ASSERT_EQ(filter.stabilizer_->Process(motion.Samples(12, 200), false, false), 0);
  filter.orientationSource_ = [&](double t) {
    Quaterniond q;
    filter.stabilizer_->GetQuaternion(t, q);
    return q;
  };
  for (int i = 0; i <= 10 * 30; ++i) filter.Feed(filter.orientationSource_(i / 30.0), i / 30.0, -1);
  ASSERT_EQ(filter.Process(), 0);
  ASSERT_EQ(filter.plannedFovs_.size(), filter.times_.size());
  for (double fov : filter.plannedFovs_) {
    EXPECT_GE(fov, filter.GetMinFov());
    EXPECT_LE(fov, filter.GetMaxFov());
  }
  // The shake costs some of the view.
  EXPECT_LT(filter.GetFovAt(5), filter.GetMaxFov() - ToRadians(1));
}

TEST(AutoFov, PortraitViewConvertsTheMinimumOnce) {
  FootageFilterAutoFov filter;
  EXPECT_TRUE(filter.SetLensOffset(support::kSingleOffsetV1, true));
  filter.boundry_->SetDestinationCamera(Eigen::Vector4d(1, ToRadians(80), 720, 1280));
  filter.SetFovRange(ToRadians(100), 30);
  ASSERT_EQ(filter.Process(), 0);
  const double converted = filter.GetMinFov();
  const double ratio = 1280.0 / 720.0;
  EXPECT_NEAR(
      converted,
      ScaleSphereAngle(ScaleSphereAngle(ToRadians(100), ratio, 1) - ToRadians(30), 1 / ratio, 1),
      1e-12);
  ASSERT_EQ(filter.Process(), 0);
  EXPECT_EQ(filter.GetMinFov(), converted);
}

// A time-lapse of frames an hour apart, fed as 5 s of samples round each frame standing for every
// 50 ms step between: more steps than the plan's grid takes, so it plans over the fed samples, and
// its window, lead and rate still count the steps they stand for.
TEST(AutoFov, APlanOverTheFedSamplesOfAThinnedFeedCountsTheirSteps) {
  constexpr int kFrames = 30, kPerFrame = 100;
  constexpr double kFrameSeconds = 3600, kStep = 0.05;
  for (const int type : {TVQ_RELATIVE_HORIZON_LINE_REFINE, TVQ_ABSOLUTE_HORIZON_LINE_REFINE}) {
    SCOPED_TRACE(type);
    FootageFilterAutoFov filter;
    SetUpLittlePlanet(filter);
    filter.stabType_ = type;
    const auto burst = [](double t) { return Burst(20 + std::fmod(t, kFrameSeconds)); };
    filter.orientationSource_ = burst;
    for (int k = 0; k < kFrames; ++k) {
      for (int i = 0; i < kPerFrame; ++i) {
        const double t = k * kFrameSeconds + i * kStep;
        filter.Feed(burst(t), t, -1);
      }
    }
    const double span = filter.times_.back() - filter.times_.front();
    filter.feedCount_ = static_cast<size_t>(std::llround(span / kStep)) + 1;
    ASSERT_EQ(filter.Process(), 0);
    const double rate = static_cast<double>(filter.feedCount_) / span;
    EXPECT_EQ(filter.planWindow_, static_cast<int>(3.5 * rate));
    EXPECT_EQ(filter.planLead_, static_cast<int>(1.5 * rate + 0.5));
    EXPECT_DOUBLE_EQ(filter.planRate_, ToRadians(0.5) / rate);
    ASSERT_EQ(filter.plannedFovs_.size(), filter.times_.size());
    // Each frame's burst narrows the view, and no plan leaves the range.
    EXPECT_LT(*std::min_element(filter.plannedFovs_.begin(), filter.plannedFovs_.end()),
              filter.GetMaxFov() - ToRadians(1));
    for (const double fov : filter.plannedFovs_) {
      EXPECT_GE(fov, filter.GetMinFov());
      EXPECT_LE(fov, filter.GetMaxFov());
    }
  }
}

}  // namespace
}  // namespace tvq
