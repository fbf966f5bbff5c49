#include "render/stabilization/runtime_stabilization.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

#include "asset/calibration/offset_util.h"
#include "base/log.h"
#include "geometry/gravity.h"
#include "geometry/time_index.h"
#include "media/playlist/time/sample_time.h"
#include "render/stabilization/queue/circular_queue.h"
#include "render/stabilization/time/runtime_time_converter.h"
#include "render/stabilization/type_names.h"
#include "stabilizer/gyro_stabilizer.h"
#include "viewpath/footage/footage_filter_factory.h"

namespace qelrender {
namespace {

using Eigen::Quaterniond;

constexpr char kQueueName[] = "SequenceStabilizerQueue";
// A track that stops short of the recorded window by less than this is fed to its bounds.
constexpr double kSnapSeconds = GyroFilter::kFeedReachSeconds;
// Trimming keeps this much gyro time around the gyro times of a window's first and last frame.
constexpr double kTrimMarginSeconds = 2;
// How far a feed list may reach outside the result's window, in milliseconds.
constexpr double kFeedToleranceMs = 10000;
constexpr int kDefaultWindowSize = 5;
constexpr double kDefaultWindowFrameRate = 29.97;

// The most time a real track spans per sample, in seconds: an IMU records many samples a second,
// and a still time-lapse one per frame, at the frame's number.
constexpr double kSparsestSampleSpacingS = 1;
// How many times its samples at their typical spacing a real track may span: twice leaves room
// for jitter and for dropped samples and gaps that together last as long as the samples do.
constexpr double kSpanPerTypicalSpacing = 2;
// The longest pause of a gyro record that a feed window spans whole, in seconds: a record whose
// gyro time runs more than an hour past its video is one the calculation warns of as implausible.
// Fed every 50 ms, such a pause costs at most 72,000 samples, and a damaged time further away is
// bounded.
constexpr double kLongestPauseSeconds = 3600;
// The most gyro time a frame stands for, in seconds: a time-lapse that takes a frame every five
// minutes.
constexpr double kLongestFrameSeconds = 300;

// The reach of a feed window past the gyro times of the video's first and last frame. Trimming
// puts the recorded bounds within its margin of them, the end a frame's step more, as a window's
// end need not fall on a frame, and the track within those bounds; the window reaches the track's
// ends, which may stand up to a snap beyond.
double VideoFeedReach(const tvq::Deque<double>& videoGyroTimesMs) {
  double step = 0;
  for (size_t i = 1; i < videoGyroTimesMs.size(); ++i) {
    step = std::max(step, std::abs(videoGyroTimesMs[i] - videoGyroTimesMs[i - 1]) / 1000);
  }
  return kTrimMarginSeconds + kSnapSeconds + step;
}

// The distance of a track's i-th time from the one before it, in seconds. Trimming lists the
// samples around each frame in turn, so a track may step back where one frame's samples follow
// another's, and may list a sample twice.
double SpacingS(const tvq::Deque<double>& times, size_t i) {
  return std::abs(times[i] - times[i - 1]);
}

// The upper median of the spacings of neighbouring times that are not 0, in their unit, or 0
// when there are none.
double MedianSpacing(const tvq::Deque<double>& times) {
  std::vector<double> spacings;
  spacings.reserve(times.size());
  for (size_t i = 1; i < times.size(); ++i) {
    if (const double spacing = SpacingS(times, i); spacing > 0) spacings.push_back(spacing);
  }
  if (spacings.empty()) return 0;
  const auto median = spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() / 2);
  std::nth_element(spacings.begin(), median, spacings.end());
  return *median;
}

// The typical spacing of a track's neighbouring times, in seconds: the median of those that are
// not 0 (a sample listed twice spans no time), the upper one of an even count, or the sparsest
// spacing when there are none. The median, as a damaged time (a flipped exponent) changes at most
// the two spacings beside it, which the median of a track of many samples passes over, while it
// makes the mean spacing as long as the damaged span over the samples; the upper one, so that the
// one damaged spacing of a track of two or three samples is taken and such a track keeps the
// sparsest spacing.
double TypicalSpacingS(const tvq::Deque<double>& times) {
  const double spacing = MedianSpacing(times);
  return spacing > 0 ? spacing : kSparsestSampleSpacingS;
}

// The longest feed window that a track makes, in seconds: its samples at twice their typical
// spacing each, the pauses of its record, and a snap at either end, but at most the sparsest
// spacing a sample. A regular track thus makes about twice its span whatever its rate, and a still
// time-lapse or a sparse one a second a sample. Trimming gives a window far from the video's gyro
// times with its whole track: a still image's reaches the end of a window that is no frame (60 s
// when its length is not known), and a gyro record that begins after the window is kept whole.
//
// A record may pause for longer than it ran. A spacing longer than the typical ones is taken as a
// pause when the samples on its shorter side, at the sparsest spacing each, would span it: a
// record that paused and went on stands on both sides of its gap, while a damaged time (a flipped
// exponent) stands alone beyond a gap many times longer than the track.
double TrackWindowSeconds(const tvq::Deque<double>& times) {
  const size_t n = times.size();
  const double regular =
      std::min(kSparsestSampleSpacingS, kSpanPerTypicalSpacing * TypicalSpacingS(times));
  double span = static_cast<double>(n) * regular;
  for (size_t i = 1; i < n; ++i) {
    const double spacing = SpacingS(times, i);
    const auto beyond = static_cast<double>(std::min(i, n - i));
    if (spacing > regular && spacing <= beyond * kSparsestSampleSpacingS) span += spacing;
  }
  return std::min(span, static_cast<double>(n) * kSparsestSampleSpacingS) + 2 * kSnapSeconds;
}

// Whether a track makes a feed window of that length (TrackWindowSeconds). Most tracks are asked
// without the sort of the typical spacing: the upper median of n spacings reaches a length exactly
// when at least n - n / 2 of them do. A track far longer than its video's frames, as trimming may
// give, can hold millions of samples, and each set-up asks this of it; only a track with pauses,
// or a damaged one, is measured whole.
bool TrackMakesWindow(const tvq::Deque<double>& times, double window) {
  if (window <= 2 * kSnapSeconds) return true;
  const double perSample = (window - 2 * kSnapSeconds) / static_cast<double>(times.size());
  // Also a window that is not a number, and any window of a track without samples.
  if (!(perSample <= kSparsestSampleSpacingS)) return false;
  const double least = perSample / kSpanPerTypicalSpacing;
  size_t spacings = 0, reaching = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    const double spacing = SpacingS(times, i);
    spacings += spacing > 0;
    reaching += spacing >= least;
  }
  return reaching >= spacings - spacings / 2 || window <= TrackWindowSeconds(times);
}

// The most gyro time that one frame of a result stands for, in seconds: twice the typical step
// of its gyro times, or twice its typical step in video time at the time ratio (gyro seconds per
// video second), the shorter of the two where both are known; at least a second, as for a
// sample, and at most kLongestFrameSeconds. Trimming lists the frames of its window at one step
// and takes the ratio from that window's gyro time, so a window of gyro time is no longer than its
// frames at this much each. Each way holds where the other's list or the ratio is damaged, and
// the medians where a few times are.
double FrameSpanSeconds(const RuntimeStabRes& r) {
  const double byGyroTimes =
      r.videoGyroTimeMs ? kSpanPerTypicalSpacing * MedianSpacing(*r.videoGyroTimeMs) / 1000 : 0;
  const double byVideoTimes =
      r.allVideoTimeMs
          ? kSpanPerTypicalSpacing * MedianSpacing(*r.allVideoTimeMs) / 1000 * r.timeRatio
          : 0;
  double span = std::max(byGyroTimes, byVideoTimes);
  if (byGyroTimes > 0 && byVideoTimes > 0) span = std::min(byGyroTimes, byVideoTimes);
  return span > kSparsestSampleSpacingS ? std::min(span, kLongestFrameSeconds)
                                        : kSparsestSampleSpacingS;
}

// The longest feed window that a result's frames make, in seconds: each frame's span and a
// frame's reach past the first and the last one.
double FramesWindowSeconds(double frameS, size_t frames) {
  return static_cast<double>(frames) * frameS + 2 * (kTrimMarginSeconds + kSnapSeconds + frameS);
}

// How many of a result's video gyro times (ms) have a sample of the track within `spanS`.
// Trimming keeps the track's samples around every frame of its window, whatever its time ratio,
// so each frame of a result read whole has its own; a frame that stands for minutes of gyro time
// with no sample near it comes from damaged times.
size_t FramesWithSamples(const tvq::Deque<double>& videoGyroTimesMs,
                         const tvq::Deque<double>& track, double spanS) {
  // Without the times that are not a number, which no order holds.
  std::vector<double> times;
  times.reserve(track.size());
  std::copy_if(track.begin(), track.end(), std::back_inserter(times),
               [](double t) { return !std::isnan(t); });
  std::sort(times.begin(), times.end());
  size_t with = 0;
  for (const double ms : videoGyroTimesMs) {
    const double t = ms / 1000;
    const auto next = std::lower_bound(times.begin(), times.end(), t);
    with += (next != times.end() && *next - t <= spanS) ||
            (next != times.begin() && t - *std::prev(next) <= spanS);
  }
  return with;
}

// The gaps in seconds that a track's kept samples stand beyond the recorded bounds, or 0.
// Trimming keeps the samples around each frame's gyro time, and a window's track from the last
// sample not after the recorded start, which lies a margin before the first frame's gyro time
// (the recorded end a margin after the last one) unless the record begins or ends within it.
// Where the record paused across a bound, those samples stand beyond the gap: of a window that is
// a small part of its gyro time, trimming keeps 30 samples before a frame's and 29 after it, and
// the cache those from the last one not after the recorded start.
// Such a gap is taken as a pause when the recorded bound lies between the frames and the gap, and
// the gap is no longer than the samples beyond it span at the sparsest spacing each, or than
// kLongestPauseSeconds: a lone damaged time (a flipped exponent) lies further, or comes with
// recorded bounds and frames that trimming does not make.
double KeptNeighbourGapsS(const tvq::Deque<double>& times, double recordedStartS,
                          double recordedEndS, double firstFrameS, double lastFrameS) {
  const size_t n = times.size();
  const auto pause = [n](double gap, size_t beyond) {
    return gap <= std::max(static_cast<double>(n - beyond) * kSparsestSampleSpacingS,
                           kLongestPauseSeconds)
               ? gap
               : 0;
  };
  double gaps = 0;
  size_t before = 0;
  while (before < n && times[before] < recordedStartS) ++before;
  if (before > 0 && before < n && recordedStartS < firstFrameS) {
    gaps += pause(times[before] - times[before - 1], before);
  }
  size_t after = 0;
  while (after < n - before && times[n - 1 - after] > recordedEndS) ++after;
  if (after > 0 && before + after < n && lastFrameS < recordedEndS) {
    gaps += pause(times[n - after] - times[n - 1 - after], after);
  }
  return gaps;
}

// The gyro time in seconds that a playlist's frames skip where one item ends and the next begins,
// at most kLongestPauseSeconds in all. Each item keeps the gyro times of its own record, which may
// have been made long after the one before, so its frames stand beside the item's own samples and
// the gap between two items is no pause of one record. A video time belongs to the item after the
// durations' boundaries below it, as trimming maps it. An hour in all, as for a pause, bounds what
// damaged durations and video gyro times can add.
double ItemGapsS(const RuntimeStabRes& r) {
  if (r.durationListMs.size() < 2 || !r.allVideoTimeMs || !r.videoGyroTimeMs) return 0;
  std::vector<double> boundaries;
  boundaries.reserve(r.durationListMs.size());
  std::copy_if(r.durationListMs.begin(), r.durationListMs.end(), std::back_inserter(boundaries),
               [](double ms) { return !std::isnan(ms); });
  std::sort(boundaries.begin(), boundaries.end());
  const auto itemOf = [&boundaries](double ms) {
    return std::lower_bound(boundaries.begin(), boundaries.end(), ms) - boundaries.begin();
  };
  const tvq::Deque<double>& video = *r.allVideoTimeMs;
  const tvq::Deque<double>& gyro = *r.videoGyroTimeMs;
  const size_t frames = std::min(video.size(), gyro.size());
  double gaps = 0;
  for (size_t i = 1; i < frames && gaps < kLongestPauseSeconds; ++i) {
    if (itemOf(video[i]) == itemOf(video[i - 1])) continue;
    const double gap = std::abs(gyro[i] - gyro[i - 1]) / 1000;
    if (!std::isnan(gap)) gaps = std::min(gaps + gap, kLongestPauseSeconds);
  }
  return gaps;
}

template <typename T>
std::shared_ptr<tvq::Deque<T>> OrEmpty(const std::shared_ptr<tvq::Deque<T>>& series) {
  return series ? series : std::make_shared<tvq::Deque<T>>();
}

}  // namespace

RuntimeStabilization::RuntimeStabilization(std::shared_ptr<RuntimeStabRes> result)
    : stabRes_(result ? std::move(result) : std::make_shared<RuntimeStabRes>()) {
  RuntimeStabRes& r = *stabRes_;
  // A result that failed to load has no series; it replays as an empty track.
  r.gyroTimeS = OrEmpty(r.gyroTimeS);
  r.gyroQuats = OrEmpty(r.gyroQuats);
  gyroStabilizer_ = std::make_shared<tvq::Stabilizer::GyroStabilizer>(r.gyroType, r.filterType, 1);
  gyroStabilizer_->RestoreTrack(*r.gyroTimeS, *r.gyroQuats, r.meanQuat);
  if (r.subGyroTimeS && r.subGyroQuats) {
    secondaryGyroStabilizer_ =
        std::make_shared<tvq::Stabilizer::GyroStabilizer>(r.gyroType, r.filterType, 1);
    secondaryGyroStabilizer_->RestoreTrack(*r.subGyroTimeS, *r.subGyroQuats, r.subMeanQuat);
  }
  Setup();
}

void RuntimeStabilization::Setup() {
  const RuntimeStabRes& r = *stabRes_;
  int category = GyroFilter::kFootageCategory;
  if (r.realTimeGyroSource || online_) {
    gyroQueue_ = std::make_shared<CircularQueue>(kQueueCapacity, kQueueName);
    category = GyroFilter::kOnlineCategory;
  }
  timeConverter_ =
      std::make_shared<RuntimeTimeConverter>(r.allVideoTimeMs, r.videoGyroTimeMs, r.delayTimeMs);
  gyroFilter_ =
      std::make_shared<GyroFilter>(gyroStabilizer_, timeConverter_, r.gyroTimeS, r.shutterSpeeds,
                                   r.swingMotions, r.bulletRotations, category);
  gyroFilter_->SetFeedExposure(r.darklightOptimize);
  if (r.hasFisheyeModelRotation) hasFisheyeRotation_ = true;
  cameraPoseDetector_.SetLensOffset(r.lensOffset);

  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetStabType(r.stabType, lock);
  // A result that did not load, or none, holds no footage filter type (-1), and the filter's
  // factory would end the process on it: such a result keeps the filter's own type.
  if (tvq::IsFootageFilterType(r.footageFilterType)) {
    gyroFilter_->SetFootageFilterType(r.footageFilterType, lock);
  } else {
    LOG(E) << "footage filter type " << r.footageFilterType
           << " names no footage filter; the result replays with the filter's own";
  }
  gyroFilter_->SetExposureTimeOffsetMs(static_cast<float>(r.exposureTimeOffsetMs));
  gyroFilter_->SetLensOffset(r.lensOffset, lock);
  gyroFilter_->SetAutoRoll(r.autoRoll, lock);
  gyroFilter_->SetOpenGLMode(r.openGLMode, lock);
  gyroFilter_->SetNightMode(r.nightMode, lock);
  if (r.useGravityCalib) gyroFilter_->SetUseGravityCalib(*r.useGravityCalib, lock);
  if (r.autoFovRange) gyroFilter_->SetAutoFovRange(*r.autoFovRange, lock);
  if (const auto& adjust = r.gyroFilterRenderFovAdjust) {
    const double k = adjust->heightWidthRatio;
    gyroFilter_->SetGyroFilterRenderFovAdjust(adjust->sphereRadius, adjust->distance,
                                              2 * std::atan(std::tan(adjust->fovRad / 2) * k), k,
                                              lock);
  }
  if (r.fixedTimeMs != -1.0) timeConverter_->SetFixedTimeMs(r.fixedTimeMs);
  gyroFilter_->SetFilterTimeOffsetMs(r.sweepTimeMs);
  gyroFilter_->InitFilter();
  if (category == GyroFilter::kOnlineCategory) {
    gyroFilter_->SetSlidingWindow(static_cast<double>(r.slidingWindowSize),
                                  r.slidingWindowFrameRate);
    gyroFilter_->SetGyroQueue(gyroQueue_);
  }

  double lo = r.videoGyroStartS;
  double hi = r.videoGyroEndS;
  if (!r.gyroTimeS->empty()) {
    lo = r.gyroTimeS->front();
    hi = r.gyroTimeS->back();
    if (r.videoGyroStartS < lo && lo < r.videoGyroStartS + kSnapSeconds) lo = r.videoGyroStartS;
    if (r.videoGyroEndS - kSnapSeconds < hi && hi < r.videoGyroEndS) hi = r.videoGyroEndS;
  }
  // The window serves the video's frames, or is the span of its track: one much longer than both
  // comes from a damaged track or recorded bound, and would be fed 20 samples a second without end.
  // The frames are asked first, as a track holds many more samples than its video has frames.
  // Trimming lists a frame at least, so a result without one is damaged too: its window is cut to
  // what its track makes.
  const double fedLo = lo, fedHi = hi;
  const size_t frames = r.videoGyroTimeMs ? r.videoGyroTimeMs->size() : 0;
  if (frames > 0) {
    const auto [firstMs, lastMs] =
        std::minmax_element(r.videoGyroTimeMs->begin(), r.videoGyroTimeMs->end());
    const double first = *firstMs / 1000, last = *lastMs / 1000;
    // Kept samples beyond a pause reach as far as the track's own samples do not.
    const double kept =
        KeptNeighbourGapsS(*r.gyroTimeS, r.videoGyroStartS, r.videoGyroEndS, first, last);
    double boundedLo = lo, boundedHi = hi;
    if (GyroFilter::BoundFeedWindow(first, last, VideoFeedReach(*r.videoGyroTimeMs), boundedLo,
                                    boundedHi) &&
        !TrackMakesWindow(*r.gyroTimeS, hi - lo - kept)) {
      lo = boundedLo;
      hi = boundedHi;
      LOG(E) << "the gyro track or the recorded bounds make a feed window of " << fedLo << " to "
             << fedHi << " s, far past the video's gyro times of " << first << " to " << last
             << " s; bounded to " << lo << " to " << hi << " s";
    }
    // Damaged video gyro times can reach as far as a damaged track: a window is no longer than
    // what the track and the video's frames can span together. A frame stands for its whole span
    // only where the track has a sample within it, else for a second, so that video gyro times
    // and a time ratio damaged alike, with a track damaged too, make no window of minutes a
    // frame, which the footage filter would smooth for minutes. A playlist's frames also span the
    // gaps between its items. The track and the frames are measured only for a window longer
    // than the frames span at a second each.
    const double itemGaps = ItemGapsS(r);
    if (hi - lo > FramesWindowSeconds(kSparsestSampleSpacingS, frames) + kept + itemGaps &&
        !TrackMakesWindow(*r.gyroTimeS, hi - lo - kept)) {
      const double frameS = FrameSpanSeconds(r);
      const size_t sampled = frameS > kSparsestSampleSpacingS
                                 ? FramesWithSamples(*r.videoGyroTimeMs, *r.gyroTimeS, frameS)
                                 : frames;
      const double framesWindow = FramesWindowSeconds(frameS, sampled) +
                                  static_cast<double>(frames - sampled) * kSparsestSampleSpacingS +
                                  itemGaps;
      if (const double most = TrackWindowSeconds(*r.gyroTimeS) + kept + framesWindow;
          hi - lo > most) {
        const double longLo = lo, longHi = hi;
        hi = lo + most;
        LOG(E) << "the video's gyro times of " << first << " to " << last
               << " s span more than its " << frames << " frames and the " << r.gyroTimeS->size()
               << " samples of the gyro track can (" << sampled << " frames with a sample within "
               << frameS << " s, " << itemGaps << " s between playlist items); the feed window of "
               << longLo << " to " << longHi << " s is bounded to " << lo << " to " << hi << " s";
      }
    }
  } else if (const double trackWindow = TrackWindowSeconds(*r.gyroTimeS); hi - lo > trackWindow) {
    hi = lo + trackWindow;
    LOG(E) << "the gyro track or the recorded bounds make a feed window of " << fedLo << " to "
           << fedHi << " s for no video time; bounded to " << lo << " to " << hi << " s";
  }
  const auto& list = r.presetvideoGyroTimeS ? r.presetvideoGyroTimeS : r.timelapseTimeS;
  if (list && !list->empty()) {
    if (lo > hi) {
      gyroFilter_->Feed(list);
    } else {
      auto within = std::make_shared<std::vector<double>>();
      for (double t : *list) {
        if (lo <= t && t <= hi) within->push_back(t);
      }
      gyroFilter_->Feed(within);
    }
  } else {
    gyroFilter_->Feed(lo, hi);
  }
}

// Queries -----------------------------------------------------------------------------------------

glm::quat RuntimeStabilization::ToRenderInverse(const Quaterniond& q) const {
  const glm::quat single(static_cast<float>(q.w()), static_cast<float>(q.x()),
                         static_cast<float>(q.y()), static_cast<float>(q.z()));
  return glm::inverse(ConvertQuatToRenderSpace(single));
}

Quaterniond RuntimeStabilization::PrimaryAt(double seconds) const {
  Quaterniond q = Quaterniond::Identity();
  gyroStabilizer_->GetQuaternion(seconds, q);
  return q;
}

Stabilizer::Quaternions RuntimeStabilization::GetMultipleStabilizerQuaternions(
    const std::vector<double>& timesMs) {
  if (timesMs.empty()) return {};
  const RuntimeStabRes& r = *stabRes_;
  const size_t n = timesMs.size();
  std::vector<Quaterniond> orientations;
  if (r.multiBatch) {
    orientations.assign(n, PrimaryAt(static_cast<double>(r.timelapseCount)));
  } else {
    int type;
    {
      Lock lock(gyroFilter_->mutex());
      type = gyroFilter_->GetStabType(lock);
    }
    if (type == kStabOff) {
      orientations.assign(n, r.useMainRotation ? r.mainRotation : Quaterniond::Identity());
    } else if (gyroQueue_) {
      orientations.reserve(n);
      for (double t : timesMs) {
        const glm::quat& o =
            gyroQueue_->GetGyroData(static_cast<double>(static_cast<int64_t>(t))).orientation;
        orientations.emplace_back(o.w, o.x, o.y, o.z);
      }
    } else {
      std::vector<double> seconds(n);
      for (size_t i = 0; i < n; ++i) seconds[i] = timesMs[i] / 1000;
      if (gyroStabilizer_->GetQuaternions(seconds, orientations) != 0) {
        LOG(E) << "failed get quaternions, gyro timestamp: " << seconds.front() << "s";
        return Quaternions(n, glm::quat(1, 0, 0, 0));
      }
    }
  }
  Quaternions out;
  out.reserve(orientations.size());
  for (const Quaterniond& q : orientations) out.push_back(ToRenderInverse(q));
  return out;
}

glm::quat RuntimeStabilization::GetStabilizerQuaternion(double timeMs) {
  const Quaternions q = GetMultipleStabilizerQuaternions({timeMs});
  return q.empty() ? glm::quat(1, 0, 0, 0) : q.front();
}

glm::quat RuntimeStabilization::GetDirectionalQuaternion(double timeMs) {
  return ToRenderInverse(gyroFilter_->GetOrient(timeMs / 1000));
}

glm::mat4 RuntimeStabilization::GetStabilizerMatrix(double timeMs) {
  return glm::mat4_cast(GetStabilizerQuaternion(timeMs));
}

glm::mat4 RuntimeStabilization::GetDirectionalMatrix(double timeMs) {
  return glm::mat4_cast(GetDirectionalQuaternion(timeMs));
}

double RuntimeStabilization::ToGyroTimeMs(tvq::ClipTime time, int) {
  return timeConverter_->ToGyroTimeMs(time, 0);
}

int RuntimeStabilization::GetStabType() {
  Lock lock(gyroFilter_->mutex());
  return gyroFilter_->GetStabType(lock);
}

bool RuntimeStabilization::IsDataDirty(int lastRevision, int* revision) {
  const int current = dataVersion_;
  if (revision) *revision = current;
  return lastRevision != current;
}

std::array<Stabilizer::GyroStabilizerPtr, 2> RuntimeStabilization::GetGyroStabilizers() {
  return {gyroStabilizer_, secondaryGyroStabilizer_};
}

bool RuntimeStabilization::CheckIfOutofBoundry(tvq::ClipTime time, bool vertical) {
  const double gyroMs = ToGyroTimeMs(time, 0);
  const double sweepMs = GetSweepTimeMs();
  Lock lock(gyroFilter_->mutex());
  return gyroFilter_->CheckIfOutofBoundry(gyroMs / 1000, sweepMs / 1000, vertical, lock);
}

double RuntimeStabilization::GetAutoHorizontalFovRad(tvq::ClipTime time) {
  return gyroFilter_->GetHorizontalFovRad(ToGyroTimeMs(time, 0) * 0.001);
}

Eigen::MatrixXd RuntimeStabilization::Get2DImageRotationFixMatrix(double timeMs, int width,
                                                                  int height) {
  if (!hasFisheyeRotation_) {
    LOG(E) << "get 2d image rotation fix matrix needs set fisheye rotation";
    return {};
  }
  const RuntimeStabRes& r = *stabRes_;
  const double t = r.multiBatch ? static_cast<double>(r.timelapseCount) : timeMs / 1000;
  Quaterniond q = Quaterniond::Identity();
  if (const int status = gyroStabilizer_->GetQuaternion(t, q); status != 0) {
    LOG(E) << "failed get smooth quatinion: " << status;
    return {};
  }
  const glm::quat& f = r.fisheyeModelRotation;
  const Quaterniond p = Quaterniond(f.w, f.x, f.y, f.z) * q;
  return tvq::Get2DImageRotationFixMatrix(p, width, height);
}

int RuntimeStabilization::CalcCameraPoseStatus(const tvq::ClipTime& time) {
  const int pose = cameraPoseDetector_.Classify(PrimaryAt(ToGyroTimeMs(time, 0) / 1000));
  return pose >= 0 && pose <= 5 ? pose : -1;
}

int RuntimeStabilization::CalcCameraPoseUpDown(const tvq::ClipTime& time) {
  const int pose = cameraPoseDetector_.ClassifyUpDown(PrimaryAt(ToGyroTimeMs(time, 0) / 1000));
  return pose == 4 || pose == 5 ? pose : -1;
}

double RuntimeStabilization::GetRollAngle(double timeMs) {
  const RuntimeStabRes& r = *stabRes_;
  if (!r.rollAngles || !r.frameTimestamps || r.rollAngles->empty()) return 0;
  const int i = tvq::FindFloorIndex(*r.frameTimestamps, timeMs);
  if (i < 0 || static_cast<size_t>(i) >= r.rollAngles->size()) return 0;
  return (*r.rollAngles)[i];
}

std::shared_ptr<std::vector<double>> RuntimeStabilization::GetRollAngles() {
  const RuntimeStabRes& r = *stabRes_;
  auto angles = std::make_shared<std::vector<double>>();
  if (!r.rollAngles || !r.frameTimestamps || r.rollAngles->empty()) return angles;
  const int count = static_cast<int>(r.rollAngles->size());
  const int first =
      r.startS < 0 ? 0
                   : std::min(std::max(tvq::FindFloorIndex(*r.frameTimestamps, r.startS * 1000), 0),
                              count - 1);
  const int end =
      r.endS < 0
          ? count
          : std::min(std::max(tvq::FindFloorIndex(*r.frameTimestamps, r.endS * 1000), 0), count);
  for (int i = first; i < end; ++i) angles->push_back((*r.rollAngles)[i]);
  return angles;
}

// Settings ---------------------------------------------------------------------------------------

bool RuntimeStabilization::CheckOffset(const std::string& offset) {
  if (!OffsetUtil::IsValidOffset(offset)) {
    LOG(E) << "failed set offset, invalid offset:" << offset;
    return false;
  }
  if (!OffsetUtil::HasLensConfig(offset)) {
    LOG(E) << "failed set offset, offset is not support currently:" << offset;
    return false;
  }
  return true;
}

void RuntimeStabilization::SetStabType(int type) {
  Lock lock(gyroFilter_->mutex());
  if (type == gyroFilter_->GetStabType(lock)) return;
  LOG(I) << "set stab type: " << StabTypeName(type);
  gyroFilter_->SetStabType(type, lock);
  Bump();
}

void RuntimeStabilization::SetSourceOffset(const std::string& offset) {
  if (!CheckOffset(offset)) return;
  Lock lock(gyroFilter_->mutex());
  if (offset == gyroFilter_->GetLensOffset(lock)) return;
  gyroFilter_->SetLensOffset(offset, lock);
  Bump();
}

void RuntimeStabilization::SetFootageFilterType(int type) {
  if (stabRes_->multiBatch) return;
  if (gyroFilter_->GetCategory() != GyroFilter::kFootageCategory) {
    LOG(W) << "current gyro data from realtime, but try set Footage filter";
    return;
  }
  Lock lock(gyroFilter_->mutex());
  if (type == gyroFilter_->GetFootageFilterType(lock)) return;
  gyroFilter_->SetFootageFilterType(type, lock);
  // A type that names no filter is refused and changes nothing.
  if (gyroFilter_->GetFootageFilterType(lock) == type) Bump();
}

void RuntimeStabilization::SetOnlineFilterType(int type) {
  if (stabRes_->multiBatch) return;
  if (gyroFilter_->GetCategory() != GyroFilter::kOnlineCategory) {
    LOG(W) << "current gyro data from file, but try set Online filter";
    return;
  }
  Lock lock(gyroFilter_->mutex());
  if (type == gyroFilter_->GetOnlineFilterType(lock)) return;
  gyroFilter_->SetOnlineFilterType(type, lock);
  if (gyroFilter_->GetOnlineFilterType(lock) == type) Bump();
}

void RuntimeStabilization::SetOnlineFilterMaxAngle(float degrees) {
  if (gyroFilter_->GetCategory() != GyroFilter::kOnlineCategory) {
    LOG(W) << "SetOnlineFilterMaxAngle fail, not online filter";
    return;
  }
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetOnlineFilterMaxAngle(degrees, lock);
}

void RuntimeStabilization::SetAutoRoll(int value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetAutoRoll(value != 0, lock);
  Bump();
}

void RuntimeStabilization::SetOpenGLMode(int value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetOpenGLMode(value != 0, lock);
  Bump();
}

void RuntimeStabilization::SetNightMode(bool value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetNightMode(value, lock);
  Bump();
}

void RuntimeStabilization::SetUseGravityCalib(bool value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetUseGravityCalib(value, lock);
  Bump();
}

void RuntimeStabilization::SetAutoFovRange(double range) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetAutoFovRange(range, lock);
  Bump();
}

void RuntimeStabilization::SetGyroFilterRenderFovAdjust(double sphereR, double distance,
                                                        double vFov, double hwRatio, double xScale,
                                                        double yScale) {
  if (xScale == 0.0 || yScale == 0.0) {
    LOG(W) << "refused render field of view with scales " << xScale << ", " << yScale;
    return;
  }
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetGyroFilterRenderFovAdjust(sphereR, distance, vFov, hwRatio, lock);
  Bump();
}

void RuntimeStabilization::SetSpeedUpFlag(bool value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetSpeedUpFlag(value);
}

void RuntimeStabilization::SetMaxSmoothFactor(double value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetMaxSmoothFactor(value, lock);
}

void RuntimeStabilization::SetMinSmoothFactor(double value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetMinSmoothFactor(value, lock);
}

bool RuntimeStabilization::SetFootageFilterDataCache(const FootageFilterData& data) {
  Lock lock(gyroFilter_->mutex());
  if (!gyroFilter_->SetFootageFilterData(data.times, data.orientations, data.fovs, data.stabType,
                                         data.renderParams)) {
    return false;
  }
  Bump();
  return true;
}

bool RuntimeStabilization::GetFootageFilterDataCache(FootageFilterData& data) {
  Lock lock(gyroFilter_->mutex());
  return gyroFilter_->GetFootageFilterData(data.times, data.orientations, data.fovs, &data.stabType,
                                           &data.renderParams);
}

int RuntimeStabilization::GetFootageFilterType() {
  Lock lock(gyroFilter_->mutex());
  return gyroFilter_->GetFootageFilterType(lock);
}

int RuntimeStabilization::GetOnlineFilterType() {
  Lock lock(gyroFilter_->mutex());
  return gyroFilter_->GetOnlineFilterType(lock);
}

double RuntimeStabilization::CheckLookUpRate(double angle, const Eigen::Vector3f& direction) {
  Lock lock(gyroFilter_->mutex());
  return gyroFilter_->CheckLookUpRate(angle, direction, lock);
}

void RuntimeStabilization::SetMultiTvqStabilizerAligned(bool aligned) {
  if (!HasMultiImu()) {
    LOG(W) << "current stabilizer not has multi imu, set multi tvq::stabilizer aligned fail";
    return;
  }
  stabRes_->multiTvqStabilizerAligned = aligned;
}

void RuntimeStabilization::SetSlidingWindowParam(int size, double frameRate) {
  gyroFilter_->SetSlidingWindow(static_cast<double>(size), frameRate);
}

void RuntimeStabilization::GetSlidingWindowParam(int* size, double* frameRate) const {
  const auto setSize = gyroFilter_->GetSlidingWindowSize();
  if (size) *size = setSize ? static_cast<int>(*setSize) : kDefaultWindowSize;
  if (frameRate) *frameRate = gyroFilter_->GetFrameRate().value_or(kDefaultWindowFrameRate);
}

void RuntimeStabilization::SetGyroTimeOffsetMs(float ms) { timeConverter_->SetTimeOffsetMs(ms); }

float RuntimeStabilization::GetGyroDelayTimeMs() {
  return static_cast<float>(timeConverter_->GetTimeOffsetMs());
}

void RuntimeStabilization::SetFixedGyroTimeMs(double ms) { timeConverter_->SetFixedTimeMs(ms); }
void RuntimeStabilization::ClearFixedGyroTime() { timeConverter_->ClearFixedTime(); }
bool RuntimeStabilization::HasFixedGyroTime() { return timeConverter_->HasFixedTime(); }
double RuntimeStabilization::GetFixedGyroTimeMs() { return timeConverter_->GetFixedTimeMs(); }

void RuntimeStabilization::SetTimeConverter(std::shared_ptr<BaseTimeConverter> converter) {
  timeConverter_ = std::move(converter);
  gyroFilter_->SetTimeConverter(timeConverter_);
}

void RuntimeStabilization::SetGyroStabilizers(GyroStabilizerPtr primary,
                                              GyroStabilizerPtr secondary) {
  gyroStabilizer_ = std::move(primary);
  secondaryGyroStabilizer_ = std::move(secondary);
}

void RuntimeStabilization::SetFisheyeRotation(float x, float y, float z, float w) {
  stabRes_->fisheyeModelRotation = glm::quat(w, x, y, z);
  hasFisheyeRotation_ = true;
}

void RuntimeStabilization::Feed(std::shared_ptr<std::vector<double>> gyroTimesS) {
  gyroFilter_->Feed(std::move(gyroTimesS));
}

void RuntimeStabilization::ReloadFilter() {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->ReloadFilter();
  gyroFilter_->Commit();
}

bool RuntimeStabilization::CheckFeedTimeList(const std::vector<tvq::ClipTime>& times) const {
  if (times.empty()) {
    LOG(W) << "idxTimedListInMs is empty";
    return false;
  }
  double startS, endS;
  stabRes_->GetTimeRange(startS, endS);
  if (times.front().segmentSrcTime.ToMs() < startS * 1000 - kFeedToleranceMs) {
    LOG(W) << "idxTimedListInMs begin is too early";
    return false;
  }
  if (!(endS > 0)) return true;
  if (times.back().segmentSrcTime.ToMs() > endS * 1000 + kFeedToleranceMs) {
    LOG(W) << "idxTimedListInMs begin is too late";
    return false;
  }
  return true;
}

std::shared_ptr<std::vector<double>> RuntimeStabilization::ConvertFeedTimeList(
    const std::vector<tvq::ClipTime>& times) {
  auto seconds = std::make_shared<std::vector<double>>();
  seconds->reserve(times.size());
  const auto& durations = stabRes_->durationListMs;
  for (const tvq::ClipTime& c : times) {
    double ms = c.segmentSrcTime.ToMs();
    const int k = c.segmentIndex;
    if (k > 0 && static_cast<size_t>(k - 1) < durations.size()) ms += durations[k - 1];
    seconds->push_back(ToGyroTimeMs(tvq::ClipTime(0, ms), 0) * 0.001);
  }
  return seconds;
}

void RuntimeStabilization::SetFeedTimeList(const std::vector<tvq::ClipTime>& times) {
  if (!CheckFeedTimeList(times)) return;
  feedGyroTimesS_ = ConvertFeedTimeList(times);
  gyroFilter_->ReFeed(feedGyroTimesS_);
}

void RuntimeStabilization::UseSubMapData(bool use) {
  auto* converter = dynamic_cast<RuntimeTimeConverter*>(timeConverter_.get());
  if (!converter) return;
  if (!use) {
    converter->SetGyroTimeList(stabRes_->videoGyroTimeMs);
  } else if (stabRes_->videoSubGyroTimeMs && !stabRes_->videoSubGyroTimeMs->empty()) {
    converter->SetGyroTimeList(stabRes_->videoSubGyroTimeMs);
  } else {
    LOG(W) << "There is no substream timemapdata";
  }
}

// The filter keeps its settings and the converter its delay and fixed time: only the view-path
// filter is rebuilt, as an online one reading the new ring. Its views differ from the offline
// filter's, so the change counts.
void RuntimeStabilization::SwitchToOnlineFilter() {
  online_ = true;
  gyroQueue_ = std::make_shared<CircularQueue>(kQueueCapacity, kQueueName);
  {
    Lock lock(gyroFilter_->mutex());
    gyroFilter_->SetCategory(GyroFilter::kOnlineCategory, lock);
    if (!gyroFilter_->GetSlidingWindowSize()) {
      gyroFilter_->SetSlidingWindow(static_cast<double>(stabRes_->slidingWindowSize),
                                    stabRes_->slidingWindowFrameRate);
    }
    gyroFilter_->SetGyroQueue(gyroQueue_);
  }
  gyroFilter_->ReloadFilter();
  Bump();
}

void RuntimeStabilization::SetQueueCapacity(int capacity) {
  if (gyroQueue_ && gyroQueue_->Capacity() != capacity) gyroQueue_->Resize(capacity);
}

int RuntimeStabilization::GetQueueCapacity() const {
  return gyroQueue_ ? gyroQueue_->Capacity() : 0;
}

void RuntimeStabilization::UpdateDynamicConfigParam(const DynamicConfigParam& p) {
  const auto began = std::chrono::steady_clock::now();
  Lock lock(gyroFilter_->mutex());
  if (p.sphereR && p.distance && p.vFov && p.hwRatio) {
    gyroFilter_->SetGyroFilterRenderFovAdjust(*p.sphereR, *p.distance, *p.vFov, *p.hwRatio, lock);
  }
  if (p.lensOffset) {
    if (!CheckOffset(*p.lensOffset)) return;
    gyroFilter_->SetLensOffset(*p.lensOffset, lock);
  }
  if (p.openGLMode) gyroFilter_->SetOpenGLMode(*p.openGLMode, lock);
  if (p.nightMode) gyroFilter_->SetNightMode(*p.nightMode, lock);
  if (p.useGravityCalib) gyroFilter_->SetUseGravityCalib(*p.useGravityCalib, lock);
  if (p.stabType) gyroFilter_->SetStabType(*p.stabType, lock);
  bool refeed = false;
  if (p.feedTimeList && CheckFeedTimeList(*p.feedTimeList)) {
    feedGyroTimesS_ = ConvertFeedTimeList(*p.feedTimeList);
    refeed = true;
  }
  if (p.footageFilterType) gyroFilter_->SetFootageFilterType(*p.footageFilterType, lock);
  if (p.onlineFilterType) gyroFilter_->SetOnlineFilterType(*p.onlineFilterType, lock);
  if (p.autoFovRange) gyroFilter_->SetAutoFovRange(*p.autoFovRange, lock);
  if (refeed) {
    gyroFilter_->ReFeed(feedGyroTimesS_);
  } else {
    gyroFilter_->ReloadFilter();
  }
  gyroFilter_->Commit();
  Bump();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  LOG(I) << "RuntimeStabilization UpdateDynamicConfigParam cost: "
         << static_cast<double>(us.count()) / 1000.0 << "ms";
}

}  // namespace qelrender
