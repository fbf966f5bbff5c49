#include "render/stabilization/gyro_filter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <limits>
#include <new>

#include "base/log.h"
#include "geometry/time_index.h"
#include "geometry/view_plane.h"
#include "lens/model/lens_orientation.h"
#include "media/playlist/time/sample_time.h"
#include "render/stabilization/queue/circular_queue.h"
#include "render/stabilization/stabilizer_util.h"
#include "render/stabilization/time/gyro_time_converter.h"
#include "render/stabilization/type_names.h"
#include "stabilizer/gyro_stabilizer.h"
#include "viewpath/analysis/camera_swing_motion.h"
#include "viewpath/filter/footage_filter_base.h"
#include "viewpath/footage/adaptive_viewport_filter.h"
#include "viewpath/footage/footage_filter_factory.h"
#include "viewpath/footage/rotation_filter.h"
#include "viewpath/online/online_filter_factory.h"
#include "viewpath/online/sliding_window_filter.h"
#include "viewpath/stab_type.h"

namespace qelrender {
namespace {

using Eigen::Quaterniond;

constexpr double kRadToDeg = 57.29577951308232;
constexpr int kStabOff = -1;
constexpr int kStill = 0;
constexpr int kFullDirectional = 2;
constexpr int kBulletTime = 5;
constexpr int kBulletTimeOffline = 6;
constexpr int kStabSwingMotion = 15;
constexpr int kRotationFootage = 1;
constexpr int kAdaptiveViewport = 2;
constexpr int kAutoFov = 4;

// The boundary's view is set for a picture this wide.
constexpr double kBoundaryWidth = 1920;
constexpr double kBulletFeedStep = 0.025;
// The share of a feed step by which a range may fall short of its last step and still take it.
constexpr double kStepTolerance = 1e-6;
constexpr int kDefaultWindowSize = 5;
constexpr double kDefaultFrameRate = 29.97;

double ElapsedMs(std::chrono::steady_clock::time_point since) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - since);
  return static_cast<double>(us.count()) / 1000.0;
}

void CheckOwns(const GyroFilter::Lock& lock) { CHECK(lock.owns_lock()); }

// The most steps a range is counted in: a range longer than that, which only a damaged time
// makes, is cut to it before its steps are planned.
constexpr double kMostSteps = 4503599627370496;  // 2^52, below which every count is exact.

using StepRun = std::pair<int64_t, int64_t>;

// Joins a run of steps into the fewest runs, ascending and apart, that take the same steps: a run
// that meets or touches others takes them in. Runs come nearly in the order of their first steps,
// so what a run meets lies at the end.
void JoinRun(std::vector<StepRun>& runs, StepRun run) {
  auto after = runs.end();
  while (after != runs.begin() && std::prev(after)->first > run.second + 1) --after;
  auto from = after;
  while (from != runs.begin() && std::prev(from)->second + 1 >= run.first) {
    --from;
    run.first = std::min(run.first, from->first);
    run.second = std::max(run.second, from->second);
  }
  if (from == after) {
    runs.insert(after, run);
  } else {
    *from = run;
    runs.erase(std::next(from), after);
  }
}

// The runs of steps of a range of `last` + 1 steps from `start` that a feed takes whole,
// ascending and apart: every step within `reach` steps of an anchor (ms, finite and ascending),
// but towards an anchor like it for one with no point within `farReach` steps (none for 0),
// the step nearest each point, the first and the last (times in seconds), and every step within
// `reach` of an edge: a point beside a stretch of more than `stretch` steps without points, whose
// other neighbour follows within `stretch` steps, as the first and last samples of a cluster that
// trimming keeps round a frame, or of the record either side of a pause. The footage filters
// smooth the samples of a cluster into the stretch beside it, which the every step of that reach
// holds. The anchors and points are read where they stand, in one pass when the points rise, so
// that a long track is not copied. `alone` counts the points within the range that follow the one
// before by more than `stretch` steps, as every point of a track sparser than a sample a second
// does; points out of order all count so, and then take no edge. `edges` counts the edges.
std::vector<StepRun> PlanRangeRuns(double start, double step, int64_t last,
                                   const tvq::Deque<double>& anchorsMs,
                                   const tvq::Deque<double>* points, int64_t reach,
                                   int64_t farReach, int64_t stretch, size_t& alone,
                                   size_t& edges) {
  const auto lastD = static_cast<double>(last);
  // The run of steps from `from` to `to` within the range; none for one outside it, or for a
  // time that is not a number.
  const auto within = [&](double from, double to, StepRun& run) {
    if (!(to >= 0 && from <= lastD)) return false;
    run = {static_cast<int64_t>(std::max(from, 0.0)), static_cast<int64_t>(std::min(to, lastD))};
    return true;
  };
  const auto anchorRun = [&](double ms, StepRun& run) {
    const double at = (ms / 1000 - start) / step;
    return within(std::ceil(at) - static_cast<double>(reach),
                  std::floor(at) + static_cast<double>(reach), run);
  };
  // An anchor with no point within `farReach` steps and one to spare lies inside a stretch,
  // where the track is one arc from a point to the next. Towards a neighbouring anchor that lies
  // so too, with no point between them, it takes only the step beside it: the stretch between the
  // two, all on that arc, is thinned as the rest of the arc is. Towards a point, or an anchor near
  // one, it keeps its whole reach, as the edge of a cluster does. The points are searched while
  // they are known to rise; the runs of points out of order are laid again with the whole reach.
  const double farS = (static_cast<double>(farReach) + 1) * step;
  const bool searched = points && !points->empty() && farReach > 0;
  // The first point not before `farS` ahead of anchor `i`, and whether it lies beyond `farS`
  // after it.
  const auto firstNear = [&](size_t i, bool& far) {
    const double t = anchorsMs[i] / 1000;
    const auto next = std::lower_bound(points->begin(), points->end(), t - farS);
    far = next == points->end() || *next > t + farS;
    return next - points->begin();
  };
  const auto inRange = [&](size_t i) {
    const double at = (anchorsMs[i] / 1000 - start) / step;
    return at >= 0 && at <= lastD;
  };
  const auto risingAnchorRun = [&](size_t i, StepRun& run) {
    if (!searched) return anchorRun(anchorsMs[i], run);
    bool far = false;
    const auto at = firstNear(i, far);
    if (!far) return anchorRun(anchorsMs[i], run);
    // Whether the neighbour `j` is an anchor far from every point with none between the two.
    const auto farAlike = [&](size_t j) {
      bool alsoFar = false;
      return inRange(j) && firstNear(j, alsoFar) == at && alsoFar;
    };
    const double before = i > 0 && farAlike(i - 1) ? 1 : static_cast<double>(reach);
    const double after =
        i + 1 < anchorsMs.size() && farAlike(i + 1) ? 1 : static_cast<double>(reach);
    const double stepAt = (anchorsMs[i] / 1000 - start) / step;
    return within(std::ceil(stepAt) - before, std::floor(stepAt) + after, run);
  };
  const auto pointRun = [&](double p, StepRun& run) {
    const double at = std::round((p - start) / step);
    return within(at, at, run);
  };
  std::vector<StepRun> runs;
  JoinRun(runs, {0, 0});
  size_t nextAnchor = 0;
  // The run of anchor `nextAnchor`, once laid: a run is laid once, however many points pass
  // before it is joined.
  StepRun pending;
  bool laid = false;
  const auto joinAnchorsUpTo = [&](int64_t first) {
    for (; nextAnchor < anchorsMs.size(); ++nextAnchor, laid = false) {
      if (!laid && !risingAnchorRun(nextAnchor, pending)) continue;
      laid = true;
      if (pending.first > first) break;
      JoinRun(runs, pending);
    }
  };
  alone = 0;
  edges = 0;
  bool rising = true;
  if (points) {
    int64_t previous = -1;
    double previousPoint = -std::numeric_limits<double>::infinity();
    // Below this time a point that does not fall behind the one before has its step in the last
    // run, as the many samples of a step of a dense track do: it is passed over at the cost of
    // two comparisons.
    double covered = previousPoint;
    // Whether the last point followed the one before it within `stretch` steps; the point after
    // a stretch that has yet to learn whether the next follows it so.
    bool closeBefore = false;
    int64_t afterStretch = -1;
    // A point passed over is told close to the one before by its time, which costs no rounding.
    const double closeSeconds = (static_cast<double>(stretch) + 0.5) * step;
    const auto reachFrom = [&](int64_t from, int64_t to) {
      JoinRun(runs, {std::max<int64_t>(from, 0), std::min(to, last)});
      ++edges;
    };
    for (const double p : *points) {
      if (previousPoint <= p && p < covered) {
        closeBefore = p - previousPoint <= closeSeconds;
        if (afterStretch >= 0) {
          if (closeBefore) reachFrom(afterStretch - reach, afterStretch);
          afterStretch = -1;
        }
        previousPoint = p;
        continue;
      }
      StepRun run;
      if (!pointRun(p, run)) continue;
      // The step of the point before, which a point passed over did not take.
      StepRun before;
      if (previous >= 0 && pointRun(previousPoint, before)) previous = before.first;
      if (run.first < previous) {
        rising = false;
        break;
      }
      const bool far = previous < 0 ? run.first > stretch : run.first - previous > stretch;
      if (previous < 0 || run.first - previous > stretch) ++alone;
      if (afterStretch >= 0 && !far) reachFrom(afterStretch - reach, afterStretch);
      afterStretch = -1;
      if (far) {
        if (previous >= 0 && closeBefore) reachFrom(previous, previous + reach);
        afterStretch = run.first;
      }
      closeBefore = previous >= 0 && !far;
      previous = run.first;
      previousPoint = p;
      joinAnchorsUpTo(run.first);
      JoinRun(runs, run);
      covered = start + (static_cast<double>(runs.back().second) + 0.25) * step;
    }
    if (rising && previous >= 0) {
      StepRun before;
      if (pointRun(previousPoint, before)) previous = before.first;
      if (closeBefore && last - previous > stretch) reachFrom(previous, previous + reach);
    }
  }
  if (!rising) {
    // Points out of order, which only a damaged track has, are sorted with the anchors' runs.
    std::vector<StepRun> wanted;
    for (const double ms : anchorsMs) {
      StepRun run;
      if (anchorRun(ms, run)) wanted.push_back(run);
    }
    alone = 0;
    edges = 0;
    for (const double p : *points) {
      StepRun run;
      if (pointRun(p, run)) {
        wanted.push_back(run);
        ++alone;
      }
    }
    std::sort(wanted.begin(), wanted.end());
    runs.assign(1, {0, 0});
    for (const StepRun& run : wanted) JoinRun(runs, run);
  } else {
    joinAnchorsUpTo(last);
  }
  JoinRun(runs, {last, last});
  return runs;
}

// Whether the anchors (ms, ascending) alone take every step of a range of `last` + 1 steps from
// `start`, as the frames of an ordinary clip do: the first lies within `reach` steps after the
// range's first step, the last within them before its last step, and each follows the one before
// within twice that reach. Each test leaves a step to spare, more than the plan's rounding can
// take.
bool AnchorsTakeEveryStep(double start, double step, int64_t last,
                          const tvq::Deque<double>& anchorsMs, int64_t reach) {
  if (anchorsMs.empty()) return false;
  const auto stepOf = [&](double ms) { return (ms / 1000 - start) / step; };
  const auto steps = static_cast<double>(reach);
  if (!(stepOf(anchorsMs.front()) <= steps - 1 &&
        stepOf(anchorsMs.back()) >= static_cast<double>(last) - steps + 1)) {
    return false;
  }
  const double closeMs = (2 * steps - 2) * step * 1000;
  for (size_t i = 1; i < anchorsMs.size(); ++i) {
    if (!(anchorsMs[i] - anchorsMs[i - 1] <= closeMs)) return false;
  }
  return true;
}

// The steps that a feed takes of the runs and the stretches between them, ascending: every step
// of a run, and of each stretch longer than `stretch` steps that many evenly spaced steps. At most
// `most` steps: `bounded` tells whether the plan had more. The cost follows the runs and
// stretches, never the steps of a stretch.
std::vector<int64_t> TakeRangeSteps(const std::vector<StepRun>& runs, int64_t stretch, size_t most,
                                    bool& bounded) {
  bounded = false;
  std::vector<int64_t> steps;
  size_t count = 0;
  for (int64_t next = 0; const auto& [first, end] : runs) {
    count += static_cast<size_t>(std::min(first - next, stretch) + end - first + 1);
    next = end + 1;
  }
  steps.reserve(std::min(count, most));
  const auto take = [&](int64_t i) {
    if (steps.size() < most) {
      steps.push_back(i);
    } else {
      bounded = true;
    }
  };
  int64_t next = 0;  // The first step after what is planned.
  for (const auto& [first, end] : runs) {
    if (bounded) break;
    const int64_t gap = first - next;
    if (gap <= stretch) {
      for (int64_t i = next; i < first && !bounded; ++i) take(i);
    } else {
      for (int64_t j = 1; j <= stretch && !bounded; ++j)
        take(next - 1 + j * (gap + 1) / (stretch + 1));
    }
    for (int64_t i = first; i <= end && !bounded; ++i) take(i);
    next = end + 1;
  }
  return steps;
}

// The anchors (ms, ascending) with no point (seconds) within `apart` seconds; none for points
// that do not rise.
size_t AnchorsFarFromPoints(const tvq::Deque<double>& anchorsMs, const tvq::Deque<double>* points,
                            double apart) {
  if (!points || points->empty() || !std::is_sorted(points->begin(), points->end())) return 0;
  size_t far = 0;
  for (const double ms : anchorsMs) {
    const double t = ms / 1000;
    const auto next = std::lower_bound(points->begin(), points->end(), t);
    const bool nearAfter = next != points->end() && *next - t <= apart;
    const bool nearBefore = next != points->begin() && t - *std::prev(next) <= apart;
    if (!nearAfter && !nearBefore) ++far;
  }
  return far;
}

// Whether `t` seconds is a number whose milliseconds an int64 counts, as the ring's samples take
// them.
bool IsSampleTime(double t) {
  constexpr double kBeyondEveryS = 9223372036854775808.0 / 1000;  // 2^63 ms.
  return std::abs(t) < kBeyondEveryS;
}

// A list with a time that is not a sample's is refused whole.
bool IsFeedList(const std::shared_ptr<std::vector<double>>& times) {
  if (!times) return true;
  const auto bad =
      std::find_if(times->begin(), times->end(), [](double t) { return !IsSampleTime(t); });
  if (bad == times->end()) return true;
  LOG(E) << "timelist holds " << *bad << " s, a time that can be no sample's, feed fail";
  return false;
}

}  // namespace

Quaterniond WithZHalfTurn(const Quaterniond& q) { return q * Quaterniond(0, 0, 0, 1); }

Quaterniond SlerpQuaternion(double f, const Quaterniond& q0, const Quaterniond& q1) {
  const double c = q0.coeffs().dot(q1.coeffs());
  double w0 = 1 - f;
  double w1 = f;
  if (std::abs(c) < 1) {
    const double theta = std::acos(c);
    w0 = std::sin((1 - f) * theta) / std::sin(theta);
    w1 = std::sin(f * theta) / std::sin(theta);
  }
  Quaterniond out;
  out.coeffs() = w0 * q0.coeffs() + w1 * q1.coeffs();
  return out;
}

GyroFilter::GyroFilter(std::shared_ptr<tvq::Stabilizer::GyroStabilizer> gyroStabilizer,
                       std::shared_ptr<BaseTimeConverter> timeConverter, Times frameTimes,
                       Times exposures, Orientations swingOrientations,
                       Orientations bulletOrientations, int category)
    : category_(category),
      gyroStabilizer_(std::move(gyroStabilizer)),
      timeConverter_(std::move(timeConverter)),
      frameTimestamps_(std::move(frameTimes)),
      frameExposures_(std::move(exposures)),
      swingOrientations_(std::move(swingOrientations)),
      bulletOrientations_(std::move(bulletOrientations)) {}

GyroFilter::~GyroFilter() = default;

void GyroFilter::SetSlidingWindow(std::optional<double> size, std::optional<double> frameRate) {
  // The online filter counts its window in an int.
  if (size &&
      !(*size >= std::numeric_limits<int>::min() && *size <= std::numeric_limits<int>::max())) {
    LOG(W) << "refused sliding window size: " << *size;
    return;
  }
  slidingWindowSize_ = size;
  frameRate_ = frameRate;
}

void GyroFilter::SetTimeConverter(std::shared_ptr<BaseTimeConverter> converter) {
  timeConverter_ = std::move(converter);
}

void GyroFilter::SetFrameTables(Times frameTimes, Times exposures, Orientations swing,
                                Orientations bullet) {
  frameTimestamps_ = std::move(frameTimes);
  frameExposures_ = std::move(exposures);
  swingOrientations_ = std::move(swing);
  bulletOrientations_ = std::move(bullet);
}

Quaterniond GyroFilter::RawOrientation(double t) const {
  Quaterniond q = Quaterniond::Identity();
  if (gyroStabilizer_) gyroStabilizer_->GetQuaternion(t, q);
  return q;
}

// Settings ----------------------------------------------------------------------------------------

void GyroFilter::SetStabType(int type, Lock& lock) {
  LOG(I) << "set stab type: " << StabTypeName(type);
  CheckOwns(lock);
  stabType_ = type;
}

int GyroFilter::GetStabType(Lock& lock) {
  CheckOwns(lock);
  return stabType_;
}

// A changed type asks the next reload for a new filter; only that reload withdraws the request.
void GyroFilter::SetFootageFilterType(int type, Lock& lock) {
  LOG(I) << "set footage filter: " << FootageFilterName(type);
  CheckOwns(lock);
  if (!tvq::IsFootageFilterType(type)) {
    LOG(E) << "footage filter type " << type << " names no footage filter; the filter is kept";
    return;
  }
  if (type != footageFilterType_ || !filter_) needInit_ = true;
  footageFilterType_ = type;
}

int GyroFilter::GetFootageFilterType(Lock& lock) {
  CheckOwns(lock);
  return footageFilterType_;
}

void GyroFilter::SetOnlineFilterType(int type, Lock& lock) {
  LOG(I) << "set online filter type: " << OnlineFilterName(type);
  CheckOwns(lock);
  if (type < tvq::kGimbalFilter || type > tvq::kNonLinearNoBufferFilter) {
    LOG(E) << "online filter type " << type << " names no online filter; the filter is kept";
    return;
  }
  if (type != onlineFilterType_ || !filter_) needInit_ = true;
  onlineFilterType_ = type;
}

int GyroFilter::GetOnlineFilterType(Lock& lock) {
  CheckOwns(lock);
  return onlineFilterType_;
}

void GyroFilter::SetCategory(int category, Lock& lock) {
  CheckOwns(lock);
  if (category != category_) needInit_ = true;
  category_ = category;
}

void GyroFilter::SetLensOffset(const std::string& offset, Lock& lock) {
  LOG(I) << "set lens offset: " << offset;
  CheckOwns(lock);
  lensOffset_ = offset;
  lensOrientation_ = offset.empty() ? Quaterniond::Identity()
                                    : WithZHalfTurn(tvq::LensOrientationFromOffset(offset));
}

std::string GyroFilter::GetLensOffset(Lock& lock) {
  CheckOwns(lock);
  return lensOffset_;
}

void GyroFilter::SetNightMode(bool value, Lock& lock) {
  CheckOwns(lock);
  LOG(I) << "set night mode:" << BoolToString(value);
  nightMode_ = value;
}

void GyroFilter::SetAutoRoll(bool value, Lock& lock) {
  CheckOwns(lock);
  LOG(I) << "set auto roll:" << BoolToString(value);
  autoRoll_ = value;
}

void GyroFilter::SetOpenGLMode(bool value, Lock& lock) {
  CheckOwns(lock);
  LOG(I) << "set opengl mode:" << BoolToString(value);
  openGLMode_ = value;
}

void GyroFilter::SetUseGravityCalib(bool value, Lock& lock) {
  CheckOwns(lock);
  LOG(I) << "set use gravity calib: " << BoolToString(value);
  useGravityCalib_ = value;
}

void GyroFilter::SetMaxSmoothFactor(double value, Lock& lock) {
  CheckOwns(lock);
  LOG(I) << "set max smooth factor:" << value;
  maxSmoothFactor_ = value;
}

void GyroFilter::SetMinSmoothFactor(double value, Lock& lock) {
  CheckOwns(lock);
  LOG(I) << "set min smooth factor:" << value;
  minSmoothFactor_ = value;
}

void GyroFilter::SetExposureTimeOffsetMs(float ms) {
  LOG(I) << "set exposure time offset:" << ms << "ms";
  exposureTimeOffsetMs_ = ms;
}

void GyroFilter::SetOnlineFilterMaxAngle(float degrees, Lock& lock) {
  CheckOwns(lock);
  tvq::SlidingWindowFilterBase* online = ToOnlineFilter();
  const double cosine = std::cos(static_cast<double>(degrees) * M_PI / 180);
  online->maxAngleCos_ = cosine;
  online->thresholdCos_ = cosine;
}

void GyroFilter::SetGyroFilterRenderFovAdjust(double sphereR, double distance, double vFov,
                                              double hwRatio, Lock& lock) {
  const double xFov = 2 * std::atan(std::tan(vFov / 2) * (1 / hwRatio));
  LOG(I) << std::fixed << "set render adjust info: "
         << "sphereR=" << sphereR << ", distance=" << distance << ", h/w ratio=" << hwRatio
         << ", vFov=" << vFov << ", vFov=" << vFov * kRadToDeg << ", xFov=" << xFov
         << ", xFov=" << xFov * kRadToDeg;
  CheckOwns(lock);
  renderParams_ = RenderParams{sphereR, distance, xFov, hwRatio};
}

bool GyroFilter::GetGyroFilterRenderFovAdjust(RenderParams* out) const {
  if (renderParams_ && out) *out = *renderParams_;
  return renderParams_.has_value();
}

void GyroFilter::SetAutoFovRange(double range, Lock& lock) {
  LOG(I) << std::fixed << "set auto fov range:" << range;
  CheckOwns(lock);
  autoFovRange_ = range;
}

bool GyroFilter::GetAutoFovRange(double* out) const {
  if (autoFovRange_ && out) *out = *autoFovRange_;
  return autoFovRange_.has_value();
}

void GyroFilter::SetSpeedUpFlag(bool value) {
  if (category_ != kFootageCategory) return;
  ToOfflineFilter()->speedUp_ = value;
  speedUpFlag_ = value;
  LOG(I) << "set speed-up flag: " << BoolToString(value);
}

// Creating and reloading -------------------------------------------------------------------------

tvq::SlidingWindowFilterBase* GyroFilter::ToOnlineFilter() {
  auto* p = dynamic_cast<tvq::SlidingWindowFilterBase*>(filter_.get());
  if (!p) TVQ_CHECK_FAILED("CHECK_NE(p , nullptr)");
  return p;
}

tvq::FootageFilterBase_FIR* GyroFilter::ToOfflineFilter() {
  auto* p = dynamic_cast<tvq::FootageFilterBase_FIR*>(filter_.get());
  if (!p) TVQ_CHECK_FAILED("CHECK_NE(p , nullptr)");
  return p;
}

void GyroFilter::Init() {
  filter_.reset();
  if (category_ != kFootageCategory) {
    filter_ = tvq::CreateOrientFilter(onlineFilterType_);
  } else {
    filter_ = tvq::CreateFootageFilter(footageFilterType_);
  }
  if (!filter_) TVQ_CHECK_FAILED("filter_ != nullptr") << "unsupport filter type, init fail";
}

void GyroFilter::InitFilter() {
  {
    Lock lock(mutex_);
    if (filter_) {
      LOG(E) << "the filter is made already: " << filter_.get();
      return;
    }
  }
  ReloadFilter();
}

void GyroFilter::ReloadFilter() {
  Lock lock(mutex_);
  if (!CheckOffsetSupportStabType(lensOffset_, stabType_)) {
    LOG(E) << "StabType, LensCount not match, maybe out of boundary";
  }
  ReloadFilterLocked();
}

void GyroFilter::ReloadFilterLocked() {
  if (category_ == kNoFilterCategory) return;
  if (fed_ && feedKeptReach_ < DenseReachSteps()) needInit_ = true;
  bool fresh = false;
  if (needInit_) {
    Init();
    needInit_ = false;
    fresh = true;
  }
  filter_->stabType_ = stabType_;
  if (stabType_ == kBulletTime) feedStep_ = kBulletFeedStep;
  if (!lensOffset_.empty() && !filter_->SetLensOffset(lensOffset_, true)) {
    LOG(E) << "set offset string fail, please check that input offset is valid";
    return;
  }
  if (renderParams_ && filter_->boundry_) {
    const RenderParams& p = *renderParams_;
    const double sphereAngle =
        tvq::ViewAngleToSphereAngle(p.distance, p.xFov * kRadToDeg * M_PI / 180, p.sphereRadius);
    Eigen::VectorXd view(4);
    view << p.distance / p.sphereRadius, sphereAngle, kBoundaryWidth, p.hwRatio * kBoundaryWidth;
    filter_->boundry_->SetDestinationCamera(view);
  }
  if (nightMode_) filter_->nightMode_ = *nightMode_;
  if (autoRoll_) filter_->autoRoll_ = *autoRoll_;
  if (openGLMode_) filter_->openGLMode_ = *openGLMode_;
  if (useGravityCalib_) filter_->useGravityCalib_ = *useGravityCalib_;
  if (filter_->boundry_) {
    if (maxSmoothFactor_) filter_->boundry_->maxSmoothFactor = *maxSmoothFactor_;
    if (minSmoothFactor_) filter_->boundry_->minSmoothFactor = *minSmoothFactor_;
  }
  if (autoFovRange_ && renderParams_ && footageFilterType_ == kAutoFov &&
      category_ == kFootageCategory) {
    ToOfflineFilter()->SetAutoFovRange(renderParams_->xFov, renderParams_->distance,
                                       *autoFovRange_);
  }
  filter_->readoutTime_ = filterTimeOffsetMs_ * 0.001;
  filter_->readoutAlongRows_ = true;
  filter_->stabilizer_ = gyroStabilizer_;
  tvq::FilterInterf* filter = filter_.get();
  filter_->orientationSource_ = [filter](double t) {
    Quaterniond q = Quaterniond::Identity();
    if (filter->stabilizer_) filter->stabilizer_->GetQuaternion(t, q);
    return q;
  };
  filter_->AttachBoundaryCheck();

  if (category_ == kOnlineCategory) {
    tvq::SlidingWindowFilterBase* online = ToOnlineFilter();
    if (!frameRate_ || !slidingWindowSize_) {
      LOG(E) << "sliding window parameters not set before load!";
    }
    online->outputCapacity_ = slidingBufferSize_;
    online->windowQuats_.clear();
    online->windowTimes_.clear();
    online->Reset();
    online->windowSize_ =
        slidingWindowSize_ ? static_cast<int>(*slidingWindowSize_) : kDefaultWindowSize;
    online->Reset();
  } else if (category_ == kFootageCategory) {
    ToOfflineFilter()->speedUp_ = speedUpFlag_;
    LOG(I) << "while reloadFilter, set speedUpFlag_: " << BoolToString(speedUpFlag_);
  }

  if (fresh && fed_) {
    const auto times = std::exchange(feedTimes_, nullptr);
    const double start = std::exchange(feedStart_, -1);
    const double end = std::exchange(feedEnd_, -1);
    fed_ = false;
    if (times && !times->empty()) {
      FeedLocked(times);
    } else {
      FeedLocked(start, end);
    }
  }
}

// Feeding ----------------------------------------------------------------------------------------

void GyroFilter::Feed(double start, double end) {
  Lock lock(mutex_);
  if (!filter_) {
    LOG(E) << "feed before the filter is made";
    return;
  }
  FeedLocked(start, end);
}

void GyroFilter::Feed(std::shared_ptr<std::vector<double>> times) {
  Lock lock(mutex_);
  if (!filter_) {
    LOG(E) << "feed before the filter is made";
    return;
  }
  if (!IsFeedList(times)) return;
  FeedLocked(times);
}

void GyroFilter::ReFeed(std::shared_ptr<std::vector<double>> times) {
  Lock lock(mutex_);
  if (category_ == kNoFilterCategory) return;
  if (!IsFeedList(times)) return;
  if (!fed_) {
    LOG(E) << "Didn't feed first, refeed fail!";
    return;
  }
  needInit_ = true;
  fed_ = false;
  ReloadFilterLocked();
  FeedLocked(times);
}

bool GyroFilter::BoundFeedWindow(double first, double last, double reach, double& lo, double& hi) {
  const double from = first - reach;
  const double to = last + reach;
  if (!(hi - lo > to - from)) return false;
  if (std::max(lo, from) <= std::min(hi, to)) {
    lo = std::max(lo, from);
    hi = std::min(hi, to);
  } else {
    hi = lo + (to - from);
  }
  return true;
}

void GyroFilter::FeedLocked(double start, double end) {
  const auto began = std::chrono::steady_clock::now();
  if (category_ == kNoFilterCategory) return;
  if (category_ == kOnlineCategory) {
    LOG(W) << "can not feed sliding filter with timestamp range, use Feed(timelist) instead";
    return;
  }
  if (!std::isfinite(start) || !std::isfinite(end)) {
    LOG(E) << "gyro data invalid! begin/end time not finite, feed fail";
    return;
  }
  if (start > end) {
    LOG(E) << std::fixed << "end timestamp:" << end << " > "
           << "begin timestamp:" << start << "gyro data invalid! begin/end time error!, feed fail";
    return;
  }
  if (fed_ && category_ == kFootageCategory) {
    LOG(E) << "can not feed data to FIR filter more than once";
    return;
  }
  if (gyroStabilizer_ && gyroStabilizer_->GetQuaternionCount() > 0) {
    const double first = gyroStabilizer_->GetStartTime();
    const double last = gyroStabilizer_->GetEndTime();
    // Only a damaged state holds a track that does not rise, which no feed can be planned around.
    if (!(first <= last)) {
      LOG(E) << "the gyro track runs from " << first << " to " << last
             << " s, which does not rise; feed fail";
      return;
    }
    const double askedStart = start, askedEnd = end;
    if (BoundFeedWindow(first, last, kFeedReachSeconds, start, end)) {
      LOG(E) << "feed range " << askedStart << " to " << askedEnd
             << " s reaches far past the gyro track, which runs from " << first << " to " << last
             << " s; fed from " << start << " to " << end << " s only";
    }
  }
  // Counted, not summed: a sum of steps drifts past an end that a whole number of steps reaches.
  double steps = std::floor((end - start) / feedStep_ + kStepTolerance);
  if (steps > kMostSteps) {
    LOG(E) << "feed range " << start << " to " << end << " s has more steps than can be counted";
    steps = kMostSteps;
    end = start + kMostSteps * feedStep_;
  }
  const auto stepAt = [&](int64_t i) {
    return std::min(start + static_cast<double>(i) * feedStep_, end);
  };
  const tvq::Deque<double>* track =
      gyroStabilizer_ ? &gyroStabilizer_->GetTimestampQueue() : nullptr;
  const size_t trackSize = track ? track->size() : 0;
  // Only a finite anchor takes steps, and counts, and the plan reads the anchors in order: as the
  // frames come, or else sorted.
  const tvq::Deque<double> none;
  tvq::Deque<double> sorted;
  const tvq::Deque<double>* anchors = feedAnchorsMs_ ? feedAnchorsMs_.get() : &none;
  const auto inOrder = [](double before, double ms) { return before <= ms && std::isfinite(ms); };
  if (!anchors->empty() &&
      (!std::isfinite(anchors->front()) ||
       std::adjacent_find(anchors->begin(), anchors->end(),
                          [&](double a, double b) { return !inOrder(a, b); }) != anchors->end())) {
    for (const double ms : *anchors) {
      if (std::isfinite(ms)) sorted.push_back(ms);
    }
    std::sort(sorted.begin(), sorted.end());
    anchors = &sorted;
  }
  const size_t anchorCount = anchors->size();
  const auto last = static_cast<int64_t>(steps);
  const int64_t reach = DenseReachSteps();
  const auto perDatum = static_cast<size_t>(kFeedStepsPerDatum);
  // The frames of an ordinary clip, closer than twice the reach, take every step of its window by
  // themselves, and the bound, which counts a step at least for each sample of the track and five
  // for each frame, allows them all: the plan is every step, fed as it is counted, without a read
  // of the millions of samples of its track or a list of its steps (`alone` and `edges` then
  // count none, and `runs` and `planned` hold nothing).
  const bool everyStep = static_cast<size_t>(last) < static_cast<size_t>(kFeedFloorSamples) +
                                                         trackSize + perDatum * anchorCount &&
                         AnchorsTakeEveryStep(start, feedStep_, last, *anchors, reach);
  // Anchors far from the track take only the steps beside them.
  const int64_t farReach = reach;
  size_t alone = 0, edges = 0;
  const std::vector<StepRun> runs =
      everyStep ? std::vector<StepRun>{}
                : PlanRangeRuns(start, feedStep_, last, *anchors, track, reach, farReach,
                                kStretchSamples, alone, edges);
  // What the cache holds: a sample among others and an anchor stand for kFeedStepsPerDatum
  // steps, a sample far from any other for one, as the stretch beside it costs no more. The reach
  // of the edges of clusters costs at most as much again as the samples among others.
  const size_t among = trackSize - std::min(alone, trackSize);
  const size_t edgeSteps = std::min(edges * static_cast<size_t>(reach), perDatum * among);
  size_t most =
      static_cast<size_t>(kFeedFloorSamples) + alone + perDatum * (among + anchorCount) + edgeSteps;
  bool bounded = false;
  std::vector<int64_t> planned =
      everyStep ? std::vector<int64_t>{} : TakeRangeSteps(runs, kStretchSamples, most, bounded);
  // A plan beyond the bound, which only a damaged cache makes, counts an anchor with no sample of
  // the track within kStretchSamples steps as one step, as a sample far from others: there the
  // track is one arc between two samples far apart.
  size_t farAnchors = 0;
  if (bounded) {
    farAnchors =
        AnchorsFarFromPoints(*anchors, track, static_cast<double>(kStretchSamples) * feedStep_);
    if (farAnchors > 0) {
      most -= static_cast<size_t>(kFeedStepsPerDatum - 1) * farAnchors;
      planned = TakeRangeSteps(runs, kStretchSamples, most, bounded);
    }
  }
  if (bounded) {
    // Anchors far apart, as the frames of a long time-lapse, each take their whole reach. Rather
    // than leave the frames after the bound without a step, every anchor takes the widest reach
    // that the bound allows; the plan grows with the reach, so the widest is searched for.
    int64_t fits = -1;
    std::vector<int64_t> widest;
    for (int64_t low = 0, high = reach - 1; low <= high;) {
      const int64_t mid = low + (high - low) / 2;
      bool over = false;
      size_t unused = 0, unusedEdges = 0;
      std::vector<int64_t> plan =
          TakeRangeSteps(PlanRangeRuns(start, feedStep_, last, *anchors, track, mid, farReach,
                                       kStretchSamples, unused, unusedEdges),
                         kStretchSamples, most, over);
      if (over) {
        high = mid - 1;
      } else {
        fits = mid;
        widest = std::move(plan);
        low = mid + 1;
      }
    }
    if (fits >= 0) {
      LOG(W) << "feed range " << start << " to " << end << " s takes every step within "
             << static_cast<double>(fits) * feedStep_ << " s of its " << anchorCount
             << " anchors, not " << static_cast<double>(reach) * feedStep_ << " s, to stay within "
             << most << " steps";
      planned = std::move(widest);
      bounded = false;
    }
  }
  if (bounded) {
    LOG(E) << "feed range " << start << " to " << end << " s takes more than " << most
           << " steps, as many as " << kFeedStepsPerDatum << " for each of the "
           << trackSize - std::min(alone, trackSize)
           << " samples among others of the gyro track and its " << anchorCount - farAnchors
           << " anchors near them, one for each of its " << alone << " samples and " << farAnchors
           << " anchors far from others, " << edgeSteps << " for the reach of the " << edges
           << " edges of its clusters and " << kFeedFloorSamples << " more; fed from " << start
           << " to " << stepAt(planned.back()) << " s only";
    end = stepAt(planned.back());
  }
  fed_ = true;
  committed_ = false;
  feedKeptReach_ = everyStep ? std::numeric_limits<int64_t>::max() : reach;
  feedStart_ = start;
  feedEnd_ = end;
  const bool useExposure = UsesExposure();
  const size_t taken = everyStep ? static_cast<size_t>(last) + 1 : planned.size();
  for (size_t k = 0; k < taken; ++k) {
    FeedSample(stepAt(everyStep ? static_cast<int64_t>(k) : planned[k]), useExposure);
  }
  const size_t standsFor = everyStep ? taken : static_cast<size_t>(planned.back() + 1);
  if (taken < standsFor) ToOfflineFilter()->feedCount_ = standsFor;
  LOG(I) << "GyroFilter feed cost: " << ElapsedMs(began) << "ms, "
         << "start: " << start << "end: " << end;
  if (taken < standsFor) {
    LOG(I) << "the feed took " << taken << " of the " << standsFor << " steps it stands for";
  }
}

void GyroFilter::FeedLocked(const std::shared_ptr<std::vector<double>>& times) {
  const auto began = std::chrono::steady_clock::now();
  if (category_ == kNoFilterCategory) return;
  if (!times || times->empty()) {
    LOG(E) << "timelist is empty, feed filter fail";
    return;
  }
  if (fed_ && category_ == kFootageCategory) {
    LOG(E) << "can not feed gyro timelist to FIR filter more than once";
    return;
  }
  fed_ = true;
  committed_ = false;
  feedKeptReach_ = std::numeric_limits<int64_t>::max();
  feedTimes_ = times;
  if (category_ != kFootageCategory) {
    std::vector<GyroQueueEntry> entries;
    entries.reserve(times->size());
    for (double t : *times) {
      const Quaterniond q = RawOrientation(t);
      GyroQueueEntry entry;
      entry.timestampMs = static_cast<int64_t>(t * 1000);
      entry.orientation = glm::quat(static_cast<float>(q.w()), static_cast<float>(q.x()),
                                    static_cast<float>(q.y()), static_cast<float>(q.z()));
      entries.push_back(entry);
    }
    if (gyroQueue_) {
      gyroQueue_->PushBackList(entries);
    } else {
      LOG(E) << "no gyro queue to feed";
    }
  } else {
    const bool useExposure = UsesExposure();
    for (double t : *times) FeedSample(t, useExposure);
  }
  LOG(I) << "GyroFilter feed cost: " << ElapsedMs(began) << "ms, "
         << "start: " << times->front() << "end: " << times->back();
}

int64_t GyroFilter::DenseReachSteps() const {
  const auto least = static_cast<int64_t>(std::ceil(kDenseFeedReachSeconds / feedStep_));
  if (footageFilterType_ != kRotationFootage) return least;
  return std::max(least,
                  tvq::FootageRotation3dFilter_FIR::SmoothingReachSteps(stabType_, feedStep_));
}

void GyroFilter::FeedSample(double t, bool useExposure) {
  tvq::FootageFilterBase_FIR* footage = ToOfflineFilter();
  const Quaterniond q = RawOrientation(t);
  double exposureMs = -1;
  if (useExposure) {
    const int i = tvq::FindFloorIndex(*frameTimestamps_, t);
    if (i >= 0 && static_cast<size_t>(i) < frameExposures_->size()) {
      exposureMs = exposureTimeOffsetMs_ + (*frameExposures_)[i] * 1000;
    }
  }
  footage->Feed(q, t, exposureMs);
}

void GyroFilter::Commit() {
  const auto began = std::chrono::steady_clock::now();
  // A filter that finds no memory to smooth in answers from what it holds, as one that smoothed
  // nothing.
  try {
    if (category_ == kFootageCategory) {
      committed_ = true;
      ToOfflineFilter()->Process();
    }
  } catch (const std::bad_alloc&) {
    LOG(E) << "GyroFilter commit found no memory to smooth the feed in";
  }
  LOG(I) << "GyroFilter commit cost: " << ElapsedMs(began) << "ms";
}

// Queries ----------------------------------------------------------------------------------------

Quaterniond GyroFilter::GetOrient(double timestampInS) {
  Lock lock(mutex_);
  if (category_ == kNoFilterCategory || stabType_ == kStabOff) return lensOrientation_;
  if (stabType_ == kStill) return Quaterniond::Identity();
  if (stabType_ == kBulletTime || stabType_ == kBulletTimeOffline) {
    return BulletRotation(timestampInS);
  }
  if (stabType_ == kStabSwingMotion) return SwingMotionRotation(timestampInS);
  if (category_ == kFootageCategory) {
    Quaterniond q = Quaterniond::Identity();
    if (filter_) {
      if (const int status = filter_->Filter(timestampInS, &q); status != 0) {
        LOG(E) << "getSmoothedFootageOrient error. ErrorStatus:" << status
               << " timestampInS:" << timestampInS;
      }
    }
    return WithZHalfTurn(q);
  }
  if (category_ == kOnlineCategory) return SlidingWindowRotation(timestampInS);
  LOG(E) << "GetOrient fail, return Identity, stab type:" << StabTypeName(stabType_)
         << "category:" << category_;
  return Quaterniond::Identity();
}

Quaterniond GyroFilter::SlidingWindowRotation(double t) {
  double endMs;
  if (feedTimes_ && !feedTimes_->empty()) {
    endMs = feedTimes_->back() * 1000;
  } else {
    endMs = feedEnd_ * 1000;
    if (feedEnd_ < 0) {
      LOG(E) << "MUST feed before get orient";
      return Quaterniond::Identity();
    }
  }
  const double rate = frameRate_.value_or(kDefaultFrameRate);
  const double frameMs = 1000 / rate;
  const double nowMs = t * 1000;
  double next = lastFedTimeMs_ ? *lastFedTimeMs_ + frameMs : nowMs;
  tvq::SlidingWindowFilterBase* online = ToOnlineFilter();
  if (gyroQueue_ && frameMs > 0) {
    for (; next <= endMs; next += frameMs) {
      const GyroQueueEntry entry = gyroQueue_->GetGyroData(next);
      const glm::quat& o = entry.orientation;
      online->Feed(Quaterniond(o.w, o.x, o.y, o.z), next * 0.001, -1);
      lastFedTimeMs_ = next;
    }
  }
  Quaterniond q = Quaterniond::Identity();
  const int status = online->Filter(t, &q);
  const Quaterniond r = WithZHalfTurn(q);
  if (status == 0) {
    lastOrientation_ = r;
    return r;
  }
  const double beginMs =
      feedTimes_ && !feedTimes_->empty() ? feedTimes_->front() * 1000 : feedStart_ * 1000;
  LOG(E) << std::fixed << "getSmoothedFootageOrient error, code:" << status
         << " current frame time:" << nowMs << "ms,"
         << " gyro timestamp begin:" << beginMs << "ms,"
         << " gyro timestamp end:" << endMs << "ms,"
         << " filter feed timestamp begin:" << next << "ms,"
         << " filter feed timestamp end:" << lastFedTimeMs_.value_or(-1) << "ms,"
         << " window size:" << slidingWindowSize_.value_or(kDefaultWindowSize)
         << " frame duration:" << frameMs << "ms,";
  return lastOrientation_;
}

double GyroFilter::GetHorizontalFovRad(double timestampInS) {
  // The footage type and the render can be changed by any caller: without the automatic
  // field-of-view filter or a render there is no field of view to give, and the answer is 0.
  auto* footage = category_ == kFootageCategory
                      ? dynamic_cast<tvq::FootageFilterBase_FIR*>(filter_.get())
                      : nullptr;
  if (footageFilterType_ != tvq::TVQ_AUTO_FOV || !footage) {
    LOG(E) << "no automatic field of view with the footage filter "
           << FootageFilterName(footageFilterType_) << " vs " << FootageFilterName(kAutoFov);
    return 0.0;
  }
  if (!renderParams_) {
    LOG(E) << "no automatic field of view before the render parameters are set";
    return 0.0;
  }
  return footage->GetViewFovAt(timestampInS, renderParams_->distance);
}

bool GyroFilter::CheckIfOutofBoundry(double gyroS, double sweepS, bool vertical, Lock& lock) {
  CheckOwns(lock);
  if (category_ == kNoFilterCategory || stabType_ == kStabOff || stabType_ == kStill ||
      footageFilterType_ == kAutoFov) {
    return false;
  }
  if (!filter_ || !filter_->boundry_) return true;
  tvq::FilterInterf* filter = filter_.get();
  const auto raw = [this](double t) { return RawOrientation(t); };
  const auto smoothed = [filter](double t) {
    Quaterniond s = Quaterniond::Identity();
    filter->Filter(t, &s);
    return Quaterniond(s * filter->outputRotation_.conjugate() *
                       filter->boundry_->faceOrientation.conjugate());
  };
  return filter_->boundry_->CheckIfOutofBoundry(gyroS, sweepS, vertical, raw, smoothed);
}

double GyroFilter::CheckLookUpRate(double angle, const Eigen::Vector3f& direction, Lock& lock) {
  CheckOwns(lock);
  const double d[3] = {direction.x(), direction.y(), direction.z()};
  // Real-time and unfiltered footage keep no smoothed track to count.
  auto* footage = category_ == kFootageCategory
                      ? dynamic_cast<tvq::FootageFilterBase_FIR*>(filter_.get())
                      : nullptr;
  return footage ? footage->GetLookUpRate(angle, d) : 0.0;
}

bool GyroFilter::Is360GravityCalibAvailable() {
  return filter_ && filter_->boundry_ && filter_->boundry_->Is360GravityCalibAvailable();
}

double GyroFilter::GetMaxAvailableFovOf360GravityCalib() {
  return filter_ && filter_->boundry_ ? filter_->boundry_->GetMaxAvailableFovOf360GravityCalib()
                                      : 0;
}

bool GyroFilter::GetFootageFilterData(std::vector<double>& times, std::vector<Quaterniond>& orients,
                                      std::vector<double>& fovs, int* stabType,
                                      RenderParams* params) {
  if (category_ != kFootageCategory) return false;
  if (ToOfflineFilter()->GetFootageFilterData(&times, &orients, &fovs) != 0) {
    LOG(W) << "timestamp data is empty.";
    return false;
  }
  if (!renderParams_) {
    LOG(W) << "renderParam is empty.";
    return false;
  }
  if (stabType) *stabType = stabType_;
  if (params) *params = *renderParams_;
  return true;
}

bool GyroFilter::SetFootageFilterData(const std::vector<double>& times,
                                      const std::vector<Quaterniond>& orients,
                                      const std::vector<double>& fovs, int stabType,
                                      const RenderParams& params) {
  if (category_ != kFootageCategory) return false;
  tvq::FootageFilterBase_FIR* footage = ToOfflineFilter();
  // The filter derives what it answers beside the track under the type that made the track.
  const int kept = footage->stabType_;
  footage->stabType_ = stabType;
  if (!std::all_of(times.begin(), times.end(), IsSampleTime) ||
      footage->SetFootageFilterData(times, orients, fovs) != 0) {
    footage->stabType_ = kept;
    LOG(W) << "timestamp data is empty.";
    return false;
  }
  stabType_ = stabType;
  renderParams_ = params;
  if (fed_ && !committed_ && !footage->KeepsTrack()) Commit();
  return true;
}

double GyroFilter::ToGyroTimestampInS(const tvq::ClipTime& time) {
  tvq::ClipTime copy = time;
  return timeConverter_ ? timeConverter_->ToGyroTimeMs(copy, 0) * 0.001 : 0;
}

// Bullet time, swing motion and the camera track -------------------------------------------------

Quaterniond GyroFilter::TableRotation(const Orientations& table, double t, bool bullet) const {
  const tvq::Deque<double>& times = *frameTimestamps_;
  // Past the repeats of a first time, which would leave the first segment without length.
  const int i = tvq::FindSegmentIndex(times, t);
  if (i < 0 || static_cast<size_t>(i) >= table->size()) return lensOrientation_;
  const Quaterniond& q0 = (*table)[i];
  if (static_cast<size_t>(i) + 1 >= times.size() || static_cast<size_t>(i) + 1 >= table->size()) {
    return q0;
  }
  const Quaterniond& q1 = (*table)[i + 1];
  const double f = (t - times[i]) / (times[i + 1] - times[i]);
  if (bullet && q0.coeffs().dot(q1.coeffs()) < 0) return f < 0.5 ? q0 : q1;
  return SlerpQuaternion(f, q0, q1);
}

Quaterniond GyroFilter::BulletRotation(double t) {
  if (frameTimestamps_ && bulletOrientations_) return TableRotation(bulletOrientations_, t, true);
  LOG(E) << "bulletTime Alys is empty.";
  return lensOrientation_;
}

Quaterniond GyroFilter::SwingMotionRotation(double t) {
  if (frameTimestamps_ && swingOrientations_) return TableRotation(swingOrientations_, t, false);
  if (cameraSwingMotion_) {
    const int code = GetMotionTrail(t);
    if (code == 0) {
      LOG(E) << "timestamp:" << t << "s get invaild motion trail";
      return lensOrientation_;
    }
    return WithZHalfTurn(cameraSwingMotion_->SwingMotionRotation(t, code == 1));
  }
  LOG(E) << "cameraSwingMotion_ is empty";
  return lensOrientation_;
}

int GyroFilter::GetMotionTrail(double t) {
  if (!cameraSwingMotion_) {
    LOG(E) << "cameraSwingMotion_ is empty";
    return 0;
  }
  const int direction = SwingDirectionAt(motionTrail_, t);
  if (direction == 0) LOG(W) << "gyroTimeStamp:" << t << "s, not match any periods";
  return direction;
}

void GyroFilter::SetCameraSwingMotion(std::shared_ptr<tvq::CameraSwingMotion> motion,
                                      int maxPeriods, Lock& lock) {
  CheckOwns(lock);
  cameraSwingMotion_ = std::move(motion);
  if (!cameraSwingMotion_) {
    LOG(E) << "cameraSwingMotion_ is empty";
    return;
  }
  motionTrail_ = LargestSwingPeriods(*cameraSwingMotion_, maxPeriods);
}

std::vector<SwingMotionInfo> GyroFilter::GetSwingMotionInfo(Lock& lock) {
  CheckOwns(lock);
  if (!cameraSwingMotion_) {
    LOG(E) << "cameraSwingMotion_ is empty";
    return {};
  }
  if (motionTrail_.empty()) {
    LOG(W) << "video not have any cycle period";
    return {};
  }
  auto* converter = dynamic_cast<GyroTimeConverter*>(timeConverter_.get());
  if (!converter) return {};
  std::vector<SwingMotionInfo> infos;
  for (const MotionPeriod& period : motionTrail_) {
    infos.push_back({converter->GyroTimeMsToVideoMs(period.start * 1000, 0),
                     converter->GyroTimeMsToVideoMs(period.end * 1000, 0),
                     period.isClockWise ? 1 : 2});
  }
  return infos;
}

bool GyroFilter::SupportTrackCameraOrientation(Lock& lock) {
  CheckOwns(lock);
  return category_ == kFootageCategory && stabType_ == kFullDirectional &&
         footageFilterType_ == kAdaptiveViewport;
}

tvq::AdaptiveViewPortFilter* GyroFilter::GetAdaptiveViewPortFilter(Lock& lock) {
  if (!SupportTrackCameraOrientation(lock)) {
    LOG(W) << "current footage filter type: " << footageFilterType_;
    return nullptr;
  }
  if (!filter_) {
    LOG(W) << "filter not init yet";
    return nullptr;
  }
  auto* adaptive = dynamic_cast<tvq::AdaptiveViewPortFilter*>(filter_.get());
  if (!adaptive) LOG(E) << "bad filter type, filter ptr: " << filter_.get();
  return adaptive;
}

void GyroFilter::UpdateCameraTrackOrientation(double t, double a, double b, Lock& lock) {
  CheckOwns(lock);
  if (auto* adaptive = GetAdaptiveViewPortFilter(lock)) {
    adaptive->UpdateCameraTrackOrientation(t, b, a);
  } else {
    LOG(E) << "failed update camera track orientation";
  }
}

bool GyroFilter::GetCameraTrackOrientation(double t, double* first, double* second, Lock& lock) {
  CheckOwns(lock);
  auto* adaptive = GetAdaptiveViewPortFilter(lock);
  if (!adaptive) {
    LOG(E) << "failed get camera track orientation";
    return false;
  }
  double angles[2] = {0, 0};
  adaptive->GetCameraTrackAngles(t, angles);
  if (first) *first = angles[1];
  if (second) *second = angles[0];
  return true;
}

}  // namespace qelrender
