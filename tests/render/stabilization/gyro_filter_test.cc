#include "render/stabilization/gyro_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

#include "render/stabilization/queue/circular_queue.h"
#include "stabilizer/gyro_stabilizer.h"
#include "stabilizer/path/path_passes.h"
#include "support/camera_motion.h"
#include "support/log_capture.h"
#include "support/offsets.h"
#include "support/process.h"
#include "viewpath/filter/footage_filter_base.h"
#include "viewpath/footage/auto_fov_filter.h"
#include "viewpath/footage/footage_filter_factory.h"
#include "viewpath/online/online_filter_factory.h"
#include "viewpath/online/sliding_window_filter.h"

namespace qelrender {
namespace {

using Eigen::Quaterniond;
using Lock = GyroFilter::Lock;

constexpr double kSeconds = 8;
constexpr int kFreeFootage = 4;
constexpr int kBulletTime = 5;
constexpr int kRotationFootage = 1;
constexpr int kAutoFov = 4;

// A slow pan of 10 degrees a second with a degree of shake at 5 Hz.
support::CameraMotion ShakyPan() {
  support::CameraMotion motion;
  motion.yaw = {.rate = 10 * M_PI / 180, .amplitude = M_PI / 180, .frequency = 5};
  return motion;
}

std::shared_ptr<tvq::Stabilizer::GyroStabilizer> TrackOf(const support::CameraMotion& motion,
                                                         double seconds = kSeconds) {
  auto stabilizer = std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 0, 1);
  tvq::Deque<double> times;
  tvq::Deque<Quaterniond> orientations;
  for (int i = 0; i <= seconds * 200; ++i) {
    times.push_back(i / 200.0);
    orientations.push_back(motion.Orientation(i / 200.0));
  }
  stabilizer->RestoreTrack(times, orientations, Quaterniond::Identity());
  return stabilizer;
}

// Every step of a feed of the range from 0 to `end`, counted as a range feed counts them: whole
// steps, the last of them taken at the end when the range falls short of it by a millionth of a
// step or less.
std::shared_ptr<std::vector<double>> EveryStepUpTo(double end) {
  auto every = std::make_shared<std::vector<double>>();
  const auto last = static_cast<int64_t>(std::floor(end / 0.05 + 1e-6));
  for (int64_t i = 0; i <= last; ++i) {
    every->push_back(std::min(static_cast<double>(i) * 0.05, end));
  }
  return every;
}

std::shared_ptr<GyroFilter> Configured(const std::shared_ptr<tvq::Stabilizer::GyroStabilizer>& gs,
                                       int category, int footageType, bool withRender = false) {
  auto filter =
      std::make_shared<GyroFilter>(gs, nullptr, nullptr, nullptr, nullptr, nullptr, category);
  Lock lock(filter->mutex());
  filter->SetStabType(kFreeFootage, lock);
  filter->SetFootageFilterType(footageType, lock);
  filter->SetLensOffset(support::kSingleOffsetV1, lock);
  // A sphere of radius 1 seen from 0.5 behind its centre, 70 degrees high, twice as wide.
  if (withRender) filter->SetGyroFilterRenderFovAdjust(1, 0.5, 70 * M_PI / 180, 0.5, lock);
  if (category == GyroFilter::kOnlineCategory) {
    filter->SetSlidingWindow(5, 25);
    filter->SetGyroQueue(std::make_shared<CircularQueue>(1000, "test"));
  }
  filter->InitFilter();
  return filter;
}

// A footage filter of `footageType` under `stabType`, reloaded, with the render and range that
// leave a narrow view room to turn when `narrow`.
std::shared_ptr<GyroFilter> ConfiguredUnder(
    const std::shared_ptr<tvq::Stabilizer::GyroStabilizer>& gs, int footageType, int stabType,
    bool narrow) {
  auto filter = Configured(gs, GyroFilter::kFootageCategory, footageType);
  Lock lock(filter->mutex());
  filter->SetStabType(stabType, lock);
  if (narrow) {
    filter->SetGyroFilterRenderFovAdjust(1, 0.5, 50 * M_PI / 180, 0.5625, lock);
    filter->SetAutoFovRange(20, lock);
  }
  filter->ReloadFilter();
  return filter;
}

// The view-path filter as the gyro filter sets it up.
template <typename Filter>
void SetUpDirectly(Filter& filter, const std::shared_ptr<tvq::Stabilizer::GyroStabilizer>& gs) {
  filter.stabType_ = kFreeFootage;
  ASSERT_TRUE(filter.SetLensOffset(support::kSingleOffsetV1, true));
  filter.readoutTime_ = 0;
  filter.readoutAlongRows_ = true;
  filter.stabilizer_ = gs;
  filter.orientationSource_ = [gs](double t) {
    Quaterniond q = Quaterniond::Identity();
    gs->GetQuaternion(t, q);
    return q;
  };
  filter.AttachBoundaryCheck();
}

Quaterniond ZHalfTurn(const Quaterniond& q) { return q * Quaterniond(0, 0, 0, 1); }

template <typename List>
bool SameBits(const List& a, const List& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

const std::vector<double>& FedTimes(GyroFilter& filter) {
  return dynamic_cast<tvq::FootageFilterBase_FIR&>(*filter.GetFilter()).times_;
}

// A range of half a second to ten and a half, which a sum of steps ends a step short of.
TEST(GyroFilter, OfflineEqualsTheFootageFilterDrivenDirectly) {
  constexpr double kStart = 0.5;
  constexpr int kSamples = 201;
  const auto motion = ShakyPan();
  const auto gs = TrackOf(motion, 11);
  auto filter = Configured(gs, GyroFilter::kFootageCategory, 1);
  filter->Feed(kStart, 10.5);
  filter->Commit();

  auto direct = std::dynamic_pointer_cast<tvq::FootageFilterBase_FIR>(tvq::CreateFootageFilter(1));
  SetUpDirectly(*direct, gs);
  for (int i = 0; i < kSamples; ++i) {
    const double t = kStart + i / 20.0;
    Quaterniond q = Quaterniond::Identity();
    gs->GetQuaternion(t, q);
    direct->Feed(q, t, -1);
  }
  ASSERT_EQ(direct->Process(), 0);
  ASSERT_EQ(FedTimes(*filter).size(), direct->times_.size());
  for (double t = 1; t < 10; t += 0.37) {
    Quaterniond expected = Quaterniond::Identity();
    direct->Filter(t, &expected);
    EXPECT_LT(filter->GetOrient(t).coeffs().cwiseAbs().maxCoeff(), 1 + 1e-12);
    EXPECT_LT((filter->GetOrient(t).coeffs() - ZHalfTurn(expected).coeffs()).norm(), 1e-9) << t;
  }

  support::LogCapture log;
  filter->Feed(0, kSeconds);
  EXPECT_TRUE(log.Contains("can not feed data to FIR filter more than once"));
}

// Counts of samples worked out by hand: every whole step from the start up to the end, which the
// last one reaches when the range is a whole number of steps long, of a track that covers it.
TEST(GyroFilter, RangeFeedTakesEveryStepUpToTheEnd) {
  const auto gs = TrackOf(ShakyPan(), 11);
  const struct {
    int stabType;
    double start, end, step;
    size_t samples;
  } cases[] = {
      {kFreeFootage, 0, 1, 0.05, 21},    {kFreeFootage, 0.5, 10.5, 0.05, 201},
      {kFreeFootage, 0, 0.15, 0.05, 4},  {kFreeFootage, 0.1, 0.7, 0.05, 13},
      {kFreeFootage, 0.2, 0.5, 0.05, 7}, {kFreeFootage, 2, 2, 0.05, 1},
      {kFreeFootage, 0, 0.06, 0.05, 2},  {kFreeFootage, 0, 0.0999, 0.05, 2},
      {kBulletTime, 0, 1, 0.025, 41},    {kBulletTime, 0.5, 1.5, 0.025, 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stabType << ": " << c.start << " to " << c.end);
    auto filter = std::make_shared<GyroFilter>(gs, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               GyroFilter::kFootageCategory);
    {
      Lock lock(filter->mutex());
      filter->SetStabType(c.stabType, lock);
      filter->SetLensOffset(support::kSingleOffsetV1, lock);
    }
    filter->InitFilter();
    filter->Feed(c.start, c.end);
    const std::vector<double>& times = FedTimes(*filter);
    ASSERT_EQ(times.size(), c.samples);
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_NEAR(times[i], c.start + c.step * static_cast<double>(i), 1e-12) << i;
      EXPECT_LE(times[i], c.end);
    }
  }
}

// A range reaches at most 2 s past the track of 0 to 8 s, as far as a run-time window may stand
// beyond its track; one that no clip can have is bounded to that, and what is fed is counted: the
// step at each sample of the track, every step here, and beyond its ends, where its orientation
// stands still, every step within the 5 s that the edges of its samples reach. A window that does
// not meet the track, 100 to 112 s, is fed its ends and 16 steps between them.
TEST(GyroFilter, ARangeIsBoundedToTheTrackAndTwoSecondsAroundIt) {
  const auto gs = TrackOf(ShakyPan());
  const struct {
    double start, end;
    double lo;
    size_t samples;
    bool bounded;
  } cases[] = {
      {-2, 10, -2, 241, false},          {0.5, 10.5, 0.5, 201, false},
      {-2.5, 9.5, -2.5, 241, false},     {0, 1e9, 0, 201, true},
      {-1e9, 8, -2, 201, true},          {-1e9, 1e9, -2, 241, true},
      {100, 1e9, 100, 1 + 16 + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " to " << c.end);
    auto filter = Configured(gs, GyroFilter::kFootageCategory, 1);
    support::LogCapture log;
    filter->Feed(c.start, c.end);
    const std::vector<double>& times = FedTimes(*filter);
    ASSERT_EQ(times.size(), c.samples);
    EXPECT_EQ(times.front(), c.lo);
    EXPECT_EQ(log.Contains("reaches far past the gyro track, which runs from 0 to 8 s"), c.bounded);
  }
}

// A range feed logs its cost in the system's own words, the line ending at the range's end; a
// feed that thins its range says apart how many of the steps it stands for it took.
TEST(GyroFilter, AFeedLogsItsCostInItsOwnWordsAndWhatItThinnedApart) {
  const auto gs = TrackOf(ShakyPan());
  const struct {
    double start, end;
    const char* fed;
    const char* thinned;
  } cases[] = {
      {0.5, 6.5, "start: 0.5end: 6.5", nullptr},
      {100, 1e9, "start: 100end: 112", "the feed took 18 of the 241 steps it stands for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " to " << c.end);
    auto filter = Configured(gs, GyroFilter::kFootageCategory, 1);
    const support::LogCapture log;
    filter->Feed(c.start, c.end);
    const std::string text = log.text();
    const size_t cost = text.find("GyroFilter feed cost: ");
    ASSERT_NE(cost, std::string::npos) << text;
    const std::string line = text.substr(cost, text.find('\n', cost) - cost);
    const size_t ms = line.find("ms, ");
    ASSERT_NE(ms, std::string::npos) << line;
    EXPECT_EQ(line.substr(ms + 4), c.fed);
    EXPECT_EQ(log.Contains("the feed took "), c.thinned != nullptr);
    if (c.thinned) {
      EXPECT_TRUE(log.Contains(c.thinned)) << text;
    }
  }
}

// A track whose last sample a damaged cache put at 1e9 s: the feed stands for 2e10 steps, of which
// it takes those of the first 13 s, 16 of the stretch and the last. The types that level the
// horizon feed the left-out steps where the levelled path bends, within a bound, so the stretches
// of a billion steps each stay thinned and the commit ends with every view a rotation.
TEST(GyroFilter, ALevelledFeedOfAStretchOfBillionsOfStepsStaysThinned) {
  auto gs = std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 0, 1);
  tvq::Deque<double> times;
  tvq::Deque<Quaterniond> orientations;
  const auto motion = support::CameraMotion::Shaky();
  for (int i = 0; i <= 8 * 200; ++i) {
    times.push_back(i / 200.0);
    orientations.push_back(motion.Orientation(i / 200.0));
  }
  times.push_back(1e9);
  orientations.push_back(motion.Orientation(1e9));
  gs->RestoreTrack(times, orientations, Quaterniond::Identity());
  for (const int footageType : {1, kAutoFov}) {
    for (const int stabType : {8, 9}) {
      SCOPED_TRACE(testing::Message()
                   << "footage filter " << footageType << ", stabilisation " << stabType);
      auto filter = ConfiguredUnder(gs, footageType, stabType, true);
      filter->Feed(0, 1e9);
      ASSERT_EQ(FedTimes(*filter).size(), 261 + 16 + 1);
      filter->Commit();
      for (const double t : {0.0, 4.0, 9.5, 5e8, 1e9}) {
        const Quaterniond view = filter->GetOrient(t);
        EXPECT_TRUE(view.coeffs().allFinite()) << t;
        EXPECT_NEAR(view.norm(), 1, 1e-9) << t;
      }
    }
  }
}

// A track that does not rise, as a damaged state can hold, is no track to plan a feed around: a
// range is refused with a line that names it, and nothing is fed.
TEST(GyroFilter, ARangeAroundATrackThatDoesNotRiseIsRefused) {
  const double nan = std::nan("");
  const struct {
    const char* track;
    std::vector<double> times;
  } cases[] = {
      {"ending before it starts", {0.02, 0.03, -7.49371e227}},
      {"ending a second before it starts", {5, 4}},
      {"ending in no number", {0.02, nan}},
      {"starting in no number", {nan, 0.02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track);
    auto gs = std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 0, 1);
    tvq::Deque<double> times;
    tvq::Deque<Quaterniond> orientations;
    for (const double t : c.times) {
      times.push_back(t);
      orientations.push_back(Quaterniond::Identity());
    }
    gs->RestoreTrack(times, orientations, Quaterniond::Identity());
    auto filter = Configured(gs, GyroFilter::kFootageCategory, 1);
    support::LogCapture log;
    filter->Feed(0.02, 0.02);
    EXPECT_TRUE(FedTimes(*filter).empty());
    EXPECT_TRUE(log.Contains("which does not rise")) << log.text();
  }
}

// The online filter counts its window in an int: a size that none counts is refused, and the
// window and rate stay as they were.
TEST(GyroFilter, ASlidingWindowThatNoIntCountsIsRefused) {
  const auto gs = TrackOf(ShakyPan());
  for (const double size : {std::nan(""), double{INFINITY}, -double{INFINITY}, 1e12, -3e9}) {
    SCOPED_TRACE(size);
    auto filter = Configured(gs, GyroFilter::kOnlineCategory, 1);
    support::LogCapture log;
    filter->SetSlidingWindow(size, 60);
    EXPECT_TRUE(log.Contains("refused sliding window size"));
    EXPECT_EQ(filter->GetSlidingWindowSize(), 5);
    EXPECT_EQ(filter->GetFrameRate(), 25);
    filter->ReloadFilter();
  }
  auto filter = Configured(gs, GyroFilter::kOnlineCategory, 1);
  filter->SetSlidingWindow(7, 60);
  EXPECT_EQ(filter->GetSlidingWindowSize(), 7);
  EXPECT_EQ(filter->GetFrameRate(), 60);
}

// A list holding a time that is no number, or one whose milliseconds no sample can count, is
// refused whole, fed or fed again, offline and online; times at the edge of that count are fed.
TEST(GyroFilter, AListWithATimeThatCanBeNoSamplesIsRefused) {
  const auto gs = TrackOf(ShakyPan());
  const double kEdgeS = 9.2e15;  // Just within 2^63 ms.
  const struct {
    const char* time;
    double t;
    bool fed;
  } cases[] = {
      {"no number", std::nan(""), false},       {"infinity", INFINITY, false},
      {"minus infinity", -INFINITY, false},     {"1e300 s", 1e300, false},
      {"2^63 ms", 9223372036854775.808, false}, {"just within 2^63 ms", kEdgeS, true},
      {"minus just within", -kEdgeS, true},
  };
  for (const int category : {GyroFilter::kFootageCategory, GyroFilter::kOnlineCategory}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.time << ", category " << category);
      const auto list = std::make_shared<std::vector<double>>(std::vector<double>{1, 2, c.t});
      const auto fedCount = [&](GyroFilter& filter) {
        return category == GyroFilter::kOnlineCategory
                   ? static_cast<size_t>(filter.GetGyroQueue()->Size())
                   : FedTimes(filter).size();
      };
      auto filter = Configured(gs, category, 1);
      support::LogCapture log;
      filter->Feed(list);
      EXPECT_EQ(fedCount(*filter) > 0, c.fed);
      EXPECT_EQ(log.Contains("a time that can be no sample's"), !c.fed);
      auto refed = Configured(gs, category, 1);
      refed->Feed(std::make_shared<std::vector<double>>(std::vector<double>{1, 2, 3}));
      const size_t before = fedCount(*refed);
      refed->ReFeed(list);
      if (!c.fed) {
        EXPECT_EQ(fedCount(*refed), before);
      }
    }
  }
}

// A track at 200 Hz of 0 to 8 s and of 600 to 608 s, as of a record that paused.
std::shared_ptr<tvq::Stabilizer::GyroStabilizer> PausedTrack(const support::CameraMotion& motion) {
  auto gs = std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 0, 1);
  tvq::Deque<double> times;
  tvq::Deque<Quaterniond> orientations;
  for (double from : {0.0, 600.0}) {
    for (int i = 0; i <= 8 * 200; ++i) {
      times.push_back(from + i / 200.0);
      orientations.push_back(motion.Orientation(from + i / 200.0));
    }
  }
  gs->RestoreTrack(times, orientations, Quaterniond::Identity());
  return gs;
}

// A track of 0 to 8 s and of 600 to 608 s, as of a record that paused, fed from 0 to 608 s: the
// step at each sample (steps 0 to 160 and 12000 to 12160), the 100 steps within 5 s of each side
// of the pause, of the 11639 steps between them 16, and with an anchor at 300 s also the 201
// steps within 5 s of it. The filter counts the 12161
// steps of the range, and its views are those of the footage filter fed every step. A track of
// samples 100 s apart is fed the step at each and 16 between; with a frame at each, the 201 steps
// around them make more than a step for each of its 1001 samples far apart, five for each of its
// 1001 frames and 200000 more, and the frames take a narrower reach, which keeps the feed within
// that many steps.
TEST(GyroFilter, ARangeIsTakenAroundItsDataAndThinnedBetween) {
  const auto motion = ShakyPan();
  const auto gs = PausedTrack(motion);
  auto direct = std::dynamic_pointer_cast<tvq::FootageFilterBase_FIR>(tvq::CreateFootageFilter(1));
  SetUpDirectly(*direct, gs);
  std::vector<double> every;
  for (int i = 0; i <= 12160; ++i) {
    const double t = std::min(i * 0.05, 608.0);
    every.push_back(t);
    Quaterniond q = Quaterniond::Identity();
    gs->GetQuaternion(t, q);
    direct->Feed(q, t, -1);
  }
  ASSERT_EQ(direct->Process(), 0);

  const auto anchor = std::make_shared<tvq::Deque<double>>();
  anchor->push_back(300000);
  for (const bool anchored : {false, true}) {
    SCOPED_TRACE(anchored ? "with an anchor at 300 s" : "without an anchor");
    auto filter = Configured(gs, GyroFilter::kFootageCategory, 1);
    if (anchored) filter->SetFeedAnchorsMs(anchor);
    filter->Feed(0, 608);
    filter->Commit();
    const tvq::FootageFilterBase_FIR& fed = *filter->ToOfflineFilter();
    ASSERT_EQ(fed.times_.size(),
              anchored ? 161u + 100 + 16 + 201 + 16 + 100 + 161 : 161u + 100 + 16 + 100 + 161);
    EXPECT_EQ(fed.SpacedCount(), 12161u);
    EXPECT_TRUE(std::includes(every.begin(), every.end(), fed.times_.begin(), fed.times_.end()));
    const auto taken = [&](size_t first, size_t last) {
      return std::includes(fed.times_.begin(), fed.times_.end(), every.begin() + first,
                           every.begin() + last + 1);
    };
    EXPECT_TRUE(taken(0, 160));
    EXPECT_TRUE(taken(12000, 12160));
    EXPECT_EQ(taken(5900, 6100), anchored);
    std::vector<double> times;
    for (double t = 0; t < 8; t += 0.37) times.insert(times.end(), {t, 600 + t});
    if (anchored) times.insert(times.end(), {299.5, 300, 300.37});
    for (double t : times) {
      Quaterniond expected = Quaterniond::Identity();
      direct->Filter(t, &expected);
      EXPECT_LT((filter->GetOrient(t).coeffs() - ZHalfTurn(expected).coeffs()).norm(), 1e-12) << t;
    }
  }

  auto sparse = std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 0, 1);
  const auto frames = std::make_shared<tvq::Deque<double>>();
  {
    tvq::Deque<double> times;
    tvq::Deque<Quaterniond> orientations;
    for (int i = 0; i <= 1000; ++i) {
      times.push_back(100.0 * i);
      orientations.push_back(motion.Orientation(i));
      frames->push_back(100000.0 * i);
    }
    sparse->RestoreTrack(times, orientations, Quaterniond::Identity());
  }
  auto filter = Configured(sparse, GyroFilter::kFootageCategory, 1);
  support::LogCapture log;
  filter->Feed(0, 100000);
  EXPECT_EQ(FedTimes(*filter).size(), 1001u + 1000 * 16);
  EXPECT_FALSE(log.Contains("takes more than"));

  filter = Configured(sparse, GyroFilter::kFootageCategory, 1);
  filter->SetFeedAnchorsMs(frames);
  filter->Feed(0, 100000);
  const std::vector<double>& fed = FedTimes(*filter);
  // Samples 100 s apart count for a step each, the anchors for five.
  EXPECT_LE(fed.size(), 200000u + 1001 + 5 * 1001);
  EXPECT_EQ(fed.front(), 0);
  EXPECT_EQ(fed.back(), 100000);
  EXPECT_EQ(filter->ToOfflineFilter()->SpacedCount(), 2000001u);
  EXPECT_TRUE(
      log.Contains("0 to 100000 s takes every step within 4.7 s of its 1001 anchors, not "
                   "5 s, to stay within 206006 steps"));
  EXPECT_FALSE(log.Contains("takes more than"));
}

// The plan reads the frames' gyro times as they come: out of order, as a speed ramp or a reversed
// time map lists them, with times that are no number or infinite among them, they take the steps
// that the same finite times in order take.
TEST(GyroFilter, AnchorsOutOfOrderTakeTheStepsOfTheSameAnchorsInOrder) {
  const auto motion = ShakyPan();
  const auto gs = PausedTrack(motion);
  const auto fedWith = [&](std::vector<double> anchorsMs) {
    auto filter = Configured(gs, GyroFilter::kFootageCategory, 1);
    auto anchors = std::make_shared<tvq::Deque<double>>();
    for (const double ms : anchorsMs) anchors->push_back(ms);
    filter->SetFeedAnchorsMs(anchors);
    filter->Feed(0, 608);
    return FedTimes(*filter);
  };
  const std::vector<double> inOrder = fedWith({100000, 300000, 300100, 500000});
  // The four lie in the pause, far from its samples: the first takes five seconds towards the
  // samples before it and the step after it, the last the step before it and five seconds
  // towards the samples after, the two at 300 and 300.1 s the steps either side of them, joined;
  // five seconds within each side of the pause, and 16 between.
  EXPECT_EQ(inOrder.size(), 161u + 100 + 16 + 102 + 16 + 5 + 16 + 102 + 16 + 100 + 161);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(fedWith({500000, 300100, 100000, 300000}), inOrder);
  EXPECT_EQ(fedWith({nan, 100000, 300000, 300100, 500000}), inOrder);
  EXPECT_EQ(fedWith({100000, 300000, inf, 300100, -inf, 500000, nan}), inOrder);
}

// A track whose samples stand ten steps apart, as only a damaged cache holds, from 0 to 30,000 s,
// paused to 34,000 s and on to 35,000 s, with a frame every 10 s: every step among the samples is
// more than five for each of its samples and frames, 200,000 steps and the reach of the pause's
// two edges (100 steps each). The first sample and the first after the pause follow no sample
// within 16 steps, and the 399 frames in the pause have none within 16 steps: each counts one
// step. The feed stops at that many steps, and the message gives the counts and the last step.
// Frames whose times are no number or infinite take no step and count none.
TEST(GyroFilter, AFeedPastItsBoundSaysWhatItCountedAndWhereItStopped) {
  const auto motion = ShakyPan();
  auto gs = std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 0, 1);
  {
    tvq::Deque<double> times;
    tvq::Deque<Quaterniond> orientations;
    for (int i = 0; i <= 70000; ++i) {
      const double t = 0.5 * i;
      if (t > 30000 && t < 34000) continue;
      times.push_back(t);
      orientations.push_back(motion.Orientation(t));
    }
    ASSERT_EQ(times.size(), 62002u);
    gs->RestoreTrack(times, orientations, Quaterniond::Identity());
  }
  auto frames = std::make_shared<tvq::Deque<double>>();
  for (int i = 0; i <= 3500; ++i) frames->push_back(10000.0 * i);
  struct Fed {
    std::vector<double> times;
    std::string log;
  };
  const auto feedWith = [&](const std::shared_ptr<tvq::Deque<double>>& anchors) {
    const support::LogCapture log;
    auto filter = Configured(gs, GyroFilter::kFootageCategory, 1);
    filter->SetFeedAnchorsMs(anchors);
    filter->Feed(0, 35000);
    return Fed{FedTimes(*filter), log.text()};
  };
  const Fed fed = feedWith(frames);
  const size_t most = 200000 + 5 * (62000 + 3501 - 399) + 2 + 399 + 2 * 100;
  ASSERT_EQ(fed.times.size(), most);
  std::ostringstream expected;
  expected << "feed range 0 to 35000 s takes more than " << most
           << " steps, as many as 5 for each of the 62000 samples among others of the gyro track"
              " and its 3102 anchors near them, one for each of its 2 samples and 399 anchors far"
              " from others, 200 for the reach of the 2 edges of its clusters and 200000 more; fed"
              " from 0 to "
           << fed.times.back() << " s only";
  EXPECT_NE(fed.log.find(expected.str()), std::string::npos) << fed.log;

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto damaged = std::make_shared<tvq::Deque<double>>(*frames);
  for (int i = 0; i < 1000; ++i) damaged->push_back(i % 3 == 0 ? nan : i % 3 == 1 ? inf : -inf);
  const Fed withDamaged = feedWith(damaged);
  EXPECT_EQ(withDamaged.times, fed.times);
  EXPECT_NE(withDamaged.log.find(expected.str()), std::string::npos) << withDamaged.log;
}

// A time-lapse of 2001 frames 10 s apart whose track, as trimming keeps it, holds the 60 samples
// at 200 Hz around each frame: every step within 5 s of its frames is every step of the range,
// 400,001, more than its 2001 frames, 120,030 samples and 200,000 more, though fewer than five for
// each of them. The frames take their whole reach, and each frame's view is the one of a feed of
// every step.
TEST(GyroFilter, TheFramesOfATimeLapseTakeTheirWholeReach) {
  const auto motion = ShakyPan();
  auto gs = std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 0, 1);
  const auto frames = std::make_shared<tvq::Deque<double>>();
  {
    tvq::Deque<double> times;
    tvq::Deque<Quaterniond> orientations;
    for (int frame = 0; frame <= 2000; ++frame) {
      frames->push_back(10000.0 * frame);
      for (int i = -30; i < 30; ++i) {
        const double t = 10.0 * frame + i / 200.0;
        if (t < 0) continue;
        times.push_back(t);
        orientations.push_back(motion.Orientation(t));
      }
    }
    gs->RestoreTrack(times, orientations, Quaterniond::Identity());
  }
  constexpr int kFootageType = 0;
  auto every = std::make_shared<std::vector<double>>();
  for (int i = 0; i <= 400000; ++i) every->push_back(i * 0.05);
  auto reference = Configured(gs, GyroFilter::kFootageCategory, kFootageType);
  reference->Feed(every);
  reference->Commit();

  support::LogCapture log;
  auto filter = Configured(gs, GyroFilter::kFootageCategory, kFootageType);
  filter->SetFeedAnchorsMs(frames);
  filter->Feed(0, 20000);
  filter->Commit();
  const tvq::FootageFilterBase_FIR& fed = *filter->ToOfflineFilter();
  EXPECT_EQ(fed.times_, *every);
  EXPECT_FALSE(log.Contains("takes more than"));
  EXPECT_FALSE(log.Contains(" anchors, not "));
  double worst = 0;
  for (double ms : *frames) {
    const double t = ms / 1000;
    const double d = filter->GetOrient(t).angularDistance(reference->GetOrient(t));
    worst = std::max(worst, d);
  }
  EXPECT_LT(worst * 180 / M_PI, 0.01);
}

// Frames within twice the reach of each other take every step between them, as an ordinary
// clip's do, whatever the track holds: dense, paused, with samples out of order or a time that is
// no number, or only a sample at each end. Frames further apart, or beyond the reach of the
// range's start or end, are planned with the track: over two samples the camera turns along one
// arc, and frames far from both take the steps either side of them.
TEST(GyroFilter, FramesWithinTwiceTheReachTakeEveryStepWhateverTheTrackHolds) {
  const auto motion = ShakyPan();
  const auto trackOf = [&](const std::vector<double>& times) {
    auto gs = std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 0, 1);
    tvq::Deque<double> t;
    tvq::Deque<Quaterniond> orientations;
    for (const double time : times) {
      t.push_back(time);
      orientations.push_back(motion.Orientation(std::isfinite(time) ? time : 0));
    }
    gs->RestoreTrack(t, orientations, Quaterniond::Identity());
    return gs;
  };
  const auto framesApart = [](double apartS, int frames, double fromS = 0) {
    auto ms = std::make_shared<tvq::Deque<double>>();
    for (int i = 0; i < frames; ++i) ms->push_back((fromS + i * apartS) * 1000);
    return ms;
  };
  const auto fed = [&](const std::vector<double>& track,
                       const std::shared_ptr<tvq::Deque<double>>& frames, double endS = -1) {
    auto filter = Configured(trackOf(track), GyroFilter::kFootageCategory, 1);
    filter->SetFeedAnchorsMs(frames);
    filter->Feed(0, endS < 0 ? frames->back() / 1000 : endS);
    return filter;
  };
  std::vector<double> dense, paused;
  for (int i = 0; i <= 600 * 200; ++i) dense.push_back(i / 200.0);
  for (const double t : dense) {
    if (t <= 8 || t >= 592) paused.push_back(t);
  }
  std::vector<double> swapped = dense, withNoNumber = dense;
  for (const size_t i : {1000, 50000, 90000}) std::swap(swapped[i], swapped[i + 1]);
  withNoNumber[60000] = std::nan("");
  const struct {
    const char* track;
    std::vector<double> times;
  } tracks[] = {
      {"dense", dense},
      {"paused from 8 to 592 s", paused},
      {"with samples out of order", swapped},
      {"with a time that is no number", withNoNumber},
      {"of a sample at each end", {0, 600}},
  };
  for (const auto& track : tracks) {
    for (const auto& [apartS, frames] : {std::pair{1 / 30.0, 18001}, {9.8, 61}}) {
      SCOPED_TRACE(std::string(track.track) + ", frames " + std::to_string(apartS) + " s apart");
      const auto filter = fed(track.times, framesApart(apartS, frames));
      EXPECT_EQ(FedTimes(*filter), *EveryStepUpTo((frames - 1) * apartS));
    }
  }

  const auto apart = fed({0, 594}, framesApart(11, 55));
  // The frames at the two samples take their reach within the range and the frames beside them
  // their whole reach towards them; each frame between, far from both samples, takes the step
  // either side of it, and 16 steps lie between each two.
  EXPECT_EQ(FedTimes(*apart).size(), 2 * 101 + 2 * 102 + 51 * 3 + 54 * 16u);
  EXPECT_EQ(apart->ToOfflineFilter()->SpacedCount(), EveryStepUpTo(594)->size());

  // Frames 9.8 s apart from 6 s after the range's start, or up to 6 s before its end: the frame
  // at a sample takes its reach, the first and last frames and those beside a frame at a sample
  // their whole reach towards the range's end or that frame, the others far from both samples the
  // step either side of them, with 16 between.
  const auto late = fed({0, 594}, framesApart(9.8, 60, 6));
  EXPECT_LE(FedTimes(*late).size(), 3 * 102 + 57 * 3 + 61 * 16u);
  EXPECT_EQ(late->ToOfflineFilter()->SpacedCount(), EveryStepUpTo(584.2)->size());
  const auto early = fed({0, 594}, framesApart(9.8, 60), 584.2);
  EXPECT_LE(FedTimes(*early).size(), 3 * 102 + 57 * 3 + 61 * 16u);
  EXPECT_EQ(early->ToOfflineFilter()->SpacedCount(), EveryStepUpTo(584.2)->size());

  // 2001 frames 9.8 s apart over two samples, whose reach would be every step, 392,001, more
  // than the bound of five steps a frame, one a sample and 200,000 more: each frame far from the
  // samples takes the steps either side of it, which no bound narrows.
  support::LogCapture log;
  const auto many = fed({0, 19600}, framesApart(9.8, 2001));
  EXPECT_LE(FedTimes(*many).size(), 2 * 101 + 2 * 102 + 1997 * 3 + 2000 * 16u);
  EXPECT_EQ(many->ToOfflineFilter()->SpacedCount(), EveryStepUpTo(19600)->size());
  EXPECT_FALSE(log.Contains(" anchors, not ")) << log.text();
}

// A cache taken from one clip's filter and handed to another's makes the second answer as the
// first; a cache that cannot be taken or given is refused, and the filter keeps its own track.
TEST(GyroFilter, FootageDataCacheMovesTheTrack) {
  auto source = Configured(TrackOf(ShakyPan()), GyroFilter::kFootageCategory, 1, true);
  source->Feed(0, 4);
  source->Commit();
  support::CameraMotion turned = ShakyPan();
  turned.yaw.offset = 3.1;
  auto target = Configured(TrackOf(turned), GyroFilter::kFootageCategory, 1, true);
  target->Feed(0, 4);
  target->Commit();
  ASSERT_GT(target->GetOrient(2).angularDistance(source->GetOrient(2)), 3);

  std::vector<double> times;
  std::vector<Quaterniond> orients;
  std::vector<double> fovs = {1};
  int stabType = -1;
  GyroFilter::RenderParams params;
  ASSERT_TRUE(source->GetFootageFilterData(times, orients, fovs, &stabType, &params));
  // Four seconds at 20 samples a second.
  ASSERT_EQ(times.size(), 81u);
  EXPECT_EQ(orients.size(), 81u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], i / 20.0, 1e-12) << i;
  EXPECT_TRUE(fovs.empty());
  EXPECT_EQ(stabType, kFreeFootage);
  EXPECT_EQ(params.sphereRadius, 1);
  EXPECT_EQ(params.distance, 0.5);
  EXPECT_EQ(params.hwRatio, 0.5);
  EXPECT_NEAR(params.xFov, 2 * std::atan(2 * std::tan(35 * M_PI / 180)), 1e-12);

  // A track of no times, or with a time that is no number or can be no sample's, as a feed refuses
  // it, is refused, and the filter keeps its track and its type.
  for (const double damaged :
       {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -9.3e15}) {
    SCOPED_TRACE(damaged);
    support::LogCapture log;
    const Quaterniond kept = target->GetOrient(2);
    std::vector<double> damagedTimes = times;
    damagedTimes[40] = damaged;
    EXPECT_FALSE(target->SetFootageFilterData({}, {}, {}, stabType, params));
    EXPECT_FALSE(target->SetFootageFilterData(damagedTimes, orients, fovs, kBulletTime, params));
    EXPECT_TRUE(log.Contains("timestamp data is empty."));
    EXPECT_EQ(target->GetOrient(2).coeffs(), kept.coeffs());
    EXPECT_EQ(target->GetFilter()->stabType_, kFreeFootage);
  }
  ASSERT_TRUE(target->SetFootageFilterData(times, orients, fovs, stabType, params));
  for (double t = 0.1; t < 4; t += 0.23) {
    EXPECT_LT(target->GetOrient(t).angularDistance(source->GetOrient(t)), 1e-12) << t;
  }

  // The viewport filter keeps directions, not a smoothed track: its cache holds no track, but the
  // stabilisation type and the render parameters, and a set carries both over.
  auto viewport = Configured(TrackOf(ShakyPan()), GyroFilter::kFootageCategory, 0, true);
  viewport->Feed(0, 4);
  viewport->Commit();
  const Quaterniond own = viewport->GetOrient(2);
  support::LogCapture log;
  stabType = -1;
  params = {};
  ASSERT_TRUE(viewport->GetFootageFilterData(times, orients, fovs, &stabType, &params));
  EXPECT_TRUE(times.empty() && orients.empty() && fovs.empty());
  EXPECT_EQ(stabType, kFreeFootage);
  EXPECT_EQ(params.distance, 0.5);
  constexpr int kFullDirectional = 2;
  const GyroFilter::RenderParams other = {
      .sphereRadius = 2, .distance = 1, .xFov = 1.5, .hwRatio = 0.75};
  ASSERT_TRUE(viewport->SetFootageFilterData(
      {0, 1}, {Quaterniond::Identity(), Quaterniond::Identity()}, {}, kFullDirectional, other));
  EXPECT_FALSE(log.Contains("timestamp data is empty."));
  {
    Lock lock(viewport->mutex());
    EXPECT_EQ(viewport->GetStabType(lock), kFullDirectional);
  }
  EXPECT_EQ(viewport->GetFilter()->stabType_, kFullDirectional);
  GyroFilter::RenderParams kept;
  ASSERT_TRUE(viewport->GetGyroFilterRenderFovAdjust(&kept));
  EXPECT_EQ(kept.sphereRadius, 2);
  EXPECT_EQ(kept.hwRatio, 0.75);
  // Both types look with pitch, so the view is the filter's own.
  EXPECT_EQ(viewport->GetOrient(2).coeffs(), own.coeffs());
}

TEST(GyroFilter, OnlineEqualsTheSlidingFilterDrivenDirectly) {
  const auto motion = ShakyPan();
  const auto gs = TrackOf(motion);
  auto filter = Configured(gs, GyroFilter::kOnlineCategory, 1);
  {
    support::LogCapture log;
    EXPECT_TRUE(filter->GetOrient(1).isApprox(Quaterniond::Identity()));
    EXPECT_TRUE(log.Contains("MUST feed before get orient"));
  }
  // Frames of 25 per second fall on whole milliseconds, where the ring holds its samples.
  auto times = std::make_shared<std::vector<double>>();
  for (int i = 0; i <= kSeconds * 25; ++i) times->push_back(i * 0.04);
  filter->Feed(times);

  auto direct = tvq::CreateOrientFilter(4);
  SetUpDirectly(*direct, gs);
  direct->outputCapacity_ = 200;
  direct->Reset();
  direct->windowSize_ = 5;
  direct->Reset();
  const double start = 1000;
  for (double n = start; n <= kSeconds * 1000; n += 40) {
    Quaterniond q = Quaterniond::Identity();
    gs->GetQuaternion(n * 0.001, q);
    direct->Feed(q, n * 0.001, -1);
  }
  for (double t = start / 1000; t < kSeconds - 0.5; t += 0.29) {
    Quaterniond expected = Quaterniond::Identity();
    direct->Filter(t, &expected);
    EXPECT_LT((filter->GetOrient(t).coeffs() - ZHalfTurn(expected).coeffs()).norm(), 1e-6) << t;
  }
}

TEST(GyroFilter, ChangedTypeRebuildsOnReload) {
  const auto gs = TrackOf(ShakyPan());
  auto changed = Configured(gs, GyroFilter::kFootageCategory, 1);
  changed->Feed(0, kSeconds);
  {
    Lock lock(changed->mutex());
    changed->SetFootageFilterType(0, lock);
    changed->SetOnlineFilterType(4, lock);  // Unchanged, as a batched update passes it.
  }
  changed->ReloadFilter();
  changed->Commit();
  auto fresh = Configured(gs, GyroFilter::kFootageCategory, 0);
  fresh->Feed(0, kSeconds);
  fresh->Commit();
  auto unchanged = Configured(gs, GyroFilter::kFootageCategory, 1);
  unchanged->Feed(0, kSeconds);
  unchanged->Commit();
  EXPECT_GT((unchanged->GetOrient(3).coeffs() - fresh->GetOrient(3).coeffs()).norm(), 1e-6);
  for (double t = 0.5; t < kSeconds - 0.5; t += 0.5) {
    EXPECT_EQ(changed->GetOrient(t).coeffs(), fresh->GetOrient(t).coeffs()) << t;
  }
}

// The smooth factors reach the filter's boundary at the next reload, and a new filter's as well;
// one that was never set leaves the boundary's own.
TEST(GyroFilter, SmoothFactorsReachTheBoundaryAtTheNextReload) {
  const auto gs = TrackOf(ShakyPan());
  for (const int category : {GyroFilter::kFootageCategory, GyroFilter::kOnlineCategory}) {
    SCOPED_TRACE(category);
    auto filter = Configured(gs, category, 1);
    const auto boundary = [&] { return filter->GetFilter()->boundry_; };
    const double ownMin = boundary()->minSmoothFactor;
    {
      Lock lock(filter->mutex());
      filter->SetMaxSmoothFactor(0.75, lock);
    }
    EXPECT_NE(boundary()->maxSmoothFactor, 0.75);
    filter->ReloadFilter();
    EXPECT_EQ(boundary()->maxSmoothFactor, 0.75);
    EXPECT_EQ(boundary()->minSmoothFactor, ownMin);

    const auto old = filter->GetFilter();
    {
      Lock lock(filter->mutex());
      filter->SetMinSmoothFactor(0.25, lock);
      filter->SetFootageFilterType(0, lock);
      filter->SetOnlineFilterType(2, lock);
    }
    filter->ReloadFilter();
    ASSERT_NE(filter->GetFilter(), old);
    EXPECT_EQ(boundary()->maxSmoothFactor, 0.75);
    EXPECT_EQ(boundary()->minSmoothFactor, 0.25);
  }
}

TEST(GyroFilter, StabTypesAndCategoriesWithoutFilters) {
  auto filter = std::make_shared<GyroFilter>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             GyroFilter::kNoFilterCategory);
  Lock lock(filter->mutex());
  filter->SetLensOffset(support::kSingleOffsetV1, lock);
  const Quaterniond lens = filter->GetOrient(1);
  EXPECT_FALSE(lens.isApprox(Quaterniond::Identity()));
  filter->SetStabType(0, lock);
  EXPECT_TRUE(filter->GetOrient(1).isApprox(lens));  // No filter: always the lens.
  EXPECT_FALSE(filter->CheckIfOutofBoundry(1, 0.01, false, lock));

  auto footage = std::make_shared<GyroFilter>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              GyroFilter::kFootageCategory);
  Lock footageLock(footage->mutex());
  footage->SetLensOffset(support::kSingleOffsetV1, footageLock);
  EXPECT_TRUE(footage->GetOrient(1).isApprox(lens));  // kStabOff before any type is set.
  footage->SetStabType(0, footageLock);
  EXPECT_TRUE(footage->GetOrient(1).isApprox(Quaterniond::Identity()));
  support::LogCapture log;
  footage->ReFeed(std::make_shared<std::vector<double>>(1, 0.0));
  EXPECT_TRUE(log.Contains("Didn't feed first, refeed fail!"));
}

// The automatic field of view comes from the filter that computes it, and only with a render to
// see it; without either the answer is 0.
TEST(GyroFilter, AutoFieldOfViewNeedsItsFilterAndARender) {
  const auto gs = TrackOf(ShakyPan());
  const auto withRender = Configured(gs, GyroFilter::kFootageCategory, 4, true);
  {
    Lock lock(withRender->mutex());
    withRender->SetAutoFovRange(0.2, lock);
  }
  withRender->ReloadFilter();
  withRender->Feed(0, kSeconds);
  withRender->Commit();
  const double fov = withRender->GetHorizontalFovRad(2);
  EXPECT_EQ(fov, withRender->ToOfflineFilter()->GetViewFovAt(2, 0.5));
  EXPECT_GT(fov, 0);

  support::LogCapture log;
  EXPECT_EQ(Configured(gs, GyroFilter::kFootageCategory, 4)->GetHorizontalFovRad(2), 0.0);
  EXPECT_TRUE(log.Contains("before the render parameters are set"));
  EXPECT_EQ(Configured(gs, GyroFilter::kFootageCategory, 1, true)->GetHorizontalFovRad(2), 0.0);
  const auto online = Configured(gs, GyroFilter::kOnlineCategory, 4, true);
  EXPECT_EQ(online->GetHorizontalFovRad(2), 0.0);
  Lock lock(online->mutex());
  EXPECT_EQ(online->CheckLookUpRate(0.3, Eigen::Vector3f::UnitZ(), lock), 0.0);
}

// Before its filter exists a gyro filter refuses feeds and answers the gravity queries with
// nothing; a second InitFilter keeps the first filter.
TEST(GyroFilter, CallsBeforeOrAfterTheFilterIsMadeEndNothing) {
  const auto gs = TrackOf(ShakyPan());
  auto filter = std::make_shared<GyroFilter>(gs, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             GyroFilter::kFootageCategory);
  support::LogCapture log;
  filter->Feed(0, kSeconds);
  filter->Feed(std::make_shared<std::vector<double>>(1, 1.0));
  EXPECT_FALSE(filter->IsFed());
  EXPECT_FALSE(filter->Is360GravityCalibAvailable());
  EXPECT_EQ(filter->GetMaxAvailableFovOf360GravityCalib(), 0);
  EXPECT_TRUE(log.Contains("feed before the filter is made"));

  const auto made = Configured(gs, GyroFilter::kFootageCategory, 1);
  const auto* first = made->GetFilter().get();
  made->InitFilter();
  EXPECT_EQ(made->GetFilter().get(), first);
  EXPECT_TRUE(log.Contains("the filter is made already"));
}

// Bullet-time tables interpolate like SciPy's Slerp between neighbours on one hemisphere and jump
// half way between neighbours on opposite ones.
TEST(GyroFilter, BulletTableMatchesScipySlerp) {
  auto times = std::make_shared<tvq::Deque<double>>();
  auto table = std::make_shared<tvq::Deque<Quaterniond>>();
  std::ostringstream rows;
  rows.precision(17);
  for (int i = 0; i < 10; ++i) {
    const Quaterniond q(Eigen::AngleAxisd(0.3 * i, Eigen::Vector3d(1, 2, 3).normalized()));
    times->push_back(i / 10.0);
    table->push_back(q);
    rows << i / 10.0 << " " << q.x() << " " << q.y() << " " << q.z() << " " << q.w() << "\n";
  }
  GyroFilter filter(nullptr, nullptr, times, nullptr, nullptr, table, GyroFilter::kFootageCategory);
  std::vector<double> queries;
  std::ostringstream text;
  text.precision(17);
  for (double t = 0.013; t < 0.9; t += 0.071) {
    queries.push_back(t);
    text << t << " ";
  }
  const auto expected = support::ParseNumbers(support::RunPython(R"(
import sys
import numpy as np
from scipy.spatial.transform import Rotation, Slerp
rows = np.array([[float(v) for v in line.split()] for line in sys.argv[1].strip().split("\n")])
times = np.array([float(v) for v in sys.argv[2].split()])
for q in Slerp(rows[:, 0], Rotation.from_quat(rows[:, 1:]))(times).as_quat():
    print(*["%.17g" % v for v in q])
)",
                                                                 {rows.str(), text.str()}));
  ASSERT_EQ(expected.size(), 4 * queries.size());
  for (size_t i = 0; i < queries.size(); ++i) {
    const Quaterniond q = filter.BulletRotation(queries[i]);
    const Eigen::Vector4d e(expected[4 * i], expected[4 * i + 1], expected[4 * i + 2],
                            expected[4 * i + 3]);
    EXPECT_NEAR(std::abs(q.coeffs().dot(e)), 1, 1e-9) << queries[i];
    EXPECT_NEAR(q.norm(), 1, 1e-9);
  }

  (*table)[5] = Quaterniond(-(*table)[5].coeffs());
  EXPECT_EQ(filter.BulletRotation(0.449).coeffs(), (*table)[4].coeffs());
  EXPECT_EQ(filter.BulletRotation(0.451).coeffs(), (*table)[5].coeffs());
  EXPECT_EQ(filter.BulletRotation(5).coeffs(), (*table)[9].coeffs());
}

// A recording may stamp its first samples alike. A time before the second stamp follows the table
// from the last of the first stamps on, as a time at or after it does.
TEST(GyroFilter, TablesWhoseFirstTimesRepeatStayFinite) {
  const auto turn = [](double angle) {
    return Quaterniond(Eigen::AngleAxisd(angle, Eigen::Vector3d(1, 2, 3).normalized()));
  };
  auto times = std::make_shared<tvq::Deque<double>>(tvq::Deque<double>{0, 0, 0, 0.1, 0.2});
  auto table = std::make_shared<tvq::Deque<Quaterniond>>(
      tvq::Deque<Quaterniond>{turn(0.5), turn(0.4), turn(0.1), turn(0.2), turn(0.3)});
  auto plainTimes = std::make_shared<tvq::Deque<double>>(tvq::Deque<double>{0, 0.1, 0.2});
  auto plainTable = std::make_shared<tvq::Deque<Quaterniond>>(
      tvq::Deque<Quaterniond>{turn(0.1), turn(0.2), turn(0.3)});
  GyroFilter repeated(nullptr, nullptr, times, nullptr, table, table, GyroFilter::kFootageCategory);
  GyroFilter plain(nullptr, nullptr, plainTimes, nullptr, plainTable, plainTable,
                   GyroFilter::kFootageCategory);
  for (const double t : {-0.05, -1e-9, 0.0, 0.05, 0.25}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(repeated.BulletRotation(t).coeffs().allFinite());
    EXPECT_TRUE(repeated.SwingMotionRotation(t).coeffs().allFinite());
    EXPECT_EQ(repeated.BulletRotation(t).coeffs(), plain.BulletRotation(t).coeffs());
    EXPECT_EQ(repeated.SwingMotionRotation(t).coeffs(), plain.SwingMotionRotation(t).coeffs());
  }
}

// The track of a time-lapse as trimming keeps it, the 60 samples around each frame, and the
// frames' gyro times in ms.
std::shared_ptr<tvq::Stabilizer::GyroStabilizer> TimeLapseTrack(const support::CameraMotion& motion,
                                                                double rateHz, double frameS,
                                                                int count,
                                                                tvq::Deque<double>& framesMs) {
  auto gs = std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 0, 1);
  tvq::Deque<double> times;
  tvq::Deque<Quaterniond> orientations;
  for (int frame = 0; frame < count; ++frame) {
    framesMs.push_back(frameS * 1000 * frame);
    for (int i = -30; i < 30; ++i) {
      const double t = frameS * frame + i / rateHz;
      if (t < 0) continue;
      times.push_back(t);
      orientations.push_back(motion.Orientation(t));
    }
  }
  gs->RestoreTrack(times, orientations, Quaterniond::Identity());
  return gs;
}

// Numbers drawn evenly from a range, by a seeded generator.
class UniformDraws {
 public:
  explicit UniformDraws(unsigned seed) : random_(seed) {}
  double operator()(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random_);
  }

 private:
  std::mt19937 random_;
};

// Two footage filters of `footageType` over `gs` under `stabType`, with the render and range that
// leave a narrow view room to turn when `narrow`, each committed: one fed every step of `every`,
// the other the range to `end` around the anchors `frames`.
struct FedEveryStepAndThinned {
  FedEveryStepAndThinned(const std::shared_ptr<tvq::Stabilizer::GyroStabilizer>& gs,
                         int footageType, int stabType, bool narrow,
                         const std::shared_ptr<std::vector<double>>& every,
                         const std::shared_ptr<tvq::Deque<double>>& frames, double end) {
    const auto configured = [&] { return ConfiguredUnder(gs, footageType, stabType, narrow); };
    reference = configured();
    reference->Feed(every);
    reference->Commit();
    filter = configured();
    filter->SetFeedAnchorsMs(frames);
    filter->Feed(0, end);
    filter->Commit();
  }
  // The worst angles, in degrees, between the two filters' views and between their fields of view,
  // asked every 50 ms from 0 to `end`.
  std::pair<double, double> WorstEvery50MsTo(double end) const {
    double worst = 0, worstFov = 0;
    for (int k = 0; k * 0.05 <= end; ++k) {
      const double t = k * 0.05;
      worst = std::max(worst, filter->GetOrient(t).angularDistance(reference->GetOrient(t)));
      worstFov = std::max(
          worstFov, std::abs(filter->GetHorizontalFovRad(t) - reference->GetHorizontalFovRad(t)));
    }
    return {worst * 180 / M_PI, worstFov * 180 / M_PI};
  }
  std::shared_ptr<GyroFilter> reference, filter;
};

// A frame far from the track lies on the camera's arc between two samples, and takes only the
// steps beside it towards a frame like it, also under the types that level the horizon (8 and 9),
// whose filters level and smooth the stretches left out where the level bends: their views at each
// frame and between, with a narrow view and without, are those of a feed of every step, as the
// viewport filter's are.
TEST(GyroFilter, FramesFarFromTheTrackTakeTheStepsBesideThemWhateverTheFilterLevels) {
  constexpr int kRelativeHorizon = 8, kAbsoluteHorizon = 9;
  const auto motion = ShakyPan();
  auto gs = std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 0, 1);
  {
    tvq::Deque<double> times;
    tvq::Deque<Quaterniond> orientations;
    for (const double t : {0.0, 600.0}) {
      times.push_back(t);
      orientations.push_back(motion.Orientation(t));
    }
    gs->RestoreTrack(times, orientations, Quaterniond::Identity());
  }
  auto frames = std::make_shared<tvq::Deque<double>>();
  for (int i = 0; i <= 20; ++i) frames->push_back(30000.0 * i);
  const auto every = EveryStepUpTo(600);
  // The two frames at the samples take their reach within the range, those beside them their
  // reach towards them and the step after or before, the others the steps either side of them,
  // with 16 between each two.
  constexpr size_t kThinned = 2 * 101 + 2 * 102 + 17 * 3 + 20 * 16;
  const struct {
    int footageType, stabType;
    bool narrow;
  } cases[] = {{1, kRelativeHorizon, false},       {1, kRelativeHorizon, true},
               {1, kAbsoluteHorizon, false},       {1, kAbsoluteHorizon, true},
               {kAutoFov, kRelativeHorizon, true}, {kAutoFov, kAbsoluteHorizon, true},
               {0, kAbsoluteHorizon, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "footage filter " << c.footageType << ", stabilisation "
                                    << c.stabType << (c.narrow ? ", a narrow view" : ""));
    const auto [reference, filter] =
        FedEveryStepAndThinned(gs, c.footageType, c.stabType, c.narrow, every, frames, 600);
    EXPECT_EQ(FedTimes(*filter).size(), kThinned);
    double worst = 0, worstFov = 0;
    for (const double ms : *frames) {
      for (const double share : {0.0, 0.25, 0.5, 0.75}) {
        const double t = std::min(ms / 1000 + share * 30, 600.0);
        worst = std::max(worst, filter->GetOrient(t).angularDistance(reference->GetOrient(t)));
        if (c.footageType == kAutoFov) {
          worstFov = std::max(worstFov, std::abs(filter->GetHorizontalFovRad(t) -
                                                 reference->GetHorizontalFovRad(t)));
        }
      }
    }
    EXPECT_LT(worst * 180 / M_PI, 0.01);
    EXPECT_LT(worstFov * 180 / M_PI, 0.01);
  }
}

// Whether some smoothed view of the filter lies inside the lens and the same turn from the camera
// a tenth longer does not: the limit of the lens shaped the path there.
bool ReachesTheLensEdge(const tvq::FootageFilterBase_FIR& filter) {
  for (size_t i = 0; i < filter.smoothOrients_.size(); ++i) {
    const Quaterniond turn = filter.rawOrients_[i].conjugate() * filter.smoothOrients_[i];
    const Eigen::AngleAxisd longer(Eigen::AngleAxisd(turn).angle() * 1.1,
                                   Eigen::AngleAxisd(turn).axis());
    if (!filter.boundry_->IsOutOfBoundry(turn) &&
        filter.boundry_->IsOutOfBoundry(Quaterniond(longer))) {
      return true;
    }
  }
  return false;
}

// Time-lapses whose tracks hold, as trimming keeps them, the 60 samples around each frame: at 20 Hz
// with frames 30 s apart, at 5 Hz, whose 12 s of samples reach past a frame's reach, at 200 Hz
// with frames a minute apart, and at 20 Hz with frames 20 s apart, whose stretches the feed thins
// to a sample every few steps. The feed thins the stretches between the samples. A view asked
// between two frames, as a scrub or an export at another rate asks, is the one of a feed of every
// step, for every footage filter and the stabilisation types that it smooths differently. The
// automatic field of view smooths free footage along its ladder of views, and turns the view only
// with a render, a range and a view narrow enough for the lens. Without a render the lens leaves
// the rotation filter no room to turn, and a render 70 degrees high none to smooth; one 50 degrees
// high leaves it room up to the lens's edge, which bounds the path. The two types that level the
// horizon smooth a levelled path, which bends where the camera's arc does not: fed every step,
// the windowed mean and the passes move its views by their bend, by up to a quarter of a degree.
// The bullet-time types and the hyperlapse make passes with no limit, which pulled the samples
// beside a thinned stretch along it, by up to 4.7 degrees.
TEST(GyroFilter, ViewsBetweenTheFramesOfATimeLapseAreThoseOfEveryStep) {
  constexpr int kFrames = 30;
  const struct { double rateHz, frameS; } shapes[] = {{20, 30}, {5, 40}, {200, 60}, {20, 20}};
  const auto motion = support::CameraMotion::Shaky();
  for (const auto& shape : shapes) {
    const auto frames = std::make_shared<tvq::Deque<double>>();
    auto gs = TimeLapseTrack(motion, shape.rateHz, shape.frameS, kFrames, *frames);
    const double end = shape.frameS * (kFrames - 1);
    const auto every = EveryStepUpTo(end);
    // The viewport filter looks level for the Z-directional type, and the rotation filter smooths
    // each type otherwise, the bullet-time types with 20 passes and the types it has no rule for
    // (hyperlapse) with one; the others smooth every type alike, but for the automatic field of
    // view, which smooths the absolute horizon as the rotation filter does.
    const struct {
      int footageType;
      std::vector<int> stabTypes;
      bool narrow;
    } filters[] = {{0, {1, 2}, false},
                   {1, {1, 2, 4, 7, 8, 9, 14}, false},
                   {1, {2, 4, 7, 8, 9}, true},
                   {2, {2}, false},
                   {3, {2}, false},
                   {kAutoFov, {2, 4, 8, 9}, true}};
    for (const auto& [footageType, stabTypes, narrow] : filters) {
      for (const int stabType : stabTypes) {
        SCOPED_TRACE(testing::Message()
                     << shape.rateHz << " Hz, frames " << shape.frameS
                     << " s apart, footage filter " << footageType << ", stabilisation " << stabType
                     << (narrow ? ", a narrow view" : ""));
        const auto [reference, filter] =
            FedEveryStepAndThinned(gs, footageType, stabType, narrow, every, frames, end);
        // The directional types keep the wider reach of their passes round each frame, which
        // leaves out less of the 20 s shape.
        ASSERT_LT(filter->ToOfflineFilter()->times_.size(), every->size() * 5 / 6);
        // The automatic field of view leaves the full-directional path as the camera's.
        if (narrow && !(footageType == kAutoFov && stabType == tvq::kFullDirectional)) {
          EXPECT_TRUE(ReachesTheLensEdge(*reference->ToOfflineFilter()));
        }
        double worst = 0, worstFov = 0, turned = 0;
        for (const double ms : *frames) {
          for (const double share : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9}) {
            const double t = std::min(ms / 1000 + share * shape.frameS, end);
            worst = std::max(worst, filter->GetOrient(t).angularDistance(reference->GetOrient(t)));
            if (footageType == kAutoFov) {
              worstFov = std::max(worstFov, std::abs(filter->GetHorizontalFovRad(t) -
                                                     reference->GetHorizontalFovRad(t)));
            }
            Quaterniond camera;
            gs->GetQuaternion(t, camera);
            turned = std::max(turned, reference->GetOrient(t).angularDistance(camera.conjugate()));
          }
        }
        EXPECT_LT(worst * 180 / M_PI, 0.01);
        EXPECT_LT(worstFov * 180 / M_PI, 0.01);
        // Free footage under the automatic field of view is smoothed, not left as the camera's.
        if (footageType == kAutoFov && stabType == kFreeFootage) {
          EXPECT_GT(turned * 180 / M_PI, 1);
        }
      }
    }
  }
}

// The relative horizon's level limited to a narrow view's lens bends the path wherever the limit
// holds it, also along a stretch whose level runs straight: generated time-lapses of a few frames
// minutes apart, asked every 50 ms, give the views and the zoom of every step.
TEST(GyroFilter, GeneratedTimeLapsesLevelledWithinANarrowLensGiveTheViewsOfEveryStep) {
  const auto motion = support::CameraMotion::Shaky();
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    const double rateHz = std::uniform_int_distribution<int>(5, 30)(random);
    const double frameS = std::uniform_real_distribution<double>(300, 620)(random);
    const int count = std::uniform_int_distribution<int>(2, 3)(random);
    const auto frames = std::make_shared<tvq::Deque<double>>();
    auto gs = TimeLapseTrack(motion, rateHz, frameS, count, *frames);
    const double end = frameS * (count - 1);
    const auto every = EveryStepUpTo(end);
    for (const int footageType : {1, kAutoFov}) {
      SCOPED_TRACE(testing::Message()
                   << "seed " << seed << ", " << rateHz << " Hz, " << count << " frames " << frameS
                   << " s apart, footage filter " << footageType);
      const auto [reference, filter] = FedEveryStepAndThinned(
          gs, footageType, tvq::TVQ_RELATIVE_HORIZON_LINE_REFINE, true, every, frames, end);
      ASSERT_LT(filter->ToOfflineFilter()->times_.size(), every->size() / 4);
      double worst = 0, worstFov = 0;
      for (int k = 0; k * 0.05 <= end; ++k) {
        const double t = k * 0.05;
        worst = std::max(worst, filter->GetOrient(t).angularDistance(reference->GetOrient(t)));
        if (footageType == kAutoFov) {
          worstFov = std::max(worstFov, std::abs(filter->GetHorizontalFovRad(t) -
                                                 reference->GetHorizontalFovRad(t)));
        }
      }
      EXPECT_LT(worst * 180 / M_PI, 0.01);
      EXPECT_LT(worstFov * 180 / M_PI, 0.01);
    }
  }
}

// A range fed under free footage, whose passes reach 5 s, and then set to a directional type, whose
// passes reach further, is fed again at the reload with the new type's reach: the views of a
// time-lapse at its frames and between are those of every step under the new type, to the
// rounding of a float. Frames 14 s apart at 200 Hz leave little between the reaches of two frames.
TEST(GyroFilter, ARangeFedForAShorterReachIsFedAgainForADirectionalType) {
  constexpr int kFrames = 30;
  constexpr double kRateHz = 200, kFrameS = 14;
  const auto frames = std::make_shared<tvq::Deque<double>>();
  auto gs = TimeLapseTrack(support::CameraMotion::Shaky(), kRateHz, kFrameS, kFrames, *frames);
  const double end = kFrameS * (kFrames - 1);
  for (const int stabType : {tvq::kZDirectional, tvq::kReferenceDirectional}) {
    SCOPED_TRACE(stabType);
    auto reference = ConfiguredUnder(gs, kRotationFootage, stabType, false);
    reference->Feed(EveryStepUpTo(end));
    reference->Commit();
    auto filter = ConfiguredUnder(gs, kRotationFootage, kFreeFootage, false);
    filter->SetFeedAnchorsMs(frames);
    filter->Feed(0, end);
    {
      Lock lock(filter->mutex());
      filter->SetStabType(stabType, lock);
    }
    filter->ReloadFilter();
    filter->Commit();
    ASSERT_LT(filter->ToOfflineFilter()->times_.size(), EveryStepUpTo(end)->size());
    double worst = 0;
    for (const double ms : *frames) {
      for (const double share : {0.0, 0.25, 0.5, 0.75}) {
        const double t = std::min(ms / 1000 + share * kFrameS, end);
        worst = std::max(worst, filter->GetOrient(t).angularDistance(reference->GetOrient(t)));
      }
    }
    EXPECT_LT(worst * 180 / M_PI, 1e-4);
  }
}

// Where the relative horizon's level starts inside a stretch and the lens limit holds it there, the
// mean and the passes carry the bend back into the stretch before it, whose views are not levelled:
// time-lapses of frames 15 to 25 s apart asked every 50 ms, with the rotation filter and with the
// automatic field of view.
TEST(GyroFilter, ALevelHeldByANarrowLensBendsTheStretchesBesideIt) {
  struct Shape {
    double rateHz, frameS;
    int frames, footageType;
  };
  for (const Shape& shape : {Shape{275, 15.6705, 60, 1}, Shape{117, 22.5465, 40, kAutoFov}}) {
    SCOPED_TRACE(testing::Message()
                 << shape.rateHz << " Hz, " << shape.frames << " frames " << shape.frameS
                 << " s apart, footage filter " << shape.footageType);
    const auto frames = std::make_shared<tvq::Deque<double>>();
    auto gs = TimeLapseTrack(support::CameraMotion::Shaky(), shape.rateHz, shape.frameS,
                             shape.frames, *frames);
    const double end = shape.frameS * (shape.frames - 1);
    const auto every = EveryStepUpTo(end);
    const FedEveryStepAndThinned fed(gs, shape.footageType, tvq::TVQ_RELATIVE_HORIZON_LINE_REFINE,
                                     true, every, frames, end);
    ASSERT_LT(fed.filter->ToOfflineFilter()->times_.size(), every->size() * 3 / 4);
    const auto [worst, worstFov] = fed.WorstEvery50MsTo(end);
    EXPECT_LT(worst, 0.01);
    EXPECT_LT(worstFov, 0.01);
  }
}

// Where the lens limit holds the relative horizon's level among the steps fed round a frame, or the
// level ends there, near a stretch whose own views are not levelled, the mean and the passes carry
// that bend into the stretch as they do from a bend inside it: time-lapses of a camera panning
// while it sways, frames 19 s apart, asked every 50 ms, with the rotation filter and with the
// automatic field of view.
TEST(GyroFilter, ALevelHeldAmongTheStepsFedRoundAFrameBendsTheStretchBesideIt) {
  struct Shape {
    double rateHz, frameS;
    int frames;
    double panDegreesPerS, pitch, pitchSway, roll, rollSway;
  };
  for (const Shape& shape : {Shape{24, 19.48, 3, 29, 0.35, 0.38, -0.5, 0.24},
                             Shape{25, 18.88, 5, 23, 0.3, 0.41, -0.7, 0.36}}) {
    support::CameraMotion motion = support::CameraMotion::Shaky();
    motion.yaw.rate = shape.panDegreesPerS * M_PI / 180;
    motion.pitch.offset = shape.pitch;
    motion.pitch.amplitude = shape.pitchSway;
    motion.roll.offset = shape.roll;
    motion.roll.amplitude = shape.rollSway;
    const auto frames = std::make_shared<tvq::Deque<double>>();
    auto gs = TimeLapseTrack(motion, shape.rateHz, shape.frameS, shape.frames, *frames);
    const double end = shape.frameS * (shape.frames - 1);
    const auto every = EveryStepUpTo(end);
    for (const int footageType : {1, kAutoFov}) {
      SCOPED_TRACE(testing::Message()
                   << shape.rateHz << " Hz, " << shape.frames << " frames " << shape.frameS
                   << " s apart, footage filter " << footageType);
      const FedEveryStepAndThinned fed(gs, footageType, tvq::TVQ_RELATIVE_HORIZON_LINE_REFINE, true,
                                       every, frames, end);
      ASSERT_LT(fed.filter->ToOfflineFilter()->times_.size(), every->size() * 3 / 4);
      const auto [worst, worstFov] = fed.WorstEvery50MsTo(end);
      EXPECT_LT(worst, 0.01);
      EXPECT_LT(worstFov, 0.01);
    }
  }
}

// Two stabilisation types treat a steep view apart, by counts of steps. The absolute horizon
// levels a view less than 65 degrees from level and blends back to it over 45 steps after a
// steeper one; a short run of level views between steep ones keeps the turn its first one had.
// The full-directional type carries its up along the turns of a view within 8.6 degrees of the
// vertical, blends back to the level up over 2 s, and turns an up that stays upside down for 3 s
// over. A camera pitched 69 or 77 degrees, give or take 17, looks steep and level by turns, also
// along the arcs between the frames of a time-lapse, whose steps the feed thins. Counted in
// samples, a blend or a run reached over a thinned stretch: the horizon was 0.61 degrees off at the
// frames, and the up as much as 18 degrees.
TEST(GyroFilter, SteepViewsCountTheStepsOfTheStretchesThatAFeedThins) {
  constexpr int kFrames = 30;
  const double level = std::cos(25 * M_PI / 180), vertical = std::sqrt(1 - 0.15 * 0.15);
  const std::vector<double> between = {0, 0.1, 0.25, 0.5, 0.75, 0.9};
  // The automatic field of view levels the absolute horizon as the rotation filter does, for a
  // view narrow enough to leave it a range.
  const struct {
    int footageType, stabType;
    double pitch, steep;
    std::vector<double> shares;
    std::vector<bool> narrow;
  } cases[] = {{1, 9, 1.2, level, {0}, {false, true}},
               {1, 2, 1.35, vertical, between, {false, true}},
               {4, 9, 1.2, level, {0}, {true}}};
  const struct { double rateHz, frameS; } shapes[] = {{20, 30}, {200, 60}};
  for (const auto& c : cases) {
    auto motion = support::CameraMotion::Shaky();
    motion.pitch.offset = c.pitch;
    for (const auto& shape : shapes) {
      for (const bool narrow : c.narrow) {
        SCOPED_TRACE(testing::Message()
                     << "footage filter " << c.footageType << ", stabilisation " << c.stabType
                     << ", " << shape.rateHz << " Hz, frames " << shape.frameS << " s apart"
                     << (narrow ? ", a narrow view" : ""));
        const auto frames = std::make_shared<tvq::Deque<double>>();
        auto gs = TimeLapseTrack(motion, shape.rateHz, shape.frameS, kFrames, *frames);
        const double end = shape.frameS * (kFrames - 1);
        const auto [reference, filter] = FedEveryStepAndThinned(
            gs, c.footageType, c.stabType, narrow, EveryStepUpTo(end), frames, end);
        const auto& fed = *filter->ToOfflineFilter();
        ASSERT_LT(fed.times_.size(), reference->ToOfflineFilter()->times_.size() * 3 / 4);
        bool steep = false, level = false;
        for (size_t i = 0; i + 1 < fed.times_.size(); ++i) {
          if (!(fed.times_[i + 1] - fed.times_[i] > fed.LeftOutAfter())) continue;
          for (const double share : {0.25, 0.5, 0.75}) {
            Quaterniond camera;
            gs->GetQuaternion(fed.times_[i] + share * (fed.times_[i + 1] - fed.times_[i]), camera);
            const double height = std::abs((camera.conjugate() * Eigen::Vector3d::UnitX()).z());
            (height < c.steep ? level : steep) = true;
          }
        }
        EXPECT_TRUE(steep && level);
        double worst = 0;
        for (const double ms : *frames) {
          for (const double share : c.shares) {
            const double t = std::min(ms / 1000 + share * shape.frameS, end);
            worst = std::max(worst, filter->GetOrient(t).angularDistance(reference->GetOrient(t)));
          }
        }
        // The full-directional up between every two steps, also of the 3 s over which a flip
        // turns it and the 2 s of its blend back to level.
        if (c.stabType == tvq::kFullDirectional) {
          for (const double step : reference->ToOfflineFilter()->times_) {
            const double t = std::min(step + 0.37 * 0.05, end);
            worst = std::max(worst, filter->GetOrient(t).angularDistance(reference->GetOrient(t)));
          }
        }
        EXPECT_LT(worst * 180 / M_PI, 0.01);
      }
    }
  }
}

// Time-lapses whose camera looks within 8.6 degrees of the vertical for minutes: one with frames
// ten minutes apart, pitched 83 degrees give or take 17, whose view goes over the top and back, and
// one with frames two hours apart, pitching slowly through the vertical, whose thinned stretches
// each stand for more than 8,000 steps, all near the vertical for an hour. Near the vertical the
// full-directional type carries its up along the view's turns step by step, turns it over after
// 3 s upside down and blends it back to level over 2 s, and the absolute horizon holds its
// correction. At the frames both are those of every step, and between them the full-directional
// view is too, to float rounding. The up was 3e-4 degrees off at the frames where the steps
// beyond the first 4,096 of a stretch were taken in one turn, and up to 100 degrees between them,
// where it was interpolated across the stretch.
TEST(GyroFilter, ViewsNearTheVerticalForMinutesAreThoseOfEveryStep) {
  const double vertical = std::sqrt(1 - 0.15 * 0.15);
  const struct {
    double frameS;
    int frames;
    support::AngleCurve pitch;
    double yawRate;
    int64_t leastSteepSteps;
  } shapes[] = {{600, 6, {.offset = 1.45, .amplitude = 0.3, .frequency = 1.1}, 0, 200},
                {7200,
                 3,
                 {.offset = 1.35, .rate = 3.1e-5, .amplitude = 0.05, .frequency = 1.1},
                 3.9e-4,
                 8000}};
  for (const auto& shape : shapes) {
    auto motion = support::CameraMotion::Shaky();
    motion.pitch = shape.pitch;
    motion.yaw.rate = shape.yawRate;
    for (const double rateHz : {20.0, 200.0}) {
      const auto frames = std::make_shared<tvq::Deque<double>>();
      auto gs = TimeLapseTrack(motion, rateHz, shape.frameS, shape.frames, *frames);
      const double end = shape.frameS * (shape.frames - 1);
      const auto every = EveryStepUpTo(end);
      for (const int stabType : {tvq::kFullDirectional, tvq::TVQ_ABSOLUTE_HORIZON_LINE_REFINE}) {
        SCOPED_TRACE(testing::Message() << rateHz << " Hz, frames " << shape.frameS
                                        << " s apart, stabilisation " << stabType);
        const auto [reference, filter] =
            FedEveryStepAndThinned(gs, 1, stabType, false, every, frames, end);
        const auto& fed = *filter->ToOfflineFilter();
        ASSERT_LT(fed.times_.size(), every->size() / 20);
        // The longest run of steps near the vertical within one thinned stretch, and whether the
        // stretches hold level views too.
        int64_t longest = 0;
        bool level = false;
        for (size_t i = 0; i + 1 < fed.times_.size(); ++i) {
          if (!(fed.times_[i + 1] - fed.times_[i] > fed.LeftOutAfter())) continue;
          int64_t run = 0;
          for (double t = fed.times_[i]; t < fed.times_[i + 1]; t += 0.05) {
            Quaterniond camera;
            gs->GetQuaternion(t, camera);
            const double height = std::abs((camera.conjugate() * Eigen::Vector3d::UnitX()).z());
            run = height > vertical ? run + 1 : 0;
            longest = std::max(longest, run);
            level = level || height < vertical;
          }
        }
        EXPECT_GT(longest, shape.leastSteepSteps);
        EXPECT_TRUE(level);
        double atFrames = 0, between = 0;
        for (const double ms : *frames) {
          const double t = ms / 1000;
          atFrames =
              std::max(atFrames, filter->GetOrient(t).angularDistance(reference->GetOrient(t)));
        }
        // Between two steps, after each of them.
        for (const double step : *every) {
          const double t = std::min(step + 0.37 * 0.05, end);
          between =
              std::max(between, filter->GetOrient(t).angularDistance(reference->GetOrient(t)));
        }
        EXPECT_LT(atFrames * 180 / M_PI, 1e-6);
        if (stabType == tvq::kFullDirectional) {
          EXPECT_LT(between * 180 / M_PI, 1e-6);
        }
      }
    }
  }
}

// Seeded time-lapses of steep views for the full-directional type: records of 5 to 1000 Hz, frames
// 5 s to 20 minutes apart, a camera pitched 69 to 95 degrees that nods by up to 20 more, drifts
// and pans, so that its views go near the vertical, over the top and back, inside the thinned
// stretches too. Between every two steps the view is that of every step: to float rounding, and
// with a view narrow enough for the lens to float rounding of the path beside the stretches.
TEST(GyroFilter, GeneratedSteepTimeLapsesGiveTheFullDirectionalViewsOfEveryStep) {
  constexpr int kShapes = 8;
  constexpr double kLongestWindowS = 4000;
  UniformDraws uniform(7102);
  for (int shape = 0; shape < kShapes; ++shape) {
    const double rateHz = std::round(5 * std::pow(200, uniform(0, 1)));
    const double frameS = 5 * std::pow(240, uniform(0, 1));
    const int frameCount = std::clamp(static_cast<int>(kLongestWindowS / frameS), 3, 30);
    auto motion = support::CameraMotion::Shaky();
    motion.pitch = {.offset = uniform(1.2, 1.65),
                    .rate = uniform(-1e-4, 1e-4),
                    .amplitude = uniform(0, 0.35),
                    .frequency = uniform(0.3, 1.5)};
    motion.yaw.rate = uniform(-1e-3, 1e-3);
    const auto frames = std::make_shared<tvq::Deque<double>>();
    const auto gs = TimeLapseTrack(motion, rateHz, frameS, frameCount, *frames);
    const double end = frameS * (frameCount - 1);
    const auto every = EveryStepUpTo(end);
    for (const bool narrow : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << rateHz << " Hz, " << frameCount << " frames " << frameS
                   << " s apart, pitched " << motion.pitch.offset << " rad by "
                   << motion.pitch.amplitude << (narrow ? ", a narrow view" : ""));
      const auto [reference, filter] =
          FedEveryStepAndThinned(gs, 1, tvq::kFullDirectional, narrow, every, frames, end);
      double worst = 0;
      for (const double step : *every) {
        const double t = std::min(step + 0.37 * 0.05, end);
        worst = std::max(worst, filter->GetOrient(t).angularDistance(reference->GetOrient(t)));
      }
      EXPECT_LT(worst * 180 / M_PI, narrow ? 1e-5 : 1e-8);
    }
  }
}

// Free footage under the automatic field of view, with a view narrow enough to turn and zoom, fed
// the range to `end` around the anchors `frames` and committed, its grid worked out within `reach`
// steps of the track's samples; and its filter, whose views of the grid are kept when asked.
std::pair<std::shared_ptr<GyroFilter>, tvq::FootageFilterAutoFov*> CommittedOnGrid(
    const std::shared_ptr<tvq::Stabilizer::GyroStabilizer>& gs,
    const std::shared_ptr<tvq::Deque<double>>& frames, double end, double reach,
    bool keepViews = false) {
  auto filter = Configured(gs, GyroFilter::kFootageCategory, kAutoFov);
  Lock lock(filter->mutex());
  filter->SetStabType(kFreeFootage, lock);
  filter->SetGyroFilterRenderFovAdjust(1, 0.5, 50 * M_PI / 180, 0.5625, lock);
  filter->SetAutoFovRange(20, lock);
  filter->ReloadFilter();
  auto* autoFov = dynamic_cast<tvq::FootageFilterAutoFov*>(filter->ToOfflineFilter());
  EXPECT_NE(autoFov, nullptr);
  if (autoFov) {
    autoFov->gridSampleReach_ = reach;
    autoFov->keepGridViews_ = keepViews;
  }
  filter->SetFeedAnchorsMs(frames);
  filter->Feed(0, end);
  filter->Commit();
  return {filter, autoFov};
}

// Free footage under the automatic field of view is smoothed along a ladder of views chosen on a
// grid of 50 ms steps over the whole clip. Only the grid's points near the samples of the track
// are worked out: between two samples far apart the camera turns along one arc, which the grid's
// smoothing keeps, so a time-lapse whose frames lie hours apart costs what its samples and its
// feed do, and its views and fields of view are those of the grid worked out at every point.
TEST(GyroFilter, TheAutomaticFieldOfViewWorksOutItsGridNearTheSamplesOfTheTrack) {
  const struct {
    double rateHz, frameS;
    int frames;
    double panDegreesPerS;
  } shapes[] = {
      {20, 30, 12, 0}, {5, 45, 8, 0}, {200, 600, 6, 0}, {20, 40, 10, 25}, {20, 36000, 30, 0}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.rateHz << " Hz, frames " << shape.frameS
                                    << " s apart, a pan of " << shape.panDegreesPerS << " °/s");
    auto motion = support::CameraMotion::Shaky();
    motion.yaw.rate = shape.panDegreesPerS * M_PI / 180;
    const auto frames = std::make_shared<tvq::Deque<double>>();
    auto gs = TimeLapseTrack(motion, shape.rateHz, shape.frameS, shape.frames, *frames);
    const double end = shape.frameS * (shape.frames - 1);
    const auto committed = [&](double reach) { return CommittedOnGrid(gs, frames, end, reach); };
    const auto [filter, worked] = committed(12);
    ASSERT_NE(worked, nullptr);
    const auto grid = static_cast<size_t>(std::lround(end / 0.05)) + 1;
    EXPECT_GT(worked->gridPointsKept_, 0u);
    EXPECT_LT(worked->gridPointsKept_, 4 * worked->times_.size());
    // The grid of every point of the clip of frames ten hours apart would take a minute.
    if (grid > 1000000) continue;
    const auto [reference, everyPoint] = committed(std::numeric_limits<double>::infinity());
    ASSERT_NE(everyPoint, nullptr);
    EXPECT_EQ(everyPoint->gridPointsKept_, grid);
    EXPECT_LT(worked->gridPointsKept_, grid);
    EXPECT_EQ(worked->firstRungs_, everyPoint->firstRungs_);
    double worst = 0, worstFov = 0, turned = 0;
    for (const double ms : *frames) {
      for (const double share : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9}) {
        const double t = std::min(ms / 1000 + share * shape.frameS, end);
        worst = std::max(worst, filter->GetOrient(t).angularDistance(reference->GetOrient(t)));
        worstFov = std::max(
            worstFov, std::abs(filter->GetHorizontalFovRad(t) - reference->GetHorizontalFovRad(t)));
        Quaterniond camera;
        gs->GetQuaternion(t, camera);
        turned = std::max(turned, reference->GetOrient(t).angularDistance(camera.conjugate()));
      }
    }
    EXPECT_EQ(worst, 0);
    EXPECT_EQ(worstFov, 0);
    EXPECT_GT(turned * 180 / M_PI, 1);
  }
}

// The same over generated time-lapses: records of 18 to 400 Hz, frames 1 s to 2 minutes apart, a
// camera that may pan fast enough to flag the grid's blocks, and ranges that end anywhere in a
// block. The views that choose the level of each point worked out, the rungs of every sample, the
// path and the plan are those of the grid worked out at every point, bit for bit.
TEST(GyroFilter, GeneratedTimeLapsesTakeTheRungsOfTheWholeGrid) {
  constexpr int kShapes = 24;
  std::mt19937 random(2701);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  int flagged = 0;
  for (int shape = 0; shape < kShapes; ++shape) {
    const double rateHz = std::round(18 * std::pow(400 / 18.0, uniform(0, 1)));
    const double frameS = std::pow(120, uniform(0, 1));
    const int frameCount = 2 + static_cast<int>(random() % 11);
    auto motion = support::CameraMotion::Shaky();
    motion.yaw.rate = (shape % 3 == 0 ? uniform(22, 40) : uniform(0, 10)) * M_PI / 180;
    const auto frames = std::make_shared<tvq::Deque<double>>();
    const auto gs = TimeLapseTrack(motion, rateHz, frameS, frameCount, *frames);
    const double end = frameS * (frameCount - 1) + uniform(0, 1);
    SCOPED_TRACE(testing::Message()
                 << rateHz << " Hz, " << frameCount << " frames " << frameS << " s apart to " << end
                 << " s, a pan of " << motion.yaw.rate * 180 / M_PI << " degrees a second");
    const auto committed = [&](double reach) {
      return CommittedOnGrid(gs, frames, end, reach, true);
    };
    const auto [filter, near] = committed(12);
    const auto [reference, every] = committed(std::numeric_limits<double>::infinity());
    ASSERT_TRUE(near && every);
    ASSERT_FALSE(every->firstRungs_.empty());
    // Worked out only at the points nearest the samples, where the passes bend the path most, the
    // views are still those of the whole grid, though the levels of the others are not.
    const auto closest = committed(0.5);
    const tvq::FootageFilterAutoFov* nearest = closest.second;
    ASSERT_TRUE(nearest);
    const tvq::FootageFilterAutoFov* worked_out[] = {near, nearest};
    for (const auto* worked : worked_out) {
      ASSERT_FALSE(worked->gridViews_.empty());
      size_t differ = 0;
      for (const auto& view : worked->gridViews_) {
        ASSERT_LT(view.point, std::ssize(every->gridViews_));
        const auto& whole = every->gridViews_[static_cast<size_t>(view.point)];
        if (!tvq::path_passes::SameBits(view.at_point, whole.at_point) ||
            !tvq::path_passes::SameBits(view.at_middle, whole.at_middle)) {
          ++differ;
        }
      }
      EXPECT_EQ(differ, 0u) << "of " << worked->gridViews_.size();
    }
    EXPECT_EQ(near->firstRungs_, every->firstRungs_);
    EXPECT_TRUE(SameBits(near->smoothOrients_, every->smoothOrients_));
    EXPECT_TRUE(SameBits(near->plannedFovs_, every->plannedFovs_));
    const auto [lowest, highest] =
        std::minmax_element(every->firstRungs_.begin(), every->firstRungs_.end());
    if (*lowest != *highest) ++flagged;
  }
  // The ladder chose more than one rung along most clips.
  EXPECT_GT(flagged, kShapes / 2);
}

// How far `filter`'s views and fields of view lie from `reference`'s, in radians, at each frame of
// `frames` (in ms) and at the `shares` of `frameS` after it, up to `end`; and how far the
// reference's field of view strays from its first there.
struct ViewsApart {
  double view = 0, fov = 0, zoomed = 0;
};
ViewsApart ViewsApartAfterFrames(GyroFilter& filter, GyroFilter& reference,
                                 const tvq::Deque<double>& frames, double frameS, double end,
                                 std::initializer_list<double> shares) {
  ViewsApart apart;
  for (const double ms : frames) {
    for (const double share : shares) {
      const double t = std::min(ms / 1000 + share * frameS, end);
      apart.view =
          std::max(apart.view, filter.GetOrient(t).angularDistance(reference.GetOrient(t)));
      const double fov = reference.GetHorizontalFovRad(t);
      apart.fov = std::max(apart.fov, std::abs(filter.GetHorizontalFovRad(t) - fov));
      apart.zoomed = std::max(apart.zoomed, std::abs(fov - reference.GetHorizontalFovRad(0)));
    }
  }
  return apart;
}

// The automatic field of view plans its zoom in steps: its windows, leads, holds and rate, and the
// kernels that smooth the plan. Where the feed thins the stretch between the samples kept round
// two frames of a time-lapse, it plans the steps left out too, each from the camera's own turn
// there. Seeded time-lapses under free footage, whose path the zoom follows: records of 5 to
// 1000 Hz, frames 5 s to 5 minutes apart, a shaky camera that may pan too. At every frame and
// wherever it is asked between them, the view and its field of view are those of every step.
TEST(GyroFilter, TheZoomOfGeneratedTimeLapsesIsThatOfEveryStep) {
  constexpr int kShapes = 8;
  constexpr double kLongestWindowS = 600;
  UniformDraws uniform(7111);
  double zoomed = 0;
  int thinned = 0;
  for (int shape = 0; shape < kShapes; ++shape) {
    const double rateHz = std::round(5 * std::pow(200, uniform(0, 1)));
    const double frameS = 5 * std::pow(60, uniform(0, 1));
    const int frameCount = std::clamp(static_cast<int>(kLongestWindowS / frameS), 2, 30);
    auto motion = support::CameraMotion::Shaky();
    if (shape % 2 == 1) motion.yaw.rate = uniform(5, 30) * M_PI / 180;
    const auto frames = std::make_shared<tvq::Deque<double>>();
    const auto gs = TimeLapseTrack(motion, rateHz, frameS, frameCount, *frames);
    const double end = frameS * (frameCount - 1);
    const auto every = EveryStepUpTo(end);
    SCOPED_TRACE(testing::Message()
                 << rateHz << " Hz, " << frameCount << " frames " << frameS << " s apart, a pan of "
                 << motion.yaw.rate * 180 / M_PI << " degrees a second");
    // A view narrow enough for the lens to leave it room to turn and zoom.
    const auto [reference, filter] =
        FedEveryStepAndThinned(gs, kAutoFov, kFreeFootage, true, every, frames, end);
    if (filter->ToOfflineFilter()->times_.size() < every->size()) ++thinned;
    const ViewsApart apart = ViewsApartAfterFrames(*filter, *reference, *frames, frameS, end,
                                                   {0.0, 0.1, 0.25, 0.5, 0.75, 0.9});
    zoomed = std::max(zoomed, apart.zoomed);
    EXPECT_LT(apart.view * 180 / M_PI, 0.01);
    EXPECT_LT(apart.fov * 180 / M_PI, 0.01);
  }
  EXPECT_GT(thinned, kShapes / 2);
  EXPECT_GT(zoomed * 180 / M_PI, 1);
}

// Free footage rolls its view upright by the pose of the path's mean. Fed every step, a long pan
// between two frames dominates that mean; thinned to the samples round the frames, the two
// clusters did, in another pose: the view turned a quarter turn at every frame and the field of
// view 17.8 degrees off. Two frames of a pan, for the rotation filter and the automatic field of
// view: the views and fields of view are those of every step.
TEST(GyroFilter, TheRollOfAThinnedPanIsThatOfEveryStep) {
  const struct {
    double rateHz, frameS, panDegreesPerS;
  } shapes[] = {{14, 221.84069039655481, 7.6293788537162088}, {7, 341.9, 3.64}};
  const struct {
    int footageType;
    bool narrow;
  } filters[] = {{1, false}, {kAutoFov, true}};
  for (const auto& shape : shapes) {
    auto motion = support::CameraMotion::Shaky();
    motion.yaw.rate = shape.panDegreesPerS * M_PI / 180;
    const auto frames = std::make_shared<tvq::Deque<double>>();
    const auto gs = TimeLapseTrack(motion, shape.rateHz, shape.frameS, 2, *frames);
    const double end = shape.frameS;
    const auto every = EveryStepUpTo(end);
    for (const auto& [footageType, narrow] : filters) {
      SCOPED_TRACE(testing::Message() << shape.rateHz << " Hz, frames " << shape.frameS
                                      << " s apart, footage filter " << footageType);
      const auto [reference, filter] =
          FedEveryStepAndThinned(gs, footageType, kFreeFootage, narrow, every, frames, end);
      ASSERT_LT(filter->ToOfflineFilter()->times_.size(), every->size() / 4);
      double worst = 0, worstFov = 0;
      for (const double share : {0.0, 0.01, 0.25, 0.5, 0.75, 0.99, 1.0}) {
        const double t = share * end;
        worst = std::max(worst, filter->GetOrient(t).angularDistance(reference->GetOrient(t)));
        worstFov = std::max(
            worstFov, std::abs(filter->GetHorizontalFovRad(t) - reference->GetHorizontalFovRad(t)));
      }
      EXPECT_LT(worst * 180 / M_PI, 0.01);
      EXPECT_LT(worstFov * 180 / M_PI, 0.01);
    }
  }
}

// An automatic field of view over `gs` under `stabType`, with a render `renderHeight` high and a
// range of 20 degrees, tuned by `tune`, fed the range to `end` around the anchors `frames`, or
// every step without them, and committed.
std::pair<std::shared_ptr<GyroFilter>, tvq::FootageFilterAutoFov*> CommittedAutoFov(
    const std::shared_ptr<tvq::Stabilizer::GyroStabilizer>& gs, int stabType, double renderHeight,
    const std::shared_ptr<tvq::Deque<double>>& frames, double end,
    const std::function<void(tvq::FootageFilterAutoFov&)>& tune) {
  auto filter = Configured(gs, GyroFilter::kFootageCategory, kAutoFov);
  Lock lock(filter->mutex());
  filter->SetStabType(stabType, lock);
  filter->SetGyroFilterRenderFovAdjust(1, 0.5, renderHeight, 0.5625, lock);
  filter->SetAutoFovRange(20, lock);
  filter->ReloadFilter();
  auto* autoFov = dynamic_cast<tvq::FootageFilterAutoFov*>(filter->ToOfflineFilter());
  EXPECT_NE(autoFov, nullptr);
  if (autoFov) tune(*autoFov);
  if (frames) {
    filter->SetFeedAnchorsMs(frames);
    filter->Feed(0, end);
  } else {
    filter->Feed(EveryStepUpTo(end));
  }
  filter->Commit();
  return {filter, autoFov};
}

// Past the steps that its grid takes, as for the frames of a time-lapse an hour apart, the
// automatic field of view plans its grid without the inside of each long stretch of one feasible
// view, where its plan settles; it planned the fed samples as they stood, 11.5 degrees off. A
// time-lapse of frames 20 minutes apart at 20 Hz, with the grid's bound lowered to half its steps:
// at every frame and wherever it is asked between them, the view and its field of view are those
// of every step.
TEST(GyroFilter, TheZoomOfATimeLapsePastItsGridIsThatOfEveryStep) {
  constexpr int kFrames = 5;
  constexpr double kRateHz = 20, kFrameS = 1200;
  const double end = kFrameS * (kFrames - 1);
  const auto every = EveryStepUpTo(end);
  for (const double panDegreesPerS : {0.0, 0.05}) {
    SCOPED_TRACE(testing::Message() << "a pan of " << panDegreesPerS << " degrees a second");
    auto motion = support::CameraMotion::Shaky();
    motion.yaw.rate = panDegreesPerS * M_PI / 180;
    const auto frames = std::make_shared<tvq::Deque<double>>();
    const auto gs = TimeLapseTrack(motion, kRateHz, kFrameS, kFrames, *frames);
    const double renderHeight = 56 * M_PI / 180;
    const auto bounded = [&](tvq::FootageFilterAutoFov& f) {
      f.spacedStepLimit_ = every->size() / 2;
    };
    const auto reference =
        CommittedAutoFov(gs, kFreeFootage, renderHeight, nullptr, end, [](auto&) {}).first;
    const auto [filter, autoFov] =
        CommittedAutoFov(gs, kFreeFootage, renderHeight, frames, end, bounded);
    ASSERT_NE(autoFov, nullptr);
    ASSERT_LT(autoFov->times_.size(), every->size() / 20);
    const ViewsApart apart =
        ViewsApartAfterFrames(*filter, *reference, *frames, kFrameS, end,
                              {0.0, 0.001, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 0.999});
    EXPECT_LT(apart.view * 180 / M_PI, 0.01);
    EXPECT_LT(apart.fov * 180 / M_PI, 0.01);
    EXPECT_GT(apart.zoomed * 180 / M_PI, 1);
    // Levelled views differ at every step, and the grid would search each: its bound leaves the
    // fed samples planned as they stand, one plan each, which zooms.
    const auto [levelled, fed] = CommittedAutoFov(gs, 9, renderHeight, frames, end, bounded);
    ASSERT_NE(fed, nullptr);
    EXPECT_TRUE(fed->spacedPlan_.empty());
    ASSERT_EQ(fed->plannedFovs_.size(), fed->times_.size());
    EXPECT_LT(*std::min_element(fed->plannedFovs_.begin(), fed->plannedFovs_.end()),
              fed->GetMaxFov() - 1 * M_PI / 180);
  }
}

// Inside a long stretch of one feasible field of view, as along the arc between two frames of a
// time-lapse far apart, the zoom plan settles, and its grid leaves out the stretch's inside. Seeded
// time-lapses of frames 2 to 20 minutes apart, at 5 to 200 Hz, of a shaky camera that may pan
// slowly, under the stabilisation types whose paths the automatic field of view plans over, with
// renders that leave the view room or none: the plan at every step of the grid, and the path, have
// the bits of the plan that keeps every step.
TEST(GyroFilter, TheZoomPlanLeavesOutTheInsidesOfSettledStretchesWithTheBitsOfEveryStep) {
  constexpr int kShapes = 4;
  constexpr double kLongestWindowS = 2400;
  std::mt19937 random(7113);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  size_t leftOut = 0, planned = 0;
  for (int shape = 0; shape < kShapes; ++shape) {
    const double rateHz = std::round(5 * std::pow(40, uniform(0, 1)));
    const double frameS = 120 * std::pow(10, uniform(0, 1));
    const int frameCount = std::clamp(static_cast<int>(kLongestWindowS / frameS), 2, 8);
    auto motion = support::CameraMotion::Shaky();
    motion.yaw.rate = uniform(0, 0.1) * M_PI / 180;
    const auto frames = std::make_shared<tvq::Deque<double>>();
    const auto gs = TimeLapseTrack(motion, rateHz, frameS, frameCount, *frames);
    const double end = frameS * (frameCount - 1);
    const double renderHeight = (shape % 2 == 0 ? 50 : 56) * M_PI / 180;
    for (const int stabType : {kFreeFootage, 9, 2}) {
      SCOPED_TRACE(testing::Message() << rateHz << " Hz, " << frameCount << " frames " << frameS
                                      << " s apart, stabilisation " << stabType);
      const auto committed = [&](bool leaveOut) {
        return CommittedAutoFov(gs, stabType, renderHeight, frames, end,
                                [&](auto& f) { f.leaveOutSettled_ = leaveOut; });
      };
      const auto [keepingAll, everyStep] = committed(false);
      const auto [leaving, settled] = committed(true);
      ASSERT_TRUE(everyStep && settled);
      ASSERT_FALSE(everyStep->spacedPlan_.empty());
      EXPECT_TRUE(everyStep->spacedKept_.empty());
      EXPECT_EQ(settled->feasibleFovs_, everyStep->feasibleFovs_);
      EXPECT_EQ(settled->plannedFovs_, everyStep->plannedFovs_);
      ASSERT_EQ(settled->smoothOrients_.size(), everyStep->smoothOrients_.size());
      for (size_t i = 0; i < settled->smoothOrients_.size(); ++i) {
        ASSERT_EQ(settled->smoothOrients_[i].coeffs(), everyStep->smoothOrients_[i].coeffs());
      }
      const size_t steps = everyStep->spacedPlan_.size();
      for (size_t k = 0; k < steps; ++k) {
        const double t = end * static_cast<double>(k) / static_cast<double>(steps - 1);
        ASSERT_EQ(settled->GetFovAt(t), everyStep->GetFovAt(t)) << "step " << k;
      }
      planned += steps;
      if (!settled->spacedKept_.empty()) leftOut += steps - settled->spacedKept_.size();
    }
  }
  EXPECT_GT(leftOut, planned / 3);
}

// The automatic field of view searches the views that its border test reads at once side by side,
// each handed the camera at its time. Seeded time-lapses, thinned by the feed or fed every step,
// of a shaky camera that may pan or look steeply, under the stabilisation types whose paths it
// plans over: every fed sample and every step of the plan's grid has the bits of a search of one
// view after another that asks the orientation source itself.
TEST(GyroFilter, TheAutomaticFieldOfViewSearchesSideBySideAsOneViewAfterAnother) {
  constexpr int kShapes = 4;
  constexpr double kLongestWindowS = 200;
  std::mt19937 random(7112);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  bool zoomed = false;
  int planned = 0, onTheGrid = 0;
  for (int shape = 0; shape < kShapes; ++shape) {
    const double rateHz = std::round(5 * std::pow(200, uniform(0, 1)));
    const double frameS = 15 * std::pow(4, uniform(0, 1));
    const int frameCount = std::clamp(static_cast<int>(kLongestWindowS / frameS), 2, 12);
    auto motion = support::CameraMotion::Shaky();
    motion.yaw.rate = uniform(0, 30) * M_PI / 180;
    motion.pitch.offset = uniform(0, 1.3);
    const auto frames = std::make_shared<tvq::Deque<double>>();
    const auto gs = TimeLapseTrack(motion, rateHz, frameS, frameCount, *frames);
    const double end = frameS * (frameCount - 1);
    // A render narrow enough for the lens to leave the view room to turn, or one so high that the
    // camera's own view leaves the lens at the widest field of view.
    const double renderHeight = (shape % 2 == 0 ? 50 : 56) * M_PI / 180;
    for (const int stabType : {kFreeFootage, 9, 8, 2}) {
      for (const bool thinned : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << rateHz << " Hz, " << frameCount << " frames " << frameS
                     << " s apart, pitched " << motion.pitch.offset << " rad, stabilisation "
                     << stabType << (thinned ? ", thinned" : ", fed every step"));
        const auto committed = [&](bool sideBySide) {
          return CommittedAutoFov(gs, stabType, renderHeight, thinned ? frames : nullptr, end,
                                  [&](auto& f) { f.searchSideBySide_ = sideBySide; });
        };
        const auto [inTurn, oneAfterAnother] = committed(false);
        const auto [together, sideBySide] = committed(true);
        ASSERT_TRUE(oneAfterAnother && sideBySide);
        ++planned;
        if (!sideBySide->spacedPlan_.empty()) ++onTheGrid;
        EXPECT_TRUE(thinned || sideBySide->spacedPlan_.empty());
        EXPECT_EQ(sideBySide->feasibleFovs_, oneAfterAnother->feasibleFovs_);
        EXPECT_EQ(sideBySide->plannedFovs_, oneAfterAnother->plannedFovs_);
        EXPECT_EQ(sideBySide->spacedPlan_, oneAfterAnother->spacedPlan_);
        ASSERT_EQ(sideBySide->smoothOrients_.size(), oneAfterAnother->smoothOrients_.size());
        for (size_t i = 0; i < sideBySide->smoothOrients_.size(); ++i) {
          ASSERT_EQ(sideBySide->smoothOrients_[i].coeffs(),
                    oneAfterAnother->smoothOrients_[i].coeffs());
        }
        for (const double fov : sideBySide->feasibleFovs_) {
          zoomed = zoomed || fov < sideBySide->GetMaxFov();
        }
      }
    }
  }
  EXPECT_TRUE(zoomed);
  EXPECT_GT(onTheGrid, planned / 4);
}

// A track got from a committed filter of a time-lapse, whose feed thins the stretches between the
// frames, and handed to another set up from the same record and fed as it was, committed or only
// fed, as a cached result takes the place of a commit: the second answers as the first, at the
// frames and wherever it is asked between them, for every footage filter and the types each
// smooths apart. Beside the track, what the first derived from it and from its feed, which no
// track holds, is derived again: the roll that turns free footage upright (a quarter turn off for
// a camera on its side), the full-directional ups (0.09 degrees), and the views of the steps the
// levelling types feed beside the samples and the zoom plan of every step (0.11 and 0.5 degrees),
// which only a commit makes. The filters that keep no track take nothing, and one only fed is
// committed as the first was (up to 23 degrees off).
TEST(GyroFilter, ATrackHandedBackGivesTheViewsOfTheFilterThatGaveIt) {
  constexpr int kFrames = 10;
  constexpr double kRateHz = 200, kFrameS = 60;
  const double end = kFrameS * (kFrames - 1);
  support::CameraMotion upright = support::CameraMotion::Shaky(), onItsSide = upright;
  onItsSide.roll.offset = M_PI / 2;
  const struct {
    int footageType;
    std::vector<int> stabTypes;
  } filters[] = {{0, {1, 2}}, {1, {1, 2, 4, 8, 9}}, {2, {2}}, {3, {2}}, {kAutoFov, {2, 4, 8, 9}}};
  for (const auto& motion : {upright, onItsSide}) {
    const auto frames = std::make_shared<tvq::Deque<double>>();
    const auto gs = TimeLapseTrack(motion, kRateHz, kFrameS, kFrames, *frames);
    for (const auto& [footageType, stabTypes] : filters) {
      for (const int stabType : stabTypes) {
        const auto fed = [&] {
          auto filter = ConfiguredUnder(gs, footageType, stabType, true);
          filter->SetFeedAnchorsMs(frames);
          filter->Feed(0, end);
          return filter;
        };
        const auto source = fed();
        source->Commit();
        std::vector<double> times, fovs;
        std::vector<Quaterniond> orients;
        int type = -1;
        GyroFilter::RenderParams params;
        ASSERT_TRUE(source->GetFootageFilterData(times, orients, fovs, &type, &params));
        for (const bool committed : {true, false}) {
          SCOPED_TRACE(testing::Message()
                       << "footage filter " << footageType << ", stabilisation " << stabType
                       << (motion.roll.offset != 0 ? ", on its side" : "")
                       << (committed ? ", committed" : ", only fed"));
          const auto target = fed();
          if (committed) target->Commit();
          ASSERT_TRUE(target->SetFootageFilterData(times, orients, fovs, type, params));
          double worst = 0, worstFov = 0;
          for (const double ms : *frames) {
            for (const double share : {0.0, 0.25, 0.5, 0.75}) {
              const double t = std::min(ms / 1000 + share * kFrameS, end);
              worst = std::max(worst, target->GetOrient(t).angularDistance(source->GetOrient(t)));
              if (footageType == kAutoFov) {
                worstFov = std::max(worstFov, std::abs(target->GetHorizontalFovRad(t) -
                                                       source->GetHorizontalFovRad(t)));
              }
            }
          }
          EXPECT_LT(worst * 180 / M_PI, 1e-9);
          EXPECT_LT(worstFov * 180 / M_PI, 1e-9);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qelrender
