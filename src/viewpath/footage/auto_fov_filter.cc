#include "viewpath/footage/auto_fov_filter.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "geometry/angles.h"
#include "geometry/deque.h"
#include "geometry/rotation.h"
#include "geometry/view_plane.h"
#include "stabilizer/path/bounded_smoothing.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;

constexpr double kSmallestFov = 1e-6;
constexpr double kDegree = ToRadians(1);
constexpr double kSingleInterval = 0.033;
constexpr double kWindowSeconds = 2;
constexpr int kLeastWindow = 35;

// The ladder of the free-footage type.
constexpr double kLadderTopBelowMaximum = ToRadians(3);
constexpr double kDenseRate = 18;
constexpr int kNeighbourPasses = 10;
constexpr double kGridStep = 0.05;
constexpr int kFlagBlock = 20;
constexpr int kShortestFlaggedTail = 11;
const double kFastTurn = ToRadians(20);
constexpr int kGridReach = 40;
// More grid steps than a feed can count.
constexpr double kMostGridSteps = 1e15;
constexpr double kGridRise = ToRadians(0.15);
constexpr uint8_t kFast = 0xff;
constexpr int kFirstPasses = 30;
constexpr int kSecondPasses = 120;

// The feasibility search.
constexpr double kSearchDepth = ToRadians(5);
constexpr double kFineStep = ToRadians(0.1);
constexpr double kSearchResolution = ToRadians(0.15);
// A thinned levelling gives the views of left-out steps within its bend tolerance of those of a
// feed of every step. A view that near a border between two rungs may fall on either side; moving
// the field of view of each test that chose a rung by four times that tolerance tells whether it
// does.
constexpr double kRungMargin = 4 * FootageRotation3dFilter_FIR::kBendTolerance;

// The planner.
constexpr double kBinWidth = ToRadians(0.2);
constexpr double kRatePerSecond = ToRadians(0.5);
constexpr double kRiseMargin = ToRadians(0.2);
constexpr double kFullRise = ToRadians(0.5);
constexpr double kAtMaximum = 1e-4;

// Adaptive smoothing.
constexpr int kWidestKernel = 77;

// The grid of a feed that left steps out is planned up to as many kept or searched steps as the
// floor, or this many for each fed sample, and never more than the most, some 80 bytes each:
// beyond, as for 20,000 frames 20 s apart, the fed samples are planned as they stand.
constexpr size_t kSpacedFloorSteps = 200000;
constexpr size_t kSpacedStepsPerSample = 16;
constexpr size_t kMostSpacedSteps = size_t{1} << 21;
// Views this close, in quaternion coefficients, meet every boundary alike.
constexpr double kSameView = 1e-12;
// The left-out steps whose views are searched side by side at once.
constexpr size_t kSearchBlock = size_t{1} << 14;
// The grid's feasible values, 8 bytes a step, are found up to this many steps; its plan is kept
// where the feasible values change and round long stretches of one, whose insides it leaves out.
constexpr size_t kMostFeasibleSteps = size_t{1} << 23;
// How far the two passes of the adaptive smoothing reach, with room: each averages over up to 38
// steps either side, and a narrowed step narrows its neighbours up to 114 steps away.
constexpr int64_t kSmoothingReach = 512;

// Twice the deviation of `smoothed` from `raw`, the test of how far a view may swing.
Quaterniond DoubledDeviation(const Quaterniond& raw, const Quaterniond& smoothed) {
  const Quaterniond deviation = raw.conjugate() * smoothed;
  return deviation * deviation;
}

// Normalised Gaussian weights of every odd width up to the widest.
class Kernels {
 public:
  Kernels() {
    for (int w = 1; w <= kWidestKernel; w += 2) {
      std::vector<double> g(w);
      const double sigma = w / 6.0;
      double sum = 0;
      for (int k = 0; k < w; ++k) {
        const double x = k - w / 2;
        g[k] = std::exp(-(x * x) / (sigma * sigma));
        sum += g[k];
      }
      for (double& v : g) v /= sum;
      weights_.push_back(std::move(g));
    }
  }
  const std::vector<double>& operator()(int width) const { return weights_[width / 2]; }

 private:
  std::vector<std::vector<double>> weights_;
};

const Kernels& GaussianKernels() {
  static const Kernels kernels;
  return kernels;
}

// An odd width from a real one.
int OddWidth(double width) {
  int w = static_cast<int>(width + 0.5);
  return w % 2 == 0 ? w + 1 : w;
}

}  // namespace

bool FootageFilterAutoFov::SetFovRange(double maximum, double range_degrees) {
  // The ladders and the planner count their steps down from the maximum, and never up from it; a
  // view of the sphere sees less than a whole turn, as the boundary holds, and a ladder from a
  // maximum far beyond one would not fit in memory.
  if (!std::isfinite(maximum) || maximum >= 2 * kPi || range_degrees < 0) return false;
  rangeSet_ = true;
  maximum_ = maximum;
  const double minimum = maximum - ToRadians(range_degrees);
  if (!(minimum >= kSmallestFov)) {
    minimum_ = kSmallestFov;
    return false;
  }
  minimum_ = minimum;
  aspectAdjusted_ = false;
  return true;
}

bool FootageFilterAutoFov::SetAutoFovRange(double view_angle, double distance,
                                           double range_degrees) {
  return SetFovRange(ViewAngleToSphereAngle(distance, view_angle, 1), range_degrees);
}

bool FootageFilterAutoFov::SetFov(double fov, double aspect) {
  // No number clamps to itself, and its range to the bounds.
  if (std::isnan(fov)) return false;
  current_ = std::clamp(fov, lowerBound_, upperBound_);
  if (!(aspect > 0)) return false;
  double high = current_ * aspect, low = current_ / aspect;
  if (aspect <= 1) std::swap(high, low);
  maximum_ = std::min(upperBound_, high);
  minimum_ = std::max(lowerBound_, low);
  rangeSet_ = true;
  return maximum_ - minimum_ <= planWindow_ * planRate_;
}

bool FootageFilterAutoFov::SetViewFov(double view_angle, double distance, double aspect) {
  if (aspect < 0) return false;
  const double wide = aspect > 1 ? view_angle * aspect : view_angle / aspect;
  const double narrow = aspect > 1 ? view_angle / aspect : view_angle * aspect;
  const double a = ViewAngleToSphereAngle(distance, wide, 1);
  const double b = ViewAngleToSphereAngle(distance, narrow, 1);
  const double e = std::sqrt(a / b);
  return SetFov(e * b, e);
}

double FootageFilterAutoFov::GetFovAt(double t) {
  if (!spacedSteps_.empty() && spacedSteps_.size() == times_.size() &&
      spacedPlan_.size() == (spacedKept_.empty() ? static_cast<size_t>(spacedSteps_.back() + 1)
                                                 : spacedKept_.size())) {
    if (!(t > times_.front())) return spacedPlan_.front();
    if (!(t < times_.back())) return spacedPlan_.back();
    const auto i =
        static_cast<size_t>(FindInterval(times_, t, 0, static_cast<int>(times_.size()) - 1));
    const int64_t from = spacedSteps_[i], to = spacedSteps_[i + 1];
    const double share = (t - times_[i]) / (times_[i + 1] - times_[i]);
    int64_t step = std::clamp(from + static_cast<int64_t>(share * static_cast<double>(to - from)),
                              from, to - 1);
    // The nearer of the two steps either side, the later on a tie, as among fed times.
    if (!(t - SpacedTime(i, step) < SpacedTime(i, step + 1) - t)) ++step;
    return SpacedPlanAt(step);
  }
  size_t index = 0;
  if (!times_.empty()) {
    const auto after = std::lower_bound(times_.begin(), times_.end(), t);
    index = std::min<size_t>(after - times_.begin(), times_.size() - 1);
    if (index > 0 && t - times_[index - 1] < times_[index] - t) --index;
  }
  return index < plannedFovs_.size() ? plannedFovs_[index] : maximum_;
}

double FootageFilterAutoFov::GetViewFovAt(double t, double distance) {
  const double fov = GetFovAt(t);
  return fov < 0 ? fov : SphereAngleToViewAngle(distance, fov, 1);
}

double FootageFilterAutoFov::GetMaxViewFov(double distance) {
  return SphereAngleToViewAngle(distance, maximum_, 1);
}

double FootageFilterAutoFov::GetMinViewFov(double distance) {
  return SphereAngleToViewAngle(distance, minimum_, 1);
}

int32_t FootageFilterAutoFov::GetFootageFilterData(std::vector<double>* times, Quaternions* orients,
                                                   std::vector<double>* fovs) {
  fovs->clear();
  const int32_t status = GetFootageFilterData(times, orients);
  if (status == 0) *fovs = plannedFovs_;
  return status;
}

int32_t FootageFilterAutoFov::SetFootageFilterData(const std::vector<double>& times,
                                                   const Quaternions& orients,
                                                   const std::vector<double>& fovs) {
  if (!IsTrack(times, orients) || fovs.size() != times.size() ||
      !std::all_of(fovs.begin(), fovs.end(), [](double fov) { return std::isfinite(fov); })) {
    return kNoFootageData;
  }
  // The plan of the grid between the samples is that of the path and plan the filter holds.
  const auto take = [this](const std::vector<double>& t, const Quaternions& q,
                           const std::vector<double>& f) {
    const bool held = TakeTrack(t, q) && SameBits(f, plannedFovs_);
    if (!held) {
      spacedSteps_.clear();
      spacedPlan_.clear();
      spacedKept_.clear();
    }
    plannedFovs_ = f;
    return held;
  };
  if (take(times, orients, fovs) || !KeepsLeftOutSteps()) return 0;
  // The lists handed in may be the filter's own, which Process replaces.
  const std::vector<double> handedTimes = times, handedFovs = fovs;
  const Quaternions handed = orients;
  ProcessForLeftOutSteps(
      [&] { return SameBits(smoothOrients_, handed) && SameBits(plannedFovs_, handedFovs); },
      [&] { take(handedTimes, handed, handedFovs); });
  return 0;
}

void FootageFilterAutoFov::DeriveBesideThePath() {
  if (!rangeSet_ || !dynamic_cast<StereoscopicProjectBoundry*>(boundry_.get()) || times_.empty() ||
      times_.size() != rawOrients_.size() || !(boundry_->GetMinimalRotateThreshold() > 0) ||
      !orientationSource_) {
    return;
  }
  if (openGLMode_) boundry_->snappedLensOrientation = OpenGLViewOrientation();
  SetProjectBoundryRoll(*boundry_, 0);
  if (stabType_ == kFreeFootage || stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE) {
    SetProjectBoundryRoll(*boundry_, GetEveryStepGravityRoll());
  }
}

bool FootageFilterAutoFov::KeepsLeftOutSteps() const {
  return rangeSet_ && orientationSource_ && boundry_ && rawOrients_.size() == times_.size() &&
         std::isfinite(LeftOutAfter());
}

void FootageFilterAutoFov::Clear() {
  plannedFovs_.clear();
  feasibleFovs_.clear();
  spacedSteps_.clear();
  spacedPlan_.clear();
  spacedKept_.clear();
  FootageRotation3dFilter_FIR::Clear();
}

std::shared_ptr<ProjectBoundry> FootageFilterAutoFov::CopyAt(double fov) const {
  auto copy = std::make_shared<StereoscopicProjectBoundry>(boundry_);
  copy->ComputeDestinationFocal(fov);
  return copy;
}

bool FootageFilterAutoFov::IsOutAt(const std::shared_ptr<ProjectBoundry>& boundary,
                                   size_t i) const {
  return boundary->CheckIfOutofBoundryDense(rawOrients_[i].conjugate(), smoothOrients_[i],
                                            times_[i], readoutTime_, readoutAlongRows_,
                                            orientationSource_);
}

int32_t FootageFilterAutoFov::Process() {
  smoothOrients_ = rawOrients_;
  ForgetFedSteps();
  if (!boundry_ || !rangeSet_ || !dynamic_cast<StereoscopicProjectBoundry*>(boundry_.get())) {
    return -1;
  }
  // A cache replaces the times and not the samples fed with them; the planning reads a sample for
  // every time, which such a filter does not hold until it is cleared and fed again.
  if (times_.size() != rawOrients_.size()) return -1;
  const ProjectBoundry::Point view = boundry_->GetDestinationResolution();
  if (view.y() > view.x() && !aspectAdjusted_) {
    const double ratio = view.y() / view.x();
    const double distance = boundry_->GetProjectionXi();
    minimum_ = ScaleSphereAngle(ScaleSphereAngle(maximum_, ratio, distance) - (maximum_ - minimum_),
                                1 / ratio, distance);
    aspectAdjusted_ = true;
  }
  boundry_->SetDestinationFov(minimum_);
  if (!(boundry_->GetMinimalRotateThreshold() > 0) || times_.empty()) return 0;
  if (!orientationSource_) return -1;
  if (openGLMode_) boundry_->snappedLensOrientation = OpenGLViewOrientation();
  SetProjectBoundryRoll(*boundry_, 0);
  double dt = kSingleInterval;
  if (times_.size() > 1) dt = (times_.back() - times_.front()) / double(SpacedCount() - 1);
  // Equal first and last times leave no interval; treat the clip as one sample.
  if (!(dt > 0)) dt = kSingleInterval;
  const int window = std::max(kLeastWindow, static_cast<int>(kWindowSeconds / dt + 0.5));

  switch (stabType_) {
    case kFreeFootage: {
      const double top = maximum_ - kLadderTopBelowMaximum;
      Ladder ladder;
      std::vector<int> rungs;
      if (!BuildLadder(ladder, rungs, top)) return -1;
      firstRungs_ = rungs;
      const double roll = GetEveryStepGravityRoll();
      SetProjectBoundryRoll(*boundry_, roll);
      for (const auto& rung : ladder) SetProjectBoundryRoll(*rung, roll);
      SmoothAlongLadder(ladder, rungs, window, kFirstPasses);
      if (ladder.size() >= 2) {
        PlanFov();
        const int top_rung = static_cast<int>(ladder.size()) - 1;
        for (size_t i = 0; i < rungs.size(); ++i) {
          rungs[i] = std::clamp(static_cast<int>(std::round((top - plannedFovs_[i]) / kDegree)), 0,
                                top_rung);
        }
        SmoothAlongLadder(ladder, rungs, window, kSecondPasses);
      }
      break;
    }
    case TVQ_RELATIVE_HORIZON_LINE_REFINE:
      SmoothFreeFootage(window, true);
      break;
    case TVQ_ABSOLUTE_HORIZON_LINE_REFINE:
      SmoothAbsoluteHorizon(window);
      break;
    default:
      break;
  }
  // Only a levelling with room in its budget to feed more asks which steps the search is unsure of.
  if (MayLevelAgain()) {
    PlanFov([this, window](const std::vector<int64_t>& unsure) {
      return LevelAgainFeeding(window, LeftOutStepsRound(unsure, LevelledReachSteps(window)));
    });
  } else {
    PlanFov();
  }
  return 0;
}

void FootageFilterAutoFov::SmoothAlongLadder(const Ladder& ladder, const std::vector<int>& rungs,
                                             int window, int passes) {
  const std::vector<double> none;
  const std::vector<double>& limits = nightMode_ ? exposureLimits_ : none;
  // Beside the steps that a feed left out the camera turns along one arc, which is its own mean and
  // its own smoothing and stays inside the view as fed: those samples keep the camera's path, and
  // no mean or pass of the samples that move reaches past them to the stretch they stand for.
  const std::vector<bool> pinned = BesideLeftOut(static_cast<size_t>(window / 2 + 1));
  LimitQuaternionPathPerSampleBoundry(smoothOrients_, rawOrients_, limits, ladder, rungs, window,
                                      pinned);
  SmoothQuaternionPathPerSampleBoundry(smoothOrients_, rawOrients_, limits, ladder, rungs, passes,
                                       speedUp_ != 0, pinned);
}

bool FootageFilterAutoFov::BuildLadder(Ladder& ladder, std::vector<int>& rungs, double top) {
  const size_t n = times_.size();
  const double bottom = std::max(minimum_, kSmallestFov);
  rungs.assign(n, 0);
  ladder.clear();
  if (top - bottom < kDegree || n < 3) {
    ladder.push_back(CopyAt(bottom));
    return true;
  }
  const int steps = static_cast<int>(std::round((top - bottom) / kDegree));
  for (int i = 0; i <= steps; ++i) ladder.push_back(CopyAt(top - i * kDegree));
  const double span = times_.back() - times_.front();
  const double rate = span > 0 ? static_cast<double>(SpacedCount() - 1) / span
                               : std::numeric_limits<double>::infinity();
  if (rate < kDenseRate) {
    RungsFromSamples(ladder, rungs, rate);
    return true;
  }
  return RungsFromGrid(ladder, rungs, top);
}

void FootageFilterAutoFov::RungsFromSamples(const Ladder& ladder, std::vector<int>& rungs,
                                            double rate) {
  const int n = static_cast<int>(times_.size());
  const int top_rung = static_cast<int>(ladder.size()) - 1;
  QuaternionPath copy;
  SmoothQuaternionPathUnlimited(rawOrients_, copy, kNeighbourPasses);
  std::vector<int> levels(n, top_rung);
  for (int i = 0; i < n; ++i) {
    const Quaterniond deviation = DoubledDeviation(rawOrients_[i], copy[i]);
    for (int rung = 0; rung <= top_rung; ++rung) {
      if (!ladder[rung]->IsOutOfBoundry(deviation)) {
        levels[i] = rung;
        break;
      }
    }
  }
  const int reach = std::max(2, 2 * static_cast<int>(std::round(rate)));
  for (int k = 0; k < n; ++k) {
    const int from = std::max(k - reach, 0), to = std::min(k + reach, n - 1);
    rungs[k] = *std::max_element(levels.begin() + from, levels.begin() + to + 1);
  }
}

bool FootageFilterAutoFov::RungsFromGrid(Ladder& ladder, std::vector<int>& rungs, double top) {
  const int n = static_cast<int>(times_.size());
  const double first = times_.front();
  const double span_steps = (times_.back() - first) / kGridStep;
  // Fed times are finite and a feed counts its steps, so only a damaged list gets here.
  if (!(span_steps < kMostGridSteps)) return false;
  const int64_t count = 1 + static_cast<int64_t>(span_steps);
  if (count <= 1) {
    ladder = {CopyAt(maximum_)};
    rungs.assign(n, 0);
    return true;
  }
  if (!stabilizer_) return false;
  const int top_rung = static_cast<int>(ladder.size()) - 1;
  const auto grid_time = [&](int64_t k) { return first + static_cast<double>(k) * kGridStep; };
  const auto level_of = [&](const Quaterniond& at_point, const Quaterniond* at_middle) {
    for (int rung = 0; rung <= top_rung; ++rung) {
      if (!ladder[rung]->IsOutOfBoundry(at_point) &&
          (at_middle == nullptr || !ladder[rung]->IsOutOfBoundry(*at_middle))) {
        return rung;
      }
    }
    return top_rung;
  };

  // Between two samples of the track far apart the camera turns along one arc, which is its own
  // smoothing, so each grid point there that no sample comes near is seen at the camera's own
  // orientation. Only the points near samples are worked out: runs of them, each within a stretch
  // of the grid wide enough for its flags and passes to be those of the whole grid.
  const Deque<double>& track = stabilizer_->GetTimestampQueue();
  std::vector<std::pair<int64_t, int64_t>> near;  // First and last point of each run.
  {
    const double reach = gridSampleReach_ * kGridStep;
    auto it = std::lower_bound(track.begin(), track.end(), first - reach);
    for (; it != track.end() && *it <= grid_time(count - 1) + reach; ++it) {
      const double at = (*it - first) / kGridStep;
      const double lowest = std::max(0.0, std::ceil(at - gridSampleReach_));
      const double highest =
          std::min(static_cast<double>(count - 1), std::floor(at + gridSampleReach_));
      if (!(lowest <= highest)) continue;
      const auto from = static_cast<int64_t>(lowest), to = static_cast<int64_t>(highest);
      if (!near.empty() && from <= near.back().second + 1) {
        near.back().second = std::max(near.back().second, to);
      } else {
        near.emplace_back(from, to);
      }
    }
  }
  const Quaterniond identity = Quaterniond::Identity();
  const int arc_level = level_of(identity, &identity);
  size_t near_count = 0;
  for (const auto& [a, b] : near) near_count += static_cast<size_t>(b - a + 1);
  std::vector<int> near_levels(near_count);  // The levels of the points of every run, in order.
  std::vector<GridView> views(keepGridViews_ ? near_count : 0);
  const int64_t blocks = count / kFlagBlock;

  // A stretch of the grid round one or more runs: the points whose smoothing reaches the runs, and
  // the whole blocks round them whose mean turns flag them.
  struct Stretch {
    int64_t from, to;            // The points smoothed.
    int64_t flag_from, flag_to;  // The points looked up.
    size_t first_run, last_run;
    size_t offset;  // Of its first run's levels in `near_levels`.
  };
  const auto levels_of = [&](const Stretch& stretch) {
    const int64_t from = stretch.flag_from, to = stretch.flag_to;
    const auto size = static_cast<size_t>(to - from);
    std::vector<double> grid_times(size), middle_times;
    for (size_t k = 0; k < size; ++k) grid_times[k] = grid_time(from + static_cast<int64_t>(k));
    for (size_t r = stretch.first_run; r <= stretch.last_run; ++r) {
      for (int64_t k = near[r].first; k <= near[r].second && k + 1 < count; ++k) {
        middle_times.push_back(grid_time(k) + kGridStep / 2);
      }
    }
    QuaternionPath grid, middles;
    stabilizer_->GetQuaternions(grid_times, grid);
    stabilizer_->GetQuaternions(middle_times, middles);
    for (Quaterniond& q : grid) q = q.conjugate();
    for (Quaterniond& q : middles) q = q.conjugate();
    std::vector<uint8_t> flags(size, 0);
    if (count > 30) {
      const auto mean_of = [&](int64_t at, int64_t length) {
        const auto begin = grid.begin() + (at - from);
        return AverageQuaternions(QuaternionPath(begin, begin + length));
      };
      const auto fill = [&](int64_t at, int64_t end, uint8_t value) {
        for (int64_t k = std::max(at, from); k < std::min(end, to); ++k) flags[k - from] = value;
      };
      for (int64_t b = (from + kFlagBlock - 1) / kFlagBlock;
           b + 1 < blocks && (b + 2) * kFlagBlock <= to; ++b) {
        if (mean_of(b * kFlagBlock, kFlagBlock)
                .angularDistance(mean_of((b + 1) * kFlagBlock, kFlagBlock)) > kFastTurn) {
          fill(b * kFlagBlock, (b + 2) * kFlagBlock, kFast);
        }
      }
      const int64_t tail = count - blocks * kFlagBlock;
      if (to == count && tail > 0 && blocks > 0) {
        const int64_t last_block = (blocks - 1) * kFlagBlock;
        if (tail < kShortestFlaggedTail) {
          fill(blocks * kFlagBlock, count, flags[last_block + kFlagBlock - 1 - from]);
        } else if (mean_of(last_block, kFlagBlock)
                       .angularDistance(mean_of(blocks * kFlagBlock, tail)) > kFastTurn) {
          fill(last_block, count, kFast);
        }
      }
    }
    const auto skip = static_cast<std::ptrdiff_t>(stretch.from - from);
    const auto length = static_cast<std::ptrdiff_t>(stretch.to - stretch.from);
    QuaternionPath smoothed;
    SmoothQuaternionPathMasked(
        kNeighbourPasses, std::vector<uint8_t>(flags.begin() + skip, flags.begin() + skip + length),
        QuaternionPath(grid.begin() + skip, grid.begin() + skip + length), smoothed);
    size_t at = stretch.offset, middle = 0;
    for (size_t r = stretch.first_run; r <= stretch.last_run; ++r) {
      for (int64_t k = near[r].first; k <= near[r].second; ++k) {
        const size_t i = static_cast<size_t>(k - stretch.from);
        const Quaterniond at_point =
            DoubledDeviation(grid[static_cast<size_t>(k - from)], smoothed[i]);
        Quaterniond at_middle = Quaterniond::Identity();
        if (k + 1 < count) {
          at_middle = DoubledDeviation(middles[middle++], smoothed[i].slerp(0.5, smoothed[i + 1]));
          near_levels[at] = level_of(at_point, &at_middle);
        } else {
          near_levels[at] = level_of(at_point, nullptr);
        }
        if (keepGridViews_) views[at] = {k, at_point, at_middle};
        ++at;
      }
    }
  };
  // A pass moves a change by one point, so the points the passes smooth reach that many beyond the
  // run, and one more past its end for the view between its last point and the next; the ends of
  // the points smoothed, which no pass moves, then reach none of these. A point's flag comes from
  // the blocks of the two pairs it lies in, and the tail's from the last two blocks. Runs whose
  // points smoothed meet share a stretch.
  std::vector<Stretch> stretches;
  for (size_t r = 0, offset = 0; r < near.size();) {
    const auto smoothed_from = [&](size_t run) {
      return std::max<int64_t>(0, near[run].first - kNeighbourPasses);
    };
    const auto smoothed_to = [&](size_t run) {
      return std::min(count, near[run].second + 2 + kNeighbourPasses);
    };
    const int64_t from = smoothed_from(r);
    int64_t to = smoothed_to(r);
    size_t last = r;
    while (last + 1 < near.size() && smoothed_from(last + 1) <= to) to = smoothed_to(++last);
    int64_t first_block = from / kFlagBlock - 1;
    if (to > blocks * kFlagBlock) first_block = std::min(first_block, blocks - 2);
    const int64_t flag_from = kFlagBlock * std::max<int64_t>(0, first_block);
    const int64_t flag_to = std::min(count, kFlagBlock * ((to - 1) / kFlagBlock + 2));
    stretches.push_back({from, to, flag_from, flag_to, r, last, offset});
    for (; r <= last; ++r) offset += static_cast<size_t>(near[r].second - near[r].first + 1);
  }
  // Each stretch's orientations, flags, passes and levels are its own (the stabiliser's look-ups
  // take its lock), so the stretches are worked out in parallel.
  tbb::parallel_for(size_t{0}, stretches.size(), [&](size_t k) { levels_of(stretches[k]); });
  gridViews_ = std::move(views);

  // The points whose fields of view can differ from the arc's: those within the rise of the whole
  // ladder and the reach of a run, and the two points either side of each fed time and the ends.
  // Beyond them the arc's field of view holds on both sides of any points left out, and no rise
  // crosses them, so the points kept are limited as the whole grid would be.
  const int64_t rise_steps =
      static_cast<int64_t>(std::ceil(top_rung * kDegree / kGridRise)) + 2 + kGridReach;
  std::vector<int64_t> kept;
  {
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const auto& [a, b] : near) spans.emplace_back(a - rise_steps, b + rise_steps);
    spans.emplace_back(0, 0);
    spans.emplace_back(count - 1, count - 1);
    for (const double t : times_) {
      const auto k = static_cast<int64_t>((t - first) / kGridStep);
      spans.emplace_back(k, k + 1);
    }
    std::sort(spans.begin(), spans.end());
    int64_t next = 0;
    for (auto [a, b] : spans) {
      a = std::max(a, next);
      b = std::min(b, count - 1);
      for (int64_t k = a; k <= b; ++k) kept.push_back(k);
      next = std::max(next, b + 1);
    }
  }
  const size_t m = kept.size();
  gridPointsKept_ = m;
  std::vector<int> levels(m, arc_level);
  {
    size_t run = 0, offset = 0;
    for (size_t j = 0; j < m; ++j) {
      while (run < near.size() && near[run].second < kept[j]) {
        offset += static_cast<size_t>(near[run].second - near[run].first + 1);
        ++run;
      }
      if (run < near.size() && near[run].first <= kept[j]) {
        levels[j] = near_levels[offset + static_cast<size_t>(kept[j] - near[run].first)];
      }
    }
  }
  std::vector<double> fovs(m);
  for (size_t j = 0, lo = 0, hi = 0; j < m; ++j) {
    while (kept[j] - kept[lo] > kGridReach) ++lo;
    while (hi + 1 < m && kept[hi + 1] - kept[j] <= kGridReach) ++hi;
    fovs[j] = top - *std::max_element(levels.begin() + static_cast<std::ptrdiff_t>(lo),
                                      levels.begin() + static_cast<std::ptrdiff_t>(hi) + 1) *
                        kDegree;
  }
  for (size_t j = 1; j < m; ++j) {
    if (fovs[j] > fovs[j - 1] + kGridRise) {
      fovs[j] = fovs[j - 1] + kGridRise;
    } else if (fovs[j] < fovs[j - 1] - kGridRise) {
      for (size_t i = j; i-- > 0 && fovs[i] > fovs[i + 1] + kGridRise;) {
        fovs[i] = fovs[i + 1] + kGridRise;
      }
    }
  }
  std::vector<int> grid_rungs(m);
  for (size_t j = 0; j < m; ++j) {
    const double steps = (top - fovs[j]) / kDegree;
    int rung = static_cast<int>(std::floor(steps));
    if (steps - rung > 1e-4) ++rung;
    grid_rungs[j] = std::clamp(rung, 0, top_rung);
  }
  const auto rung_at = [&](int64_t k) {
    return grid_rungs[static_cast<size_t>(std::lower_bound(kept.begin(), kept.end(), k) -
                                          kept.begin())];
  };
  rungs.assign(n, grid_rungs.back());
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<int64_t>((times_[i] - first) / kGridStep);
    if (k >= 0 && k + 1 < count) rungs[i] = std::max(rung_at(k), rung_at(k + 1));
  }
  return true;
}

void FootageFilterAutoFov::PlanFov(
    const std::function<bool(const std::vector<int64_t>&)>& level_again) {
  spacedSteps_ = SpacedSteps();
  spacedPlan_.clear();
  spacedKept_.clear();
  const double span = times_.empty() ? 0 : times_.back() - times_.front();
  const double least_before = minimum_;
  if (!spacedSteps_.empty() && !LeftOutViewsMayFit()) spacedSteps_.clear();
  if (!spacedSteps_.empty()) {
    std::vector<int64_t> unsure;
    std::vector<double> grid = FindFeasibleFovs(level_again ? &unsure : nullptr);
    // Fed every step round a step whose answer is unsure, the levelling gives its view, and those
    // of the steps whose smoothing reaches it, as a feed of every step does.
    if (!grid.empty() && !unsure.empty() && level_again(unsure)) grid = FindFeasibleFovs();
    if (!grid.empty()) {
      std::vector<double> feasible;
      std::vector<int64_t> kept = KeptSteps(grid, span, feasible);
      grid = {};
      if (kept.size() <= SpacedLimit()) {
        std::optional<std::vector<double>> plan = RunPlanner(feasible, span, kept);
        if (plan) {
          SmoothPlanAdaptively(feasible, *plan, kept);
          spacedPlan_ = std::move(*plan);
          if (kept.size() < static_cast<size_t>(spacedSteps_.back() + 1)) {
            spacedKept_ = std::move(kept);
          }
          plannedFovs_.resize(times_.size());
          for (size_t i = 0; i < times_.size(); ++i) {
            plannedFovs_[i] = SpacedPlanAt(spacedSteps_[i]);
          }
          return;
        }
      }
    }
    // Past what the grid takes, the fed samples are planned as they stand.
    spacedSteps_.clear();
    minimum_ = least_before;
  }
  const std::vector<double> feasible = FindFeasibleFovs();
  std::vector<double> plan = *RunPlanner(feasible, span, {});
  SmoothPlanAdaptively(feasible, plan, {});
  plannedFovs_ = std::move(plan);
}

FootageFilterAutoFov::StepRuns FootageFilterAutoFov::LeftOutStepsRound(
    const std::vector<int64_t>& steps, int64_t reach) const {
  const size_t n = spacedSteps_.size();
  StepRuns runs(n > 0 ? n - 1 : 0);
  // The reaches of the steps, in order, merged where they meet, and laid over the stretches.
  size_t g = 0;
  for (size_t k = 0; k < steps.size() && n >= 2;) {
    const int64_t first = steps[k] - reach;
    int64_t last = steps[k] + reach;
    for (++k; k < steps.size() && steps[k] - reach <= last + 1; ++k) last = steps[k] + reach;
    while (g + 2 < n && spacedSteps_[g + 1] <= first) ++g;
    for (size_t h = g; h + 1 < n && spacedSteps_[h] < last; ++h) {
      const int64_t from = std::max<int64_t>(first - spacedSteps_[h], 1);
      const int64_t to =
          std::min(last - spacedSteps_[h], spacedSteps_[h + 1] - spacedSteps_[h] - 1);
      if (from <= to) runs[h].emplace_back(from, to);
    }
  }
  return runs;
}

bool FootageFilterAutoFov::LeftOutViewsMayFit() const {
  const size_t limit = SpacedLimit();
  if (SpacedCount() <= limit) return true;
  // With a readout time every view is searched. A feed so dense that the most steps bind, as a
  // damaged cache's, costs more to look at step by step than the plan saves.
  if (readoutTime_ != 0 || kSpacedStepsPerSample * times_.size() > kMostSpacedSteps) return false;
  const auto view = [&](size_t i, int64_t step) {
    const double t = SpacedTime(i, step);
    return Quaternion(orientationSource_(t) * SmoothedAt(t));
  };
  // The stretches too short to tell are counted first, then those whose views differ.
  size_t searched = times_.size();
  for (size_t i = 0; i + 1 < times_.size(); ++i) {
    const int64_t left_out = spacedSteps_[i + 1] - spacedSteps_[i] - 1;
    if (left_out <= 2) searched += static_cast<size_t>(left_out);
  }
  for (size_t i = 0; i + 1 < times_.size() && searched <= limit; ++i) {
    const int64_t from = spacedSteps_[i], to = spacedSteps_[i + 1];
    if (to - from > 3 &&
        (view(i, from + 1).coeffs() - view(i, from + 2).coeffs()).cwiseAbs().maxCoeff() >
            kSameView) {
      searched += static_cast<size_t>(to - from - 1);
    }
  }
  return searched <= limit;
}

size_t FootageFilterAutoFov::SpacedLimit() const {
  return std::min({kMostSpacedSteps,
                   std::max(kSpacedFloorSteps, kSpacedStepsPerSample * times_.size()),
                   spacedStepLimit_});
}

double FootageFilterAutoFov::SpacedPlanAt(int64_t step) const {
  if (spacedKept_.empty()) return spacedPlan_[static_cast<size_t>(step)];
  const auto after = std::upper_bound(spacedKept_.begin(), spacedKept_.end(), step);
  return spacedPlan_[static_cast<size_t>(
      std::max<std::ptrdiff_t>(after - spacedKept_.begin() - 1, 0))];
}

void FootageFilterAutoFov::SetPlannerSteps(double span) {
  // A plan over the grid holds one value a step; one over the fed samples of a thinned feed, which
  // the grid could not hold, still counts the steps they stand for.
  const double rate = static_cast<double>(SpacedCount()) / span;
  planWindow_ = static_cast<int>(3.5 * rate);
  planLead_ = std::min(static_cast<int>(1.5 * rate + 0.5), planWindow_);
  planRate_ = kRatePerSecond / rate;
  holdCount_ = planLead_;
  holdLead_ = static_cast<int>(std::min(1.5 * rate + 0.5, planWindow_ / 2.0));
}

int FootageFilterAutoFov::PlannerHorizon(double range) const {
  return static_cast<int>(std::ceil(range / planRate_)) + 2 * holdLead_;
}

std::vector<int64_t> FootageFilterAutoFov::KeptSteps(const std::vector<double>& grid, double span,
                                                     std::vector<double>& values) {
  const auto count = static_cast<int64_t>(grid.size());
  std::vector<int64_t> kept;
  values.clear();
  const double least = std::min(minimum_, *std::min_element(grid.begin(), grid.end()));
  const double range = maximum_ - least;
  int64_t head = count, tail = count;
  if (span > 0 && range > 0) {
    SetPlannerSteps(span);
    // Inside a stretch of one feasible value the planner sees the same window, look-ahead and
    // hold step after step, from its start to where its look-ahead reaches the next value. There
    // it settles: it falls the whole range by its rate a step, or rises it, after a hold, by no
    // less than 0.4 of its rate while it is more than 0.2 degrees below. Its plan is kept from the
    // stretch's start to past where it settles and the smoothing's reach, and again from the
    // smoothing's reach before its inputs change; the steps between have the plan of the last
    // kept one, and the planner checks that it had settled there.
    const double rises = std::ceil(3.5 * range / planRate_);
    const int horizon = PlannerHorizon(range);
    if (rises < static_cast<double>(count)) {
      head = static_cast<int64_t>(rises) + holdCount_ + planWindow_ + 2 + kSmoothingReach;
      tail = horizon + holdLead_ + planWindow_ + 2 + kSmoothingReach;
    }
  }
  for (int64_t a = 0; a < count;) {
    int64_t b = a + 1;
    while (b < count && grid[b] == grid[a]) ++b;
    const bool cut = leaveOutSettled_ && b - a > head + tail + 1;
    for (int64_t k = a; k < b; ++k) {
      if (cut && k == a + head) k = b - tail;
      kept.push_back(k);
      values.push_back(grid[k]);
    }
    a = b;
  }
  return kept;
}

std::vector<int64_t> FootageFilterAutoFov::SpacedSteps() const {
  const size_t n = times_.size(), spaced = SpacedCount();
  if (spaced <= n || n < 2 || smoothOrients_.size() != n || !orientationSource_ ||
      spaced > kMostFeasibleSteps) {
    return {};
  }
  const double step = (times_.back() - times_.front()) / static_cast<double>(spaced - 1);
  if (!(step > 0)) return {};
  std::vector<int64_t> steps(n);
  for (size_t i = 0; i < n; ++i) {
    steps[i] = std::llround((times_[i] - times_.front()) / step);
    // Fed times that keep to no grid, which a feed of steps does not make, are planned as fed.
    if ((i > 0 && steps[i] <= steps[i - 1])) return {};
  }
  if (steps.back() != static_cast<int64_t>(spaced - 1)) return {};
  return steps;
}

double FootageFilterAutoFov::SpacedTime(size_t i, int64_t step) const {
  const int64_t from = spacedSteps_[i], to = spacedSteps_[i + 1];
  if (step <= from) return times_[i];
  if (step >= to) return times_[i + 1];
  return times_[i] + (times_[i + 1] - times_[i]) * static_cast<double>(step - from) /
                         static_cast<double>(to - from);
}

struct FootageFilterAutoFov::SearchLadders {
  double lower = 0, span = 0;
  int coarse_levels = 0, fine_steps = 0;
  Ladder fine, coarse;
  double fine_base = 0;
  // A copy that the check of a search's certainty sets to each field of view it tries.
  std::shared_ptr<ProjectBoundry> margin;
};

double FootageFilterAutoFov::SearchFeasible(
    SearchLadders& ladders,
    const std::function<bool(const std::shared_ptr<ProjectBoundry>&)>& is_out, bool* sure) const {
  // The widest field of view found inside and the narrowest found out: a view fits less as its
  // field widens, so the answer holds where both hold with their fields moved towards each other's
  // side by the margin.
  double inside = -std::numeric_limits<double>::infinity();
  double out = std::numeric_limits<double>::infinity();
  const auto answer = [&](double value) {
    if (sure) {
      const auto is_out_at = [&](double fov) {
        ladders.margin->ComputeDestinationFocal(fov);
        return is_out(ladders.margin);
      };
      *sure = (!std::isfinite(inside) || !is_out_at(inside + kRungMargin)) &&
              (!std::isfinite(out) || is_out_at(out - kRungMargin));
    }
    return value;
  };
  int level = -1;
  for (int j = 0; j <= ladders.coarse_levels; ++j) {
    const double fov = maximum_ - j * ladders.span;
    if (!is_out(ladders.coarse[j])) {
      level = j;
      inside = fov;
      break;
    }
    out = fov;
  }
  if (level == 0) return answer(maximum_);
  if (level < 0) return answer(maximum_ - 2 * ladders.span);
  const double base = level == 1 ? ladders.lower : ladders.lower - ladders.span;
  if (base != ladders.fine_base) {
    for (int i = 0; i <= ladders.fine_steps; ++i) {
      ladders.fine[i]->ComputeDestinationFocal(base + i * kFineStep);
    }
    ladders.fine_base = base;
  }
  int good = 0, upper = ladders.fine_steps;
  const auto value = [&](int index) { return ladders.fine_base + index * kFineStep; };
  while (value(upper) - value(good) > kSearchResolution) {
    const int probe = static_cast<int>(std::round((good + upper) / 2.0));
    if (probe == good || probe == upper) break;
    if (is_out(ladders.fine[probe])) {
      upper = probe;
      out = std::min(out, value(probe));
    } else {
      good = probe;
      inside = std::max(inside, value(probe));
    }
  }
  return answer(value(good));
}

std::vector<double> FootageFilterAutoFov::FindFeasibleFovs(std::vector<int64_t>* unsure) {
  const size_t n = std::min(times_.size(), smoothOrients_.size());
  feasibleFovs_.assign(n, maximum_);
  const double lower = std::max(std::min(maximum_ - kSearchDepth, minimum_), kSmallestFov);
  const double span = maximum_ - lower;
  const bool spaced = !spacedSteps_.empty();
  std::vector<double> grid;
  if (spaced) grid.assign(static_cast<size_t>(spacedSteps_.back() + 1), maximum_);
  if (unsure) unsure->clear();
  if (!(span > 0)) return spaced ? grid : feasibleFovs_;
  // Only the grid's steps are told unsure.
  if (!spaced) unsure = nullptr;
  // Each search leaves its ladders as it found them but for the fine ladder's base, which the next
  // one sets again where it needs another, so every search gives what it would on ladders of its
  // own; each thread has its own.
  tbb::enumerable_thread_specific<SearchLadders> thread_ladders([&] {
    SearchLadders ladders;
    ladders.lower = lower;
    ladders.span = span;
    ladders.coarse_levels = std::min(2, static_cast<int>(maximum_ / span));
    ladders.fine_steps = static_cast<int>(std::round(span / kFineStep)) + 1;
    for (int i = 0; i <= ladders.fine_steps; ++i) {
      ladders.fine.push_back(CopyAt(lower + i * kFineStep));
    }
    for (int j = 0; j <= ladders.coarse_levels; ++j) {
      ladders.coarse.push_back(CopyAt(maximum_ - j * span));
    }
    ladders.fine_base = lower;
    if (unsure) ladders.margin = CopyAt(maximum_);
    return ladders;
  });
  // Read at once, as without a readout time, the border test asks the camera only at the view's
  // own time: each search is handed the camera there, looked up before it, and the searches run
  // side by side. With a readout the test looks the camera up along the lines, one search after
  // another.
  const bool at_once = readoutTime_ == 0;
  const bool side_by_side = at_once && searchSideBySide_;
  const auto search_each = [&](size_t count, const auto& search) {
    if (side_by_side) {
      tbb::parallel_for(size_t{0}, count, search);
    } else {
      for (size_t k = 0; k < count; ++k) search(k);
    }
  };
  // One view: the camera, the smoothed path and the time.
  struct View {
    Quaternion camera, smoothed;
    double t;
  };
  // Each search says, where asked, whether it is sure of its answer.
  const auto search_view = [&](const View& view, const Quaternion& source_camera, uint8_t* sure) {
    bool certain = true;
    bool* const asked = sure ? &certain : nullptr;
    double value = 0;
    // Read at once under the camera that the source gives at its time, the view is a still one.
    if (side_by_side && view.camera.coeffs() == source_camera.coeffs()) {
      const Quaternion still = view.camera * view.smoothed;
      value = SearchFeasible(
          thread_ladders.local(),
          [&](const auto& boundary) { return boundary->IsOutOfBoundryDense(still); }, asked);
    } else {
      const OrientationFunction at_time = [&source_camera](double) { return source_camera; };
      const OrientationFunction& camera = side_by_side ? at_time : orientationSource_;
      value = SearchFeasible(
          thread_ladders.local(),
          [&](const auto& boundary) {
            return boundary->CheckIfOutofBoundryDense(view.camera, view.smoothed, view.t,
                                                      readoutTime_, readoutAlongRows_, camera);
          },
          asked);
    }
    if (sure) *sure = certain;
    return value;
  };
  {
    std::vector<Quaternion> cameras(side_by_side ? n : 0);
    std::vector<uint8_t> sure(unsure ? n : 0);
    for (size_t i = 0; i < cameras.size(); ++i) cameras[i] = orientationSource_(times_[i]);
    search_each(n, [&](size_t i) {
      feasibleFovs_[i] = search_view({rawOrients_[i].conjugate(), smoothOrients_[i], times_[i]},
                                     side_by_side ? cameras[i] : Quaternion::Identity(),
                                     unsure ? &sure[i] : nullptr);
    });
    for (size_t i = 0; i < sure.size(); ++i) {
      if (!sure[i]) unsure->push_back(spacedSteps_[i]);
    }
  }
  if (!spaced) return feasibleFovs_;
  for (size_t i = 0; i < n; ++i) grid[static_cast<size_t>(spacedSteps_[i])] = feasibleFovs_[i];
  // A left-out step is the camera at its time under the smoothed path there, as a feed of every
  // step would have had it. Read at once, a view meets a boundary as the camera under it does, and
  // along an arc that the path follows that is the same view step after step: it is searched once.
  // Side by side, the steps are gone through in blocks: in order to find which to search, and then
  // searched; one after another, each is searched as it comes.
  const size_t block = side_by_side ? kSearchBlock : 1;
  constexpr size_t kCarried = std::numeric_limits<size_t>::max();
  std::vector<std::pair<int64_t, View>> searched;
  std::vector<std::pair<int64_t, size_t>> repeated;  // A step and the search it repeats.
  std::vector<double> values;
  std::vector<uint8_t> sure;
  double carried = maximum_;
  bool carried_sure = true;
  const auto search_block = [&] {
    values.resize(searched.size());
    sure.assign(unsure ? searched.size() : 0, 1);
    search_each(searched.size(), [&](size_t k) {
      const View& view = searched[k].second;
      values[k] = search_view(view, view.camera, unsure ? &sure[k] : nullptr);
    });
    for (size_t k = 0; k < searched.size(); ++k) {
      grid[static_cast<size_t>(searched[k].first)] = values[k];
    }
    for (const auto& [step, k] : repeated) {
      grid[static_cast<size_t>(step)] = k == kCarried ? carried : values[k];
    }
    if (unsure) {
      // A repeated view is as sure as the search it repeats.
      for (size_t k = 0; k < searched.size(); ++k) {
        if (!sure[k]) unsure->push_back(searched[k].first);
      }
      for (const auto& [step, k] : repeated) {
        if (!(k == kCarried ? carried_sure : sure[k] != 0)) unsure->push_back(step);
      }
      if (!sure.empty()) carried_sure = sure.back() != 0;
    }
    if (!values.empty()) carried = values.back();
    searched.clear();
    repeated.clear();
  };
  // Views that differ from step to step, as a levelled one does, are searched at every step: past
  // as many as the grid's plan takes, the fed samples are planned as they stand.
  const size_t most_searched = SpacedLimit();
  size_t searches = n;
  Quaternion last_view(0, 0, 0, 0);
  for (size_t i = 0; i + 1 < n; ++i) {
    for (int64_t step = spacedSteps_[i] + 1; step < spacedSteps_[i + 1]; ++step) {
      const double t = SpacedTime(i, step);
      const Quaternion camera = orientationSource_(t);
      const Quaternion smoothed = SmoothedAt(t);
      const Quaternion view = camera * smoothed;
      if (at_once && (view.coeffs() - last_view.coeffs()).cwiseAbs().maxCoeff() <= kSameView) {
        repeated.emplace_back(step, searched.empty() ? kCarried : searched.size() - 1);
        if (repeated.size() == kSearchBlock) search_block();
        continue;
      }
      if (++searches > most_searched) return {};
      searched.push_back({step, {camera, smoothed, t}});
      last_view = view;
      if (searched.size() == block) search_block();
    }
  }
  search_block();
  if (unsure) std::sort(unsure->begin(), unsure->end());
  return grid;
}

std::optional<std::vector<double>> FootageFilterAutoFov::RunPlanner(
    const std::vector<double>& feasible, double span, const std::vector<int64_t>& kept) {
  const int n = static_cast<int>(feasible.size());
  std::vector<double> planned(n, maximum_);
  if (n == 0) return planned;
  for (double f : feasible) minimum_ = std::min(minimum_, f);
  const double range = maximum_ - minimum_;
  // Without time between the ends or room between the bounds there is nothing to plan: one field
  // of view serves, the widest that every sample allows.
  if (!(span > 0) || !(range > 0)) {
    const double plan =
        std::clamp(*std::min_element(feasible.begin(), feasible.end()), minimum_, maximum_);
    boundry_->SetDestinationFov(plan);
    std::fill(planned.begin(), planned.end(), plan);
    return planned;
  }
  SetPlannerSteps(span);
  const int bins = static_cast<int>(std::ceil(range / kBinWidth));
  const double bin_width = range / std::max(bins, 1);
  const int horizon = std::min(n, PlannerHorizon(range));

  // The cheapest look-ahead cost seen from each sample, and the feasible value there. Only a
  // sample below the maximum costs; and past the lead a sample costs at least the least feasible
  // value plus its lag, so a look-ahead ends where that passes the cheapest found.
  std::vector<int> next_below(n + 1, n);
  for (int j = n - 1; j >= 0; --j) {
    next_below[j] = std::abs(feasible[j] - maximum_) <= kAtMaximum ? next_below[j + 1] : j;
  }
  const double least = *std::min_element(feasible.begin(), feasible.end());
  std::vector<double> best(n, std::numeric_limits<double>::infinity()), best_value(n, maximum_);
  for (int k = 0; k < n; ++k) {
    const int end = std::min(n, k + horizon);
    for (int j = next_below[k]; j < end; j = next_below[j + 1]) {
      const double lag = std::max(0, j - k - planLead_) * planRate_;
      if (least + lag > best[k]) break;
      const double cost = feasible[j] + lag;
      if (cost < best[k]) {
        best[k] = cost;
        best_value[k] = feasible[j];
      }
    }
  }
  double plan = std::clamp(std::min(best[0], maximum_), minimum_, maximum_);
  if (n < planWindow_) {
    boundry_->SetDestinationFov(plan);
    std::fill(planned.begin(), planned.end(), plan);
    return planned;
  }
  int hold = 0, changed = 0;
  for (int k = 0; k < n; ++k) {
    const double plan_before = plan;
    const int hold_before = hold;
    const int window_end = std::min(n, k + planWindow_);
    double smallest = std::numeric_limits<double>::infinity(), above_sum = 0;
    int above = 0;
    for (int j = k; j < window_end; ++j) {
      smallest = std::min(smallest, feasible[j]);
      if (feasible[j] > plan) {
        above_sum += feasible[j];
        ++above;
      }
    }
    const double mean_above = above > 0 ? above_sum / above : 0;
    if (best[k] < plan + bin_width && plan > best_value[k]) {
      plan -= planRate_;
      hold = 0;
    } else if (smallest - plan > kRiseMargin && mean_above > plan) {
      const int later = std::min(k + holdLead_, n - 1);
      if (best[later] > std::min(plan + holdLead_ * planRate_, maximum_)) {
        if (++hold > holdCount_) plan += planRate_ * std::min(1.0, (mean_above - plan) / kFullRise);
      } else {
        hold = 0;
      }
    }
    plan = std::clamp(plan, minimum_, maximum_);
    planned[k] = plan;
    if (plan != plan_before || hold != hold_before) changed = k;
    // Steps left out after this one keep its plan only if it has settled, as long as the smoothing
    // reaches.
    if (!kept.empty() && k + 1 < n && kept[k + 1] > kept[k] + 1 && k - changed <= kSmoothingReach) {
      return std::nullopt;
    }
  }
  return planned;
}

void FootageFilterAutoFov::SmoothPlanAdaptively(const std::vector<double>& feasible,
                                                std::vector<double>& plan,
                                                const std::vector<int64_t>& kept) const {
  const int n = static_cast<int>(plan.size());
  if (n < 4 || static_cast<int>(feasible.size()) != n) return;
  const Kernels& kernels = GaussianKernels();
  // Steps left out lie inside stretches of one value, beyond the reach of every kernel and walk
  // from where the values change, so only the widths at the ends count the steps themselves.
  const int64_t last = kept.empty() ? n - 1 : kept.back();
  std::vector<int> widest(n);
  for (int i = 0; i < n; ++i) {
    const int64_t step = kept.empty() ? i : kept[i];
    widest[i] =
        static_cast<int>(std::min<int64_t>(kWidestKernel, 2 * std::min(step, last - step) + 1));
  }
  const std::vector<double>& f = feasible;

  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<double> p = plan;
    const auto average = [&](int width, int i) {
      const std::vector<double>& g = kernels(width);
      double sum = 0;
      for (int k = 0; k < width; ++k) sum += g[k] * p[i - width / 2 + k];
      return sum;
    };
    std::vector<double> values(n);
    std::vector<int> chosen(n, 0), limit(n, 0);
    for (int i = 0; i < n; ++i) {
      const double wide = average(widest[i], i);
      if (wide <= f[i]) {
        values[i] = wide;
        continue;
      }
      int width = 1;
      if (!(p[i] > f[i])) {
        int lo = 1, hi = widest[i];
        while (lo + 2 < hi) {
          const int probe = 2 * ((lo + hi) / 4) + 1;
          (average(probe, i) <= f[i] ? lo : hi) = probe;
        }
        width = average(hi, i) <= f[i] ? hi : lo;
      }
      chosen[i] = width;
      values[i] = width == 1 ? p[i] : average(width, i);
    }
    // Each narrowed sample narrows its neighbours less and less with distance.
    for (int i = 0; i < n; ++i) {
      const int k = chosen[i];
      if (k == 0) continue;
      limit[i] = limit[i] == 0 ? k : std::min(limit[i], k);
      const int outer = widest[i], half = outer / 2, spare = outer - k;
      const std::vector<double>& g = kernels(outer);
      const double slope = outer == 1 ? 1 : std::max(1.0, (g[1] - g[0]) * spare / g[half]);
      for (const int direction : {-1, 1}) {
        for (int delta = 0;; ++delta) {
          const int j = i + direction * delta;
          if (j < 0 || j >= n) break;
          const double width = delta <= half
                                   ? k + spare * (1 - g[half - delta] / g[half])
                                   : k + spare * (1 - g[0] / g[half]) + (delta - half) * slope;
          const int candidate = OddWidth(width);
          if (!(widest[j] > candidate)) break;
          limit[j] = limit[j] == 0 ? candidate : std::min(limit[j], candidate);
        }
      }
    }
    std::vector<int> smoothed_limit(n, 0);
    for (int a = 0; a < n; ++a) {
      const std::vector<double>& g = kernels(widest[a]);
      double sum = 0;
      for (int k = 0; k < widest[a]; ++k) {
        const int j = a - widest[a] / 2 + k;
        sum += g[k] * (limit[j] != 0 ? limit[j] : widest[j]);
      }
      const int candidate = OddWidth(sum);
      if (limit[a] != 0) {
        smoothed_limit[a] = std::min(candidate, limit[a]);
      } else if (sum < widest[a]) {
        smoothed_limit[a] = candidate;
      }
    }
    for (int a = 0; a < n; ++a) {
      const int width = std::min(smoothed_limit[a], widest[a]);
      if (width > 0) {
        values[a] = std::clamp(std::min(average(width, a), f[a]), minimum_, maximum_);
      }
    }
    plan = std::move(values);
  }
}

}  // namespace tvq
