// The runtime stabiliser on results built here, whose tracks have closed forms: a steady turn
// about z with a fixed tilt about x.
#include "render/stabilization/runtime_stabilization.h"

#include "clip_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "support/camera_motion.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "viewpath/filter/footage_filter_base.h"

namespace qelrender {
namespace {

using Eigen::AngleAxisd;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using ::testing::DoubleNear;
using ::testing::Pointwise;

constexpr double kTurnRate = 0.5;  // rad/s about z.
constexpr double kTilt = 0.6;      // rad about x.
constexpr int kSamplesPerSecond = 100;
constexpr int kFilterType = 6;
constexpr int kFootageRotation = 1;
constexpr int kFootageSpline = 3;
// The offline filter samples a fed range this often, in seconds.
constexpr double kFeedStepS = 0.05;

// Rz(kTurnRate t) Rx(kTilt).
Quaterniond Turning(double t) {
  return Quaterniond(AngleAxisd(kTurnRate * t, Vector3d::UnitZ()) *
                     AngleAxisd(kTilt, Vector3d::UnitX()));
}

// A result whose track samples Turning every 10 ms from firstS to lastS (none when firstS > lastS),
// recorded from startS to endS, with video and gyro times equal.
std::shared_ptr<RuntimeStabRes> Result(double firstS, double lastS, double startS, double endS) {
  auto r = std::make_shared<RuntimeStabRes>();
  r->gyroTimeS = std::make_shared<tvq::Deque<double>>();
  r->gyroQuats = std::make_shared<tvq::Deque<Quaterniond>>();
  for (long i = std::lround(firstS * kSamplesPerSecond);
       i <= std::lround(lastS * kSamplesPerSecond); ++i) {
    const double t = static_cast<double>(i) / kSamplesPerSecond;
    r->gyroTimeS->push_back(t);
    r->gyroQuats->push_back(Turning(t));
  }
  r->allVideoTimeMs = std::make_shared<tvq::Deque<double>>();
  r->videoGyroTimeMs = std::make_shared<tvq::Deque<double>>();
  for (double ms = startS * 1000; ms <= endS * 1000; ms += 40) {
    r->allVideoTimeMs->push_back(ms);
    r->videoGyroTimeMs->push_back(ms);
  }
  r->videoGyroStartS = startS;
  r->videoGyroEndS = endS;
  r->gyroType = support::kBodyAxesGyroType;
  r->filterType = kFilterType;
  r->stabType = kFullDirectional;
  r->footageFilterType = kFootageRotation;
  return r;
}

std::shared_ptr<std::vector<double>> List(std::vector<double> times) {
  return std::make_shared<std::vector<double>>(std::move(times));
}

// The distance of two rotations' quaternions, of either sign.
double Apart(const glm::quat& a, const Quaterniond& b) {
  const glm::dvec4 x(a.x, a.y, a.z, a.w);
  const glm::dvec4 y(b.x(), b.y(), b.z(), b.w());
  return std::min(glm::length(x - y), glm::length(x + y));
}

const std::vector<double>& FedTimes(RuntimeStabilization& runtime) {
  return runtime.GetFilter()->ToOfflineFilter()->times_;
}

// The feed window is the track's span, widened to a recorded bound that lies less than 2 s beyond
// it; both a range and the times of a list within it are fed.
TEST(RuntimeStabilization, FeedWindowSnapsToRecordedBoundsLessThanTwoSecondsAway) {
  const struct {
    const char* rule;
    double firstS, lastS, startS, endS;
    double lo, hi;
  } cases[] = {
      {"short of both bounds by less than 2 s", 1.5, 8.5, 0, 10.02, 0, 10.02},
      {"just short of both bounds", 0.3, 9.72, 0, 10.02, 0, 10.02},
      {"short by exactly 2 s", 2, 8.02, 0, 10.02, 2, 8.02},
      {"short by more than 2 s", 2.5, 7.52, 0, 10.02, 2.5, 7.52},
      {"beyond both bounds", 0, 10.02, 1, 9, 0, 10.02},
      {"beyond one, short of the other", 0.5, 7.51, 1, 9.02, 0.5, 9.02},
      {"no track: the recorded bounds", 1, 0, 1, 4.02, 1, 4.02},
  };
  std::vector<double> preset;
  for (int i = -1; i <= 21; ++i) preset.push_back(i * 0.5);
  // Every bound is in the list, to show that both ends are kept.
  preset.insert(preset.end(), {4.02, 7.52, 8.02, 9.02, 10.02});
  std::sort(preset.begin(), preset.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    {
      RuntimeStabilization runtime(Result(c.firstS, c.lastS, c.startS, c.endS));
      const std::vector<double>& fed = FedTimes(runtime);
      ASSERT_FALSE(fed.empty());
      EXPECT_EQ(fed.front(), c.lo);
      EXPECT_NEAR(fed.back(), c.lo + std::floor((c.hi - c.lo) / kFeedStepS) * kFeedStepS, 1e-9);
      EXPECT_EQ(fed.size(), static_cast<size_t>(std::floor((c.hi - c.lo) / kFeedStepS)) + 1);
    }
    const auto result = Result(c.firstS, c.lastS, c.startS, c.endS);
    result->presetvideoGyroTimeS = List(preset);
    RuntimeStabilization runtime(result);
    std::vector<double> within;
    for (double t : preset) {
      if (c.lo <= t && t <= c.hi) within.push_back(t);
    }
    EXPECT_EQ(FedTimes(runtime), within);
    ASSERT_TRUE(runtime.GetFilter()->GetFeedTimes());
    EXPECT_EQ(*runtime.GetFilter()->GetFeedTimes(), within);
  }
}

// The times of a 100 Hz track of 0 to 200 s whose first and last times are firstS and lastS.
std::vector<double> Dense(double firstS, double lastS) {
  std::vector<double> times;
  for (int i = 0; i <= 200 * kSamplesPerSecond; ++i) {
    times.push_back(static_cast<double>(i) / kSamplesPerSecond);
  }
  times.front() = firstS;
  times.back() = lastS;
  return times;
}

// The times of a 100 Hz record of fromS to toS that paused from pauseFromS to pauseToS, and then
// `far` times from farS on, 10 ms apart.
std::vector<double> Paused(double fromS, double toS, double pauseFromS, double pauseToS,
                           int far = 0, double farS = 0) {
  std::vector<double> times;
  for (long i = std::lround(fromS * kSamplesPerSecond); i <= std::lround(toS * kSamplesPerSecond);
       ++i) {
    const double t = static_cast<double>(i) / kSamplesPerSecond;
    if (t <= pauseFromS || pauseToS <= t) times.push_back(t);
  }
  for (int i = 0; i < far; ++i) times.push_back(farS + i * 0.01);
  return times;
}

// A cache saved and read back whole, whose track or recorded bounds hold a time far from its video
// (a flipped exponent), or whose record paused, is fed its whole window, the track's span widened
// to a recorded bound less than 2 s beyond it, at the cost of what it holds: every step within
// 5 s of a frame's gyro time, the step at each sample, every step within 5 s of a sample beside a
// longer stretch whose other neighbour is near, 16 steps of the rest of each such stretch, and
// the last step. Of a damaged last time of 1e9 s: the 181 steps of 0 to 9 s, 16, and the
// last one. The feed stands for every step of its window. Caches in which every field matches
// every other, which no rule tells from sound ones, cost the same.
TEST(RuntimeStabilization, ADamagedCacheIsFedAtTheCostOfWhatItHolds) {
  const struct {
    const char* damage;
    std::vector<double> track;
    double startS, endS;
    bool frames;
    double lo, hi;
    size_t samples;
  } cases[] = {
      {"none", {0, 0.01, 4}, 0, 4, true, 0, 4, 81},
      {"a last gyro time of 20 s, after three samples in 20 s",
       {0, 0.01, 20},
       0,
       4,
       true,
       0,
       20,
       198},
      {"a last gyro time of 1e6 s", {0, 0.01, 1e6}, 0, 4, true, 0, 1e6, 198},
      {"a last gyro time of 1e9 s", {0, 0.01, 1e9}, 0, 4, true, 0, 1e9, 198},
      {"a first gyro time of -1e9 s", {-1e9, 0.01, 4}, 0, 4, true, -1e9, 4, 198},
      {"no track and a recorded end of 1e9 s", {}, 0, 1e9, true, 0, 1e9, 198},
      {"no track and recorded bounds of -1e9 and 1e9 s", {}, -1e9, 1e9, true, -1e9, 1e9, 315},
      {"none, a dense track of 200 s", Dense(0, 200), 0, 4, true, 0, 200, 4001},
      {"a dense track's last time of 2e4 s, not 2e2", Dense(0, 2e4), 0, 4, true, 0, 2e4, 4118},
      {"a dense track's first time of -1e4 s", Dense(-1e4, 200), 0, 4, true, -1e4, 200, 4118},
      {"no frame", {0, 0.01, 4}, 0, 4, false, 0, 4, 81},
      {"no frame and a last gyro time of 1e9 s", {0, 0.01, 1e9}, 0, 4, false, 0, 1e9, 118},
      {"no frame, no track and a recorded end of 1e9 s", {}, 0, 1e9, false, 0, 1e9, 18},
      {"no frame, a dense track's last time of 2e4 s", Dense(0, 2e4), 0, 4, false, 0, 2e4, 4118},
      {"none, a record of 0 to 62 s that paused from 2 s to 50 s", Paused(0, 62, 2, 50), 0, 4, true,
       0, 62, 538},
      {"none, a record of 10 to 31 s that paused from 12 s to 28 s", Paused(10, 31, 12, 28), 0, 4,
       true, 10, 31, 318},
      {"three gyro times from 1e4 s on", Paused(0, 4, 4, 4, 3, 1e4), 0, 4, true, 0, 1e4 + 0.02,
       298},
      {"none, the sample kept 1000 s before the 401 of 0 to 4 s", Paused(-1000, 4, -1000, 0), -2, 4,
       true, -1000, 4, 198},
      {"none, the sample kept 3700 s before the 401 of 0 to 4 s", Paused(-3700, 4, -3700, 0), -2, 4,
       true, -3700, 4, 198},
      {"a first gyro time of -1e9 s and a recorded start of -2 s",
       {-1e9, 0.01, 4},
       -2,
       4,
       true,
       -1e9,
       4,
       198},
  };
  const support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    const auto saved = Result(1, 0, 0, 4);
    saved->videoSubGyroTimeMs = std::make_shared<tvq::Deque<double>>();
    if (!c.frames) {
      saved->allVideoTimeMs->clear();
      saved->videoGyroTimeMs->clear();
    }
    for (double t : c.track) {
      saved->gyroTimeS->push_back(t);
      saved->gyroQuats->push_back(Turning(t));
    }
    saved->videoGyroStartS = c.startS;
    saved->videoGyroEndS = c.endS;
    ASSERT_EQ(saved->SaveData(dir / "cache"), RuntimeStabRes::kSaved);
    const auto read = std::make_shared<RuntimeStabRes>(dir / "cache", 0, -1);
    ASSERT_TRUE(read->gyroTimeS);
    ASSERT_EQ(read->gyroTimeS->size(), c.track.size());

    support::LogCapture log;
    RuntimeStabilization runtime(read);
    const tvq::FootageFilterBase_FIR& filter = *runtime.GetFilter()->ToOfflineFilter();
    EXPECT_EQ(filter.times_.size(), c.samples);
    ASSERT_FALSE(filter.times_.empty());
    EXPECT_NEAR(filter.times_.front(), c.lo, 1e-12);
    EXPECT_EQ(filter.SpacedCount(),
              static_cast<size_t>(std::floor((c.hi - c.lo) / kFeedStepS + 1e-6)) + 1);
    EXPECT_FALSE(log.Contains("steps, as many as"));
  }
}

// Every footage filter smooths a cache whose track holds a time of 1e9 s at the cost of what it
// holds: the spline's knots too stand only where the feed has samples. A track whose times lie
// so far from 0 (2e15 s) that its knot interval cannot move them ends too.
TEST(RuntimeStabilization, EveryFootageFilterSmoothsAFarTimeAtTheCostOfWhatItHolds) {
  for (int type = 0; type <= 4; ++type) {
    SCOPED_TRACE(type);
    const auto r = Result(0, 4, 0, 4);
    r->gyroTimeS->push_back(1e9);
    r->gyroQuats->push_back(Turning(1e9));
    r->footageFilterType = type;
    RuntimeStabilization runtime(r);
    runtime.ReloadFilter();
    EXPECT_EQ(FedTimes(runtime).size(), type == 3 ? 198u + 20 : 198u);

    const auto far = Result(0, 4, 0, 4);
    for (double& t : *far->gyroTimeS) t += 2e15;
    far->videoGyroStartS = far->gyroTimeS->front();
    far->videoGyroEndS = far->gyroTimeS->back();
    far->footageFilterType = type;
    RuntimeStabilization farRuntime(far);
    farRuntime.ReloadFilter();
    EXPECT_FALSE(FedTimes(farRuntime).empty());
  }
}

// Video gyro times damaged too, alone or with the time ratio and the track: the frames' gyro
// times, wherever they lie within the window, cost what they hold. Of 101 frames 150 s apart over
// samples at 0, 0.01 and 1e9 s, the first, at the samples, is fed 101 steps, the second the 101
// of its reach towards the first and the step after it, and the last the step before it and its
// reach after; each frame between, far from the track and from the frames near it, takes the
// step either side of it. Each stretch between two frames takes 16 steps, and so does the one to
// the window's last step. With no track a frame keeps its whole reach: 201 steps.
TEST(RuntimeStabilization, DamagedVideoGyroTimesCostWhatTheFramesHold) {
  const auto EveryTenSeconds = [] {
    std::vector<double> times;
    for (int i = 0; i <= 100; ++i) times.push_back(10.0 * i);
    return times;
  };
  const std::vector<double> kFarTrack = {0, 0.01, 1e9};
  const struct {
    const char* damage;
    std::vector<double> track;
    double endS, lastVideoGyroMs, videoGyroScale, timeRatio;
    double hi;
    size_t samples;
  } cases[] = {
      {"a last video gyro time of 1e12 ms, a last gyro time of 1e9 s", kFarTrack, 4, 1e12, 1, 1,
       1e9, 297},
      {"the same and a time ratio of 1e300", kFarTrack, 4, 1e12, 1, 1e300, 1e9, 297},
      // The 26 frames 4e7 s apart within the window, the last at the last sample.
      {"every video gyro time scaled by 1e9, a last gyro time of 1e9 s", kFarTrack, 4, 4000, 1e9, 1,
       1e9, 101 + 102 + 22 * 3 + 102 + 101 + 25 * 16},
      {"every video gyro time scaled by 1e9, no track and a recorded end of 1e9 s",
       {},
       1e9,
       4000,
       1e9,
       1,
       1e9,
       5426},
      {"none, a still time-lapse of 10 s a frame, a sample at each", EveryTenSeconds(), 1000, 4000,
       250, 250, 1000, 20001},
      {"every video gyro time and the time ratio scaled to 150 s a frame, a last gyro time of 1e9 "
       "s",
       kFarTrack, 1e9, 4000, 3750, 3750, 1e9, 101 + 102 + 98 * 3 + 102 + 100 * 16 + 16 + 1},
      {"no track and a time-lapse of 10 s a frame", {}, 1000, 4000, 250, 250, 1000, 20001},
  };
  const support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    const auto saved = Result(1, 0, 0, 4);
    saved->videoSubGyroTimeMs = std::make_shared<tvq::Deque<double>>();
    for (double& ms : *saved->videoGyroTimeMs) ms *= c.videoGyroScale;
    saved->videoGyroTimeMs->back() = c.lastVideoGyroMs * c.videoGyroScale;
    saved->timeRatio = c.timeRatio;
    for (double t : c.track) {
      saved->gyroTimeS->push_back(t);
      saved->gyroQuats->push_back(Turning(t));
    }
    saved->videoGyroEndS = c.endS;
    ASSERT_EQ(saved->SaveData(dir / "cache"), RuntimeStabRes::kSaved);
    const auto read = std::make_shared<RuntimeStabRes>(dir / "cache", 0, -1);
    ASSERT_TRUE(read->gyroTimeS);

    support::LogCapture log;
    RuntimeStabilization runtime(read);
    const tvq::FootageFilterBase_FIR& filter = *runtime.GetFilter()->ToOfflineFilter();
    EXPECT_EQ(filter.times_.size(), c.samples);
    ASSERT_FALSE(filter.times_.empty());
    EXPECT_EQ(filter.times_.front(), 0);
    EXPECT_EQ(filter.SpacedCount(), static_cast<size_t>(std::floor(c.hi / kFeedStepS + 1e-6)) + 1);
    EXPECT_FALSE(log.Contains("steps, as many as"));
  }
}

// A minute of video whose gyro times, time ratio and track are all stretched alike, so that frames
// stand 60 s (or 300 s) apart and the track's samples 15 s (75 s), or every time scaled by 1e9
// more: the three fields agree as a sound cache's do, and the window of 90,000 s or more would be
// fed at every step within 5 s of a frame, millions of steps. The feed takes at most one step for
// each of the cache's 6001 samples, which lie far apart, five for each of its 1501 frames and
// 200,000 more, its frames a narrower reach. Where the track is stretched less than the frames, so
// that its samples stand 9 s apart and end at 54,000 s, a frame with no sample within 16 steps
// (the 300 frames of 901 at a sample's time are near one) counts as one step.
TEST(RuntimeStabilization, ACacheDamagedInMatchingFieldsIsFedAsManyStepsAsItHolds) {
  const struct {
    const char* damage;
    double scale, trackScale;
    size_t most;
  } cases[] = {
      {"frames 60 s apart", 1500, 1500, 213506},
      {"frames 300 s apart", 7500, 7500, 213506},
      {"frames 60 s apart, every time scaled by 1e9", 1.5e12, 1.5e12, 213506},
      {"frames 60 s apart, samples 9 s apart", 1500, 900, 200000 + 6001 + 5 * 301 + 1200},
  };
  const support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    const auto saved = Result(0, 60, 0, 60);
    saved->videoSubGyroTimeMs = std::make_shared<tvq::Deque<double>>();
    for (double& ms : *saved->videoGyroTimeMs) ms *= c.scale;
    for (double& t : *saved->gyroTimeS) t *= c.trackScale;
    saved->timeRatio = c.scale;
    saved->videoGyroEndS *= c.scale;
    ASSERT_EQ(saved->SaveData(dir / "cache"), RuntimeStabRes::kSaved);
    const auto read = std::make_shared<RuntimeStabRes>(dir / "cache", 0, -1);
    ASSERT_EQ(read->gyroTimeS->size(), 6001u);
    ASSERT_EQ(read->videoGyroTimeMs->size(), 1501u);

    support::LogCapture log;
    RuntimeStabilization runtime(read);
    const std::vector<double>& fed = FedTimes(runtime);
    EXPECT_LE(fed.size(), c.most);
    ASSERT_FALSE(fed.empty());
    EXPECT_EQ(fed.front(), 0);
    EXPECT_TRUE(
        log.Contains("anchors, not 5 s, to stay within " + std::to_string(c.most) + " steps"));
  }
}

// A playlist's items keep the gyro times of their own records, which may have been made long apart:
// as trimming gives it, the track holds each item's samples at 100 Hz and the frames at 30 fps jump
// from one item's gyro times to the next one's. Every item is fed, in memory and read back, with
// no message, however far apart: the feed stands for every step from the first item's start to
// the last one's end, and takes each item's steps and 5 s around its frames and its samples, and
// 16 between.
TEST(RuntimeStabilization, APlaylistIsFedAcrossTheGapsBetweenItsItems) {
  const struct {
    const char* playlist;
    int items;
    double itemS, gapS;
    double hi;
    size_t samples;
  } cases[] = {
      {"two items of 10 s an hour apart", 2, 10, 3600, 3620, 301 + 16 + 301},
      {"two items of 2 s five minutes apart", 2, 2, 300, 304, 141 + 16 + 141},
      {"three items of half a second 100 s apart", 3, 0.5, 100, 201.5, 111 + 16 + 211 + 16 + 111},
      {"two items of 2 s, the second 1e6 s on", 2, 2, 1e6, 1e6 + 4, 141 + 16 + 141},
  };
  const support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.playlist);
    auto r = Result(1, 0, 0, 0);
    r->allVideoTimeMs->clear();
    r->videoGyroTimeMs->clear();
    r->videoSubGyroTimeMs = std::make_shared<tvq::Deque<double>>();
    for (int item = 0; item < c.items; ++item) {
      const double gyroS = item * (c.itemS + c.gapS);
      for (long i = 0; i <= std::lround(c.itemS * kSamplesPerSecond); ++i) {
        const double t = gyroS + static_cast<double>(i) / kSamplesPerSecond;
        r->gyroTimeS->push_back(t);
        r->gyroQuats->push_back(Turning(t));
      }
      // An item holds the frames after the boundary before it, up to its own.
      for (long f = item == 0 ? 0 : 1; f <= std::lround(c.itemS * 30); ++f) {
        r->allVideoTimeMs->push_back((item * c.itemS + f / 30.0) * 1000);
        r->videoGyroTimeMs->push_back((gyroS + f / 30.0) * 1000);
      }
      r->durationListMs.push_back((item + 1) * c.itemS * 1000);
    }
    r->videoGyroEndS = r->gyroTimeS->back();
    r->timeRatio = r->videoGyroEndS / (c.items * c.itemS);
    ASSERT_EQ(r->SaveData(dir / "cache"), RuntimeStabRes::kSaved);
    const auto read = std::make_shared<RuntimeStabRes>(dir / "cache", 0, -1);
    for (const auto& result : {r, read}) {
      support::LogCapture log;
      RuntimeStabilization runtime(result);
      const tvq::FootageFilterBase_FIR& filter = *runtime.GetFilter()->ToOfflineFilter();
      ASSERT_FALSE(filter.times_.empty());
      EXPECT_EQ(filter.times_.front(), 0);
      EXPECT_EQ(filter.times_.size(), c.samples);
      EXPECT_EQ(filter.SpacedCount(),
                static_cast<size_t>(std::floor(c.hi / kFeedStepS + 1e-6)) + 1);
      EXPECT_FALSE(log.Contains("steps, as many as"));
    }
  }
}

TEST(RuntimeStabilization, FeedListIsThePresetOneElseTheTimelapseOne) {
  const auto fed = [](const RuntimeStabRes::Values& preset, const RuntimeStabRes::Values& timelapse,
                      double startS, double endS) {
    const auto result = Result(1, 0, startS, endS);
    result->presetvideoGyroTimeS = preset;
    result->timelapseTimeS = timelapse;
    RuntimeStabilization runtime(result);
    return FedTimes(runtime);
  };
  EXPECT_EQ(fed(nullptr, List({0.5, 1, 3, 5, 6}), 1, 5), (std::vector<double>{1, 3, 5}));
  EXPECT_EQ(fed(List({2, 4, 6}), List({1, 3}), 1, 5), (std::vector<double>{2, 4}));
  // A window that ends before it starts takes the whole list.
  EXPECT_EQ(fed(List({0.5, 1, 3, 5, 6}), nullptr, 6, 4), (std::vector<double>{0.5, 1, 3, 5, 6}));
  // An empty list feeds the window's range.
  EXPECT_THAT(fed(List({}), List({2}), 1, 1.12),
              Pointwise(DoubleNear(1e-12), {1.0, 1 + kFeedStepS, 1 + 2 * kFeedStepS}));
}

// Outside multi-batch results each time of an ascending list is the track's own orientation; with
// stabilisation off the main rotation stands for every one.
TEST(RuntimeStabilization, QuaternionsFollowTheTrackOrTheMainRotation) {
  const std::vector<double> timesMs = {12, 250, 1000, 3333.5, 6789};
  {
    RuntimeStabilization runtime(Result(0, 10, 0, 10));
    const auto quats = runtime.GetMultipleStabilizerQuaternions(timesMs);
    ASSERT_EQ(quats.size(), timesMs.size());
    for (size_t i = 0; i < timesMs.size(); ++i) {
      EXPECT_LT(Apart(quats[i], Rendered(Turning(timesMs[i] / 1000))), 1e-6) << timesMs[i];
    }
    EXPECT_LT(Apart(runtime.GetStabilizerQuaternion(4321), Rendered(Turning(4.321))), 1e-6);
    EXPECT_TRUE(runtime.GetMultipleStabilizerQuaternions({}).empty());
  }

  const Quaterniond main(AngleAxisd(0.8, Vector3d(1, 2, 3).normalized()));
  for (const bool useMain : {false, true}) {
    SCOPED_TRACE(useMain);
    const auto result = Result(0, 10, 0, 10);
    result->stabType = kStabOff;
    result->mainRotation = main;
    result->useMainRotation = useMain;
    RuntimeStabilization runtime(result);
    const Quaterniond expected = useMain ? Rendered(main) : Quaterniond::Identity();
    for (const glm::quat& q : runtime.GetMultipleStabilizerQuaternions(timesMs)) {
      EXPECT_LT(Apart(q, expected), 1e-6);
    }
  }

  // With no track the query fails and every answer is the identity.
  support::LogCapture log;
  RuntimeStabilization empty(Result(1, 0, 0, 10));
  const auto quats = empty.GetMultipleStabilizerQuaternions({1500, 2500});
  ASSERT_EQ(quats.size(), 2u);
  for (const glm::quat& q : quats) EXPECT_EQ(q, glm::quat(1, 0, 0, 0));
  EXPECT_TRUE(log.Contains("failed get quaternions, gyro timestamp: 1.5s"));
  EXPECT_EQ(empty.GetStabilizerQuaternion(1500), glm::quat(1, 0, 0, 0));
}

// The automatic field of view and the look-up share exist only with the filters that compute
// them; asked of another filter, they answer 0 and the process goes on.
TEST(RuntimeStabilization, FieldOfViewAndLookUpRateOfFiltersWithoutThemAreZero) {
  support::LogCapture log;
  RuntimeStabilization runtime(Result(0, 10, 0, 10));
  EXPECT_EQ(runtime.GetAutoHorizontalFovRad(tvq::ClipTime(3000.0)), 0.0);
  EXPECT_TRUE(log.Contains("no automatic field of view with the footage filter"));

  runtime.SwitchToOnlineFilter();
  EXPECT_EQ(runtime.CheckLookUpRate(0.3, Eigen::Vector3f::UnitZ()), 0.0);
  EXPECT_EQ(runtime.GetAutoHorizontalFovRad(tvq::ClipTime(3000.0)), 0.0);
}

// A filter type that names no filter is refused and the filter kept, offline and in real time;
// the refusal changes no data, so the renderer is not told of a change. A type that names one is.
TEST(RuntimeStabilization, FilterTypesThatNameNoFilterAreRefused) {
  support::LogCapture log;
  RuntimeStabilization runtime(Result(0, 10, 0, 10));
  int revision = -1;
  runtime.IsDataDirty(-1, &revision);
  for (const int type : {-1, 5, 99}) {
    runtime.SetFootageFilterType(type);
    EXPECT_FALSE(runtime.IsDataDirty(revision, nullptr)) << type;
    runtime.ReloadFilter();
    EXPECT_EQ(runtime.GetFootageFilterType(), kFootageRotation) << type;
  }
  EXPECT_TRUE(log.Contains("names no footage filter"));
  EXPECT_LT(Apart(runtime.GetStabilizerQuaternion(4321), Rendered(Turning(4.321))), 1e-6);
  runtime.SetFootageFilterType(0);
  EXPECT_TRUE(runtime.IsDataDirty(revision, &revision));

  runtime.SwitchToOnlineFilter();
  const int online = runtime.GetOnlineFilterType();
  runtime.IsDataDirty(-1, &revision);
  for (const int type : {-1, 6, 99}) {
    runtime.SetOnlineFilterType(type);
    EXPECT_FALSE(runtime.IsDataDirty(revision, nullptr)) << type;
    runtime.ReloadFilter();
    EXPECT_EQ(runtime.GetOnlineFilterType(), online) << type;
  }
  EXPECT_TRUE(log.Contains("names no online filter"));
  runtime.SetOnlineFilterType(online == 0 ? 1 : 0);
  EXPECT_TRUE(runtime.IsDataDirty(revision, nullptr));
}

// A render field of view with a zero scale is refused and changes nothing.
TEST(RuntimeStabilization, ARenderWithAZeroScaleIsRefused) {
  RuntimeStabilization runtime(Result(0, 10, 0, 10));
  int revision = -1;
  runtime.IsDataDirty(-1, &revision);
  for (const auto& [x, y] : {std::pair{0.0, 1.0}, {1.0, 0.0}, {0.0, 0.0}}) {
    runtime.SetGyroFilterRenderFovAdjust(1, 0.5, 1, 0.5, x, y);
  }
  EXPECT_FALSE(runtime.IsDataDirty(revision, nullptr));
  EXPECT_FALSE(runtime.GetFilter()->GetGyroFilterRenderFovAdjust(nullptr));
  runtime.SetGyroFilterRenderFovAdjust(1, 0.5, 1, 0.5, 1, 1);
  EXPECT_TRUE(runtime.GetFilter()->GetGyroFilterRenderFovAdjust(nullptr));
}

// The affine map that turns a width x height picture about its centre against the roll of an
// orientation Rz(roll) Rx(theta) Rz(psi).
Eigen::Matrix<double, 2, 3> TurnAboutCentre(double roll, int width, int height) {
  Eigen::Matrix2d turn;
  turn << std::cos(roll), std::sin(roll), -std::sin(roll), std::cos(roll);
  const Eigen::Vector2d centre(width / 2.0, height / 2.0);
  Eigen::Matrix<double, 2, 3> m;
  m << turn, centre - turn * centre;
  return m;
}

// The fisheye rotation F multiplies the track's orientation Q from the left. With F = Rz(b) and
// Q = Rz(wt) Rx(tilt), F Q = Rz(b + wt) Rx(tilt) rolls by b + wt, where Q F would roll by wt.
TEST(RuntimeStabilization, TwoDimensionalFixTurnsTheFisheyeRotationTimesTheTrack) {
  constexpr int kWidth = 640;
  constexpr int kHeight = 480;
  constexpr double kFisheyeRoll = 0.9;
  const Quaterniond f(AngleAxisd(kFisheyeRoll, Vector3d::UnitZ()));
  const glm::quat fisheye(static_cast<float>(f.w()), static_cast<float>(f.x()),
                          static_cast<float>(f.y()), static_cast<float>(f.z()));
  const double b = 2 * std::atan2(static_cast<double>(fisheye.z), static_cast<double>(fisheye.w));

  support::LogCapture log;
  RuntimeStabilization runtime(Result(0, 10, 0, 10));
  EXPECT_EQ(runtime.Get2DImageRotationFixMatrix(1000, kWidth, kHeight).size(), 0);
  EXPECT_TRUE(log.Contains("get 2d image rotation fix matrix needs set fisheye rotation"));

  runtime.SetFisheyeRotation(fisheye.x, fisheye.y, fisheye.z, fisheye.w);
  const auto withResultRotation = Result(0, 10, 0, 10);
  withResultRotation->hasFisheyeModelRotation = true;
  withResultRotation->fisheyeModelRotation = fisheye;
  RuntimeStabilization fromResult(withResultRotation);
  for (const double ms : {0.0, 1000.0, 2345.0, 7000.0, 9876.5}) {
    SCOPED_TRACE(ms);
    const Eigen::MatrixXd expected = TurnAboutCentre(b + kTurnRate * ms / 1000, kWidth, kHeight);
    const Eigen::MatrixXd fix = runtime.Get2DImageRotationFixMatrix(ms, kWidth, kHeight);
    ASSERT_EQ(fix.rows(), 2);
    ASSERT_EQ(fix.cols(), 3);
    EXPECT_LT((fix - expected).cwiseAbs().maxCoeff(), 1e-6) << fix;
    EXPECT_LT((fromResult.Get2DImageRotationFixMatrix(ms, kWidth, kHeight) - expected)
                  .cwiseAbs()
                  .maxCoeff(),
              1e-6);
  }

  // At and after the track's last sample the look-up reports its end.
  EXPECT_EQ(runtime.Get2DImageRotationFixMatrix(10000, kWidth, kHeight).size(), 0);
  EXPECT_TRUE(log.Contains("failed get smooth quatinion: 3"));
}

// A multi-batch result answers every time with the track at its batch count, and keeps its footage
// filter.
TEST(RuntimeStabilization, MultiBatchAnswersAtTheBatchCount) {
  constexpr int64_t kBatches = 3;
  const auto result = Result(0, 10, 0, 10);
  result->multiBatch = true;
  result->timelapseCount = kBatches;
  RuntimeStabilization runtime(result);
  const Quaterniond expected = Rendered(Turning(kBatches));
  const auto quats = runtime.GetMultipleStabilizerQuaternions({100, 5000, 9000});
  ASSERT_EQ(quats.size(), 3u);
  for (const glm::quat& q : quats) EXPECT_LT(Apart(q, expected), 1e-6);
  EXPECT_LT(Apart(runtime.GetStabilizerQuaternion(7000), expected), 1e-6);

  runtime.SetFisheyeRotation(0, 0, 0, 1);
  const Eigen::MatrixXd fix = runtime.Get2DImageRotationFixMatrix(8000, 100, 50);
  ASSERT_EQ(fix.size(), 6);
  EXPECT_LT((fix - TurnAboutCentre(kTurnRate * kBatches, 100, 50)).cwiseAbs().maxCoeff(), 1e-9);

  support::LogCapture log;
  int revision = -1;
  runtime.SetFootageFilterType(kFootageRotation + 1);
  EXPECT_EQ(runtime.GetFootageFilterType(), kFootageRotation);
  EXPECT_FALSE(runtime.IsDataDirty(0, &revision));
  EXPECT_FALSE(log.Contains("try set Footage filter"));
}

// A result that did not load, or none at all, replays as a still track: its footage filter type
// of -1 names no filter, and setting it up must not end the process.
TEST(RuntimeStabilization, AResultThatDidNotLoadReplaysStill) {
  const support::TempDir dir;
  const auto missing = std::make_shared<RuntimeStabRes>(dir.path() + "/missing.cache", 0, -1);
  ASSERT_EQ(missing->footageFilterType, -1);
  for (const auto& result : {missing, std::shared_ptr<RuntimeStabRes>()}) {
    SCOPED_TRACE(result ? "did not load" : "none");
    support::LogCapture log;
    RuntimeStabilization runtime(result);
    runtime.ReloadFilter();
    EXPECT_TRUE(log.Contains("names no footage filter"));
    EXPECT_LT(Apart(runtime.GetStabilizerQuaternion(500), Quaterniond::Identity()), 1e-6);
    EXPECT_LT(Apart(runtime.GetDirectionalQuaternion(500), Quaterniond::Identity()), 1e-6);
  }
}

// Roll angles are per frame: a time takes the last frame not after it, the first before all.
TEST(RuntimeStabilization, RollAnglesAreLookedUpByFrameTime) {
  constexpr int kFrames = 10;
  constexpr double kFrameMs = 40;
  const auto result = Result(0, 1, 0, 1);
  RuntimeStabilization runtime(result);
  EXPECT_EQ(runtime.GetRollAngle(100), 0);
  EXPECT_TRUE(runtime.GetRollAngles()->empty());

  result->frameTimestamps = std::make_shared<std::vector<double>>();
  result->rollAngles = std::make_shared<std::vector<double>>();
  for (int i = 0; i < kFrames; ++i) {
    result->frameTimestamps->push_back(100 + i * kFrameMs);
    result->rollAngles->push_back(0.1 * (i + 1));
  }
  const auto frameOf = [](double ms) {
    return std::max(0, static_cast<int>(std::floor((ms - 100) / kFrameMs)));
  };
  for (const double ms : {-5.0, 0.0, 100.0, 139.9, 140.0, 321.0, 460.0, 1e6}) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(runtime.GetRollAngle(ms), (*result->rollAngles)[std::min(frameOf(ms), kFrames - 1)]);
  }

  // [startS, endS] takes the frames from that of startS up to, not including, that of endS;
  // a negative bound is open.
  const struct {
    double startS, endS;
    int first, end;
  } ranges[] = {
      {-1, -1, 0, 10},  {0.14, 0.3, 1, 5}, {0.15, 0.301, 1, 5}, {-1, 0.18, 0, 2},
      {0.3, -1, 5, 10}, {0, 0, 0, 0},      {2, -1, 9, 10},      {0.2, 5, 2, 9},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(testing::Message() << r.startS << " to " << r.endS);
    result->startS = r.startS;
    result->endS = r.endS;
    const std::vector<double> expected(result->rollAngles->begin() + r.first,
                                       result->rollAngles->begin() + r.end);
    EXPECT_EQ(*runtime.GetRollAngles(), expected);
  }
}

// A cache whose track holds a rotation that is not a number does not load and replays still. A
// result in memory that holds one is smoothed by every footage filter without undefined behaviour,
// and the spline, whose unwrapping of the path counts whole turns, keeps the path where it was.
TEST(RuntimeStabilization, ARotationThatIsNoNumberReachesNoFilter) {
  const support::TempDir dir;
  const double nan = std::nan("");
  for (const Quaterniond& damaged : {Quaterniond(nan, 0, 0, 0), Quaterniond(1, 0, INFINITY, 0)}) {
    SCOPED_TRACE(damaged.coeffs().transpose());
    const auto saved = Result(0, 4, 0, 4);
    saved->videoSubGyroTimeMs = std::make_shared<tvq::Deque<double>>();
    (*saved->gyroQuats)[200] = damaged;
    for (int type = 0; type <= 4; ++type) {
      SCOPED_TRACE(type);
      saved->footageFilterType = type;
      ASSERT_EQ(saved->SaveData(dir / "cache"), RuntimeStabRes::kSaved);
      const auto read = std::make_shared<RuntimeStabRes>(dir / "cache", 0, -1);
      EXPECT_FALSE(read->gyroTimeS);
      RuntimeStabilization fromFile(read);
      fromFile.ReloadFilter();
      RuntimeStabilization inMemory(saved);
      inMemory.ReloadFilter();
      for (const double ms : {1000.0, 3000.0}) {
        EXPECT_EQ(fromFile.GetDirectionalQuaternion(ms), glm::quat(1, 0, 0, 0));
        const glm::quat view = inMemory.GetDirectionalQuaternion(ms);
        if (type == kFootageSpline) {
          EXPECT_TRUE(std::isfinite(view.x) && std::isfinite(view.y) && std::isfinite(view.z) &&
                      std::isfinite(view.w))
              << ms;
        }
      }
    }
  }
}

// A result of a real-time source answers from its ring: a time that is no number, or beyond
// every whole millisecond, lies outside it and is answered with the last good orientation.
TEST(RuntimeStabilization, ARealTimeRingAskedAtNoTimeAnswersItsLastOrientation) {
  const auto r = Result(0, 4, 0, 4);
  r->realTimeGyroSource = true;
  r->slidingWindowSize = 5;
  r->slidingWindowFrameRate = 25;
  RuntimeStabilization runtime(r);
  auto times = std::make_shared<std::vector<double>>();
  for (int i = 0; i <= 100; ++i) times->push_back(i * 0.04);
  runtime.Feed(times);
  const glm::quat good = runtime.GetStabilizerQuaternion(1000);
  EXPECT_LT(Apart(good, Rendered(Turning(1))), 1e-5);
  for (const double ms : {std::nan(""), double{INFINITY}, -1e300, 9.3e18}) {
    EXPECT_EQ(runtime.GetStabilizerQuaternion(ms), good) << ms;
  }
}

}  // namespace
}  // namespace qelrender
