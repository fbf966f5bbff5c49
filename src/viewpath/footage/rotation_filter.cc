#include "viewpath/footage/rotation_filter.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <new>
#include <optional>

#include "geometry/angles.h"
#include "geometry/look_at.h"
#include "geometry/rotation.h"
#include "lens/boundary/reference_clamps.h"
#include "stabilizer/path/bounded_smoothing.h"

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr int kSingleSampleWindow = 90;
constexpr int kLeastWindow = 35;
constexpr double kWindowSeconds = 3;
constexpr int kThresholdPasses = 120;
constexpr int kDirectionalPasses = 300;
constexpr int kBulletTimePasses = 20;
constexpr int kOtherPasses = 1;

// The weight, relative to a change of the path, below which the change no longer shows in another
// sample's view: views are answered in floats, whose rounding (2^-24 of a radian) this is for a
// change of 2^-7 radians, and about that for the change of a degree or two that a feed leaving
// steps out makes where it holds samples as fed.
constexpr double kNegligibleWeight = 0x1p-17;

// The windowed mean's window of samples `dt` seconds apart.
int WindowOfInterval(int least, double span_seconds, double dt) {
  return static_cast<int>(std::clamp(span_seconds / dt, double(least), 1e9));
}

// The fewest steps beyond which `passes` passes, each averaging a sample with its two neighbours,
// leave a sample a weight below kNegligibleWeight in all: the tail of the sum of `passes` steps of
// -1, 0 or 1, each as likely.
int64_t PassesReach(int passes) {
  if (passes <= 0) return 0;
  const size_t size = 2 * static_cast<size_t>(passes) + 1;
  std::vector<double> weights(size), next(size);
  weights[passes] = 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (size_t i = 0; i < size; ++i) {
      next[i] =
          (weights[i] + (i > 0 ? weights[i - 1] : 0) + (i + 1 < size ? weights[i + 1] : 0)) / 3;
    }
    weights.swap(next);
  }
  double tail = 0;
  int k = passes;
  while (k > 0 && tail + weights[passes + k] < kNegligibleWeight) tail += weights[passes + k--];
  return k + 1;
}

// Relative horizon: views steeper than this are left alone, and a levelled view is taken only when
// its up stays this close to the old one.
const double kSteepView = std::cos(ToRadians(10));
const double kQuarterTurnChoice = std::cos(ToRadians(45));
constexpr double kLevelAcceptance = 0.788;

// Absolute horizon.
const double kLevelledView = std::cos(ToRadians(25));
constexpr int kBlendSamples = 45;
constexpr int kLongestRun = 90;

// The steps left out of a stretch that the horizon-levelling types feed after all: those where the
// windowed mean and the passes could move a levelled view along its bend by more than the bend
// tolerance, judged from the levelled path at points this far apart, in seconds.
constexpr double kBendGridSeconds = 0.5;
// They feed at most as many as the feed did, and at least this many; past that the stretches
// after stay thinned.
constexpr int64_t kLeastFedSteps = 200000;
// More steps than a feed counts, but few enough to sum their classes in an int64_t.
constexpr int64_t kMostCountedSteps = int64_t{1} << 60;
// The most steps left out whose sides the main-axis analysis sums one by one.
constexpr int64_t kMostSummedSides = int64_t{1} << 25;

// Up-vector tracking.
constexpr double kShortestInterval = 0.005;
constexpr double kNearVertical = 0.15;
constexpr double kOverTheTop = 0.1;
constexpr double kSideBlend = 0.025;
constexpr double kUpsideDown = -0.1;
constexpr int kLeastTransition = 30;
// An up this near the level one of its view is that level.
constexpr double kLevelUpCosine = 1 - 1e-12;

// Main-axis analysis.
const double kSteepReference = std::cos(ToRadians(81));
constexpr int kLeastSteepSamples = 50;
constexpr int kStableSpan = 20;
constexpr int kShortestRun = 9;
constexpr int kAxisLead = 12;
// A step that turns by less than this, the vector part of its quaternion, turns by rounding: it
// has no axis, as a step of a camera held still has none.
constexpr double kLeastStepTurn = 1e-12;

Vector3d Normalised(const Vector3d& v) {
  const double norm = v.norm();
  return norm > 0 ? Vector3d(v / norm) : v;
}

Quaterniond NonNegativeW(const Quaterniond& q) { return q.w() < 0 ? Quaterniond(-q.coeffs()) : q; }

// The same axis, with the angle rounded to whole quarter turns.
Quaterniond RoundedToQuarterTurns(const Quaterniond& q) {
  const Eigen::AngleAxisd turn(q);
  const double angle = std::round(turn.angle() / (kPi / 2)) * (kPi / 2);
  return Quaterniond(Eigen::AngleAxisd(angle, turn.axis()));
}

// Relative horizon levelling of one orientation; none where it keeps the orientation.
std::optional<Quaterniond> LevelledHorizon(const Quaterniond& q) {
  const Matrix3d m = q.toRotationMatrix();
  const Vector3d f = m.col(0), u = m.col(2);
  if (std::abs(f.z()) >= kSteepView) return std::nullopt;
  const Vector3d n = Vector3d::UnitZ().cross(f).normalized();
  const Vector3d top = f.cross(n).normalized();
  Vector3d second = n, third = top;
  if (std::abs(u.dot(top)) < kQuarterTurnChoice) {
    second = -top;
    third = n;
  }
  if (u.dot(third) < 0) {
    second = -second;
    third = -third;
  }
  if (!(u.dot(third) > kLevelAcceptance)) return std::nullopt;
  Matrix3d levelled;
  levelled << f, second, third;
  return Quaterniond(levelled);
}

Quaterniond LevelHorizon(const Quaterniond& q) { return LevelledHorizon(q).value_or(q); }

// Whether the views that the arc from `from` to `to` (raw orientations) turns `view` to are all
// level, their heights all below `steep`, all steep, or neither; neither also where rounding could
// tell them apart.
enum ArcSteepness { kMixed, kAllLevel, kAllSteep };
ArcSteepness SteepnessAlongArc(const Quaterniond& from, const Quaterniond& to, const Vector3d& view,
                               double steep) {
  constexpr double kMargin = 1e-9;
  if (from.dot(to) < 0) return kMixed;
  const Quaterniond turn = from.conjugate() * to;
  const double sine = turn.vec().norm();
  const double angle = 2 * std::atan2(sine, turn.w());
  const Vector3d axis = sine > 0 ? Vector3d(turn.vec() / sine) : Vector3d::UnitX();
  // Turned by theta about the axis, the view's height is a + b cos(theta) + c sin(theta).
  const Vector3d along = axis.dot(view) * axis;
  const double a = (from * along).z(), b = (from * Vector3d(view - along)).z(),
               c = (from * Vector3d(axis.cross(view))).z();
  const auto height = [&](double theta) { return a + b * std::cos(theta) + c * std::sin(theta); };
  double low = std::min(height(0), height(angle)), high = std::max(height(0), height(angle));
  const double peak = std::atan2(c, b);
  for (const double theta : {peak - kPi, peak, peak + kPi}) {
    if (theta > 0 && theta < angle) {
      low = std::min(low, height(theta));
      high = std::max(high, height(theta));
    }
  }
  if (high < steep - kMargin && low > -steep + kMargin) return kAllLevel;
  if (low > steep + kMargin || high < -steep - kMargin) return kAllSteep;
  return kMixed;
}

// Of the steps 1 ... steps - 1 of the arc that slerp takes from `a` to `b`, each at its share of
// the way, how many turn the unit `v` to a height above `least` or below -`least`.
int64_t SteepStepsAlongArc(const Quaterniond& a, const Quaterniond& b, int64_t steps,
                           const Vector3d& v, double least) {
  if (steps < 2) return 0;
  if (least < 0) return steps - 1;
  const Quaterniond turn = a.conjugate() * (a.dot(b) < 0 ? Quaterniond(-b.coeffs()) : b);
  const double sine = turn.vec().norm();
  const double angle = 2 * std::atan2(sine, turn.w());
  const Vector3d axis = sine > 0 ? Vector3d(turn.vec() / sine) : Vector3d::UnitX();
  // Turned by theta about the axis, v's height is mean + swing cos(theta - peak).
  const Vector3d up = a.conjugate() * Vector3d::UnitZ();
  const Vector3d along = axis.dot(v) * axis;
  const double mean = up.dot(along), b_part = up.dot(v - along), c_part = up.dot(axis.cross(v));
  const double swing = std::hypot(b_part, c_part), peak = std::atan2(c_part, b_part);
  const auto n = static_cast<double>(steps);
  // The steps strictly inside (lo, hi), in radians along the arc.
  const auto inside = [&](double lo, double hi) -> int64_t {
    if (!(angle > 0)) return lo < 0 && 0 < hi ? steps - 1 : 0;
    const double first = std::max(1.0, std::floor(lo / angle * n) + 1);
    const double last = std::min(n - 1, std::ceil(hi / angle * n) - 1);
    return last >= first ? static_cast<int64_t>(last - first + 1) : 0;
  };
  // The angles within `half` of peak + `centre`, each turn of them.
  const auto around = [&](double centre, double half) {
    int64_t count = 0;
    for (int turns = -2; turns <= 1; ++turns) {
      const double middle = peak + centre + 2 * kPi * turns;
      count += inside(middle - half, middle + half);
    }
    return count;
  };
  if (!(swing > 0)) return std::abs(mean) > least ? steps - 1 : 0;
  int64_t count = 0;
  // Above: cos(theta - peak) > (least - mean) / swing; below: cos(theta - peak) < (-least - mean) /
  // swing, that is within the complement's half angle of the opposite of the peak.
  const double above = (least - mean) / swing, below = (-least - mean) / swing;
  if (above < -1) return steps - 1;
  if (above < 1) count += around(0, std::acos(above));
  if (below > 1) return steps - 1;
  if (below > -1) count += around(kPi, kPi - std::acos(below));
  return count;
}

// The sum, over `count` steps from step `first` of the `steps` of the arc that slerp takes from `a`
// to `b`, each at its share of the way, of the horizontal side of the view there (its y axis with z
// dropped), normalised and turned to agree with the horizontal `axis`, as the main-axis analysis
// sums a view's side. A step's view turns y by the slerp's weights w0 a + w1 b, quadratic in them,
// and only its direction counts, so the weights' common divisor is left out and the sines of their
// angles are carried from step to step by a turn, taken afresh every kAnchorSteps steps.
Vector3d SidesAlongArc(const Quaterniond& a, const Quaterniond& b, int64_t steps, int64_t first,
                       int64_t count, const Vector3d& axis) {
  constexpr int64_t kAnchorSteps = 256;
  const double d = a.dot(b);
  const double sign = d < 0 ? -1 : 1;
  // y turned by a, by b, and the cross term 2 vec(a y conj(b)), for the weights' squares and
  // product.
  const Vector3d y = Vector3d::UnitY();
  const Vector3d by_a = a * y, by_b = b * y;
  const Vector3d cross = 2 * (a * Quaterniond(0, 0, 1, 0) * b.conjugate()).vec();
  const bool linear = std::abs(d) >= 1 - std::numeric_limits<double>::epsilon();
  const double theta = linear ? 0 : std::acos(std::abs(d));
  const double sin_theta = std::sin(theta), cos_theta = std::cos(theta);
  const auto n = static_cast<double>(steps);
  const double turn_cos = std::cos(theta / n), turn_sin = std::sin(theta / n);
  Vector3d sum = Vector3d::Zero();
  double c = 1, s = 0;  // The cosine and sine of the angle of b's weight at step k.
  for (int64_t i = 0; i < count; ++i) {
    const int64_t k = first + i;
    const double t = static_cast<double>(k) / n;
    if (!linear && i % kAnchorSteps == 0) {
      c = std::cos(t * theta);
      s = std::sin(t * theta);
    }
    const double w0 = linear ? 1 - t : sin_theta * c - cos_theta * s;
    const double w1 = sign * (linear ? t : s);
    const double x = w0 * w0 * by_a.x() + w1 * w1 * by_b.x() + w0 * w1 * cross.x();
    const double h = w0 * w0 * by_a.y() + w1 * w1 * by_b.y() + w0 * w1 * cross.y();
    const double norm = std::sqrt(x * x + h * h);
    if (norm > 0) {
      const Vector3d side(x / norm, h / norm, 0);
      sum += side.dot(axis) < 0 ? Vector3d(-side) : side;
    }
    if (!linear) {
      const double next_c = c * turn_cos - s * turn_sin;
      s = s * turn_cos + c * turn_sin;
      c = next_c;
    }
  }
  return sum;
}

// The most steps of one gap visited one by one. A visit is a step at which the state changes, at
// most a few thousand of them after each crossing of the edge of a class, of which an arc makes at
// most four, or one whose view lies within rounding of that edge. Only a view held there, as a
// damaged track may hold one for years of steps, comes near this many; the rest of its gap is
// taken in one turn to the sample after it.
constexpr int64_t kMostVisitedInAGap = int64_t{1} << 16;

// Steps a state through the steps left out of a gap of `steps` intervals between two samples whose
// raw orientations `from` and `to` lie on one arc. A run of steps whose views are all of a class in
// which `settled(kind)` tells the state cannot change is passed over at once, `skip(kind, first,
// last)` setting what its last step would; the runs are told in closed form. Every other step k is
// taken by `visit(k)`, up to kMostVisitedInAGap of them.
template <typename Settled, typename Skip, typename Visit>
void StepThroughGap(const Quaterniond& from, const Quaterniond& to, int64_t steps,
                    const Vector3d& view, double steep, const Settled& settled, const Skip& skip,
                    const Visit& visit) {
  const auto at = [&](int64_t k) {
    return from.slerp(static_cast<double>(k) / static_cast<double>(steps), to);
  };
  int64_t visited = 0;
  for (int64_t k = 1; k < steps;) {
    const Quaterniond before = at(k - 1);
    const auto settledUpTo = [&](int64_t last) {
      const ArcSteepness kind = SteepnessAlongArc(before, at(last), view, steep);
      return kind != kMixed && settled(kind) ? kind : kMixed;
    };
    const ArcSteepness kind = settledUpTo(k);
    if (kind != kMixed) {
      int64_t last = k;
      for (int64_t hi = steps - 1; last < hi;) {
        const int64_t mid = last + (hi - last + 1) / 2;
        if (settledUpTo(mid) == kind) {
          last = mid;
        } else {
          hi = mid - 1;
        }
      }
      skip(kind, k, last);
      k = last + 1;
      continue;
    }
    if (++visited > kMostVisitedInAGap) return;
    visit(k);
    ++k;
  }
}

// Adds the steps `first` to `last` to the ordered, disjoint runs of one gap, merging those they
// meet or touch, and returns how many of them were not in a run before.
int64_t AddToRuns(std::vector<std::pair<int64_t, int64_t>>& runs, int64_t first, int64_t last) {
  std::vector<std::pair<int64_t, int64_t>> merged;
  int64_t added = last - first + 1;
  for (const auto& [f, l] : runs) {
    if (l < first - 1 || f > last + 1) {
      merged.emplace_back(f, l);
      continue;
    }
    added -= std::max<int64_t>(0, std::min(l, last) - std::max(f, first) + 1);
    first = std::min(first, f);
    last = std::max(last, l);
  }
  merged.emplace_back(first, last);
  std::sort(merged.begin(), merged.end());
  runs = std::move(merged);
  return added;
}

}  // namespace

double FootageRotation3dFilter_FIR::SetSamplePeriod(double period) {
  if (!(period > 0)) return 0;
  samplePeriod_ = period;
  sampleRate_ = 1 / period;
  return sampleRate_;
}

void FootageRotation3dFilter_FIR::Clear() {
  upVectors_.clear();
  ForgetFedSteps();
  ForgetLeftOutUps();
  FootageFilterBase_FIR::Clear();
}

int FootageRotation3dFilter_FIR::PathWindow(int least, double span_seconds) const {
  if (times_.size() < 2) return kSingleSampleWindow;
  const double dt = (times_.back() - times_.front()) / static_cast<double>(SpacedCount() - 1);
  // Equal first and last times leave no interval; treat the clip as one sample.
  if (!(dt > 0)) return kSingleSampleWindow;
  return WindowOfInterval(least, span_seconds, dt);
}

int64_t FootageRotation3dFilter_FIR::SmoothingReachSteps(int stabType, double step) {
  // The passes and whether a windowed mean comes first, as Process runs them.
  int passes = kOtherPasses;
  bool mean = false;
  switch (stabType) {
    case kStabOff:
      return 0;
    case kFreeFootage:
    case TVQ_RELATIVE_HORIZON_LINE_REFINE:
    case TVQ_ABSOLUTE_HORIZON_LINE_REFINE:
    case kFullDirectional:
      passes = kThresholdPasses;
      mean = true;
      break;
    case kZDirectional:
    case kReferenceDirectional:
      passes = kDirectionalPasses;
      mean = true;
      break;
    case kBulletTime:
    case kBulletTime_Offline:
    case kBulletTimeZDirectional:
      passes = kBulletTimePasses;
      break;
    default:
      break;
  }
  const int64_t window =
      mean && step > 0 ? WindowOfInterval(kLeastWindow, kWindowSeconds, step) : 0;
  return window + 1 + PassesReach(passes);
}

std::vector<bool> FootageRotation3dFilter_FIR::PinnedBesideLeftOut(int window) const {
  // A quaternion arc is its own mean and its own smoothing, so a sample of the arc stays as fed,
  // and no mean of one that moves reaches past those kept to the steps left out.
  if (rawOrients_.size() != times_.size()) return {};
  return BesideLeftOut(static_cast<size_t>(window / 2 + 1));
}

void FootageRotation3dFilter_FIR::SmoothFreeFootage(int window, bool level_horizon) {
  SetProjectBoundryRoll(*boundry_, GetEveryStepGravityRoll());
  if (level_horizon) {
    SmoothWithBentStepsFed(window, [this, window] { RelativeHorizonLoops(window); });
  } else {
    FreeFootageLoops(window);
  }
}

void FootageRotation3dFilter_FIR::RelativeHorizonLoops(int window) {
  for (Quaternion& q : smoothOrients_) q = LevelHorizon(q);
  FreeFootageLoops(window);
}

void FootageRotation3dFilter_FIR::FreeFootageLoops(int window) {
  const std::vector<double> none;
  const std::vector<double>& limits = nightMode_ ? exposureLimits_ : none;
  const std::vector<bool> pinned = PinnedBesideLeftOut(window);
  LimitQuaternionPathWithThresholds(smoothOrients_, rawOrients_, limits, boundry_, window, pinned);
  SmoothQuaternionPathWithThresholds(smoothOrients_, rawOrients_, limits, boundry_,
                                     kThresholdPasses, speedUp_ != 0, pinned);
}

void FootageRotation3dFilter_FIR::SmoothAbsoluteHorizon(int window) {
  SmoothWithBentStepsFed(window, [this, window] { AbsoluteHorizonLoops(window); });
}

void FootageRotation3dFilter_FIR::AbsoluteHorizonLoops(int window) {
  const Quaternions corrections = LevelAbsoluteHorizon();
  const QuaternionPath levelled = smoothOrients_;
  const std::vector<bool> pinned = PinnedBesideLeftOut(window);
  LimitQuaternionPathTwoReferences(smoothOrients_, levelled, corrections, boundry_, window, pinned);
  SmoothQuaternionPathTwoReferences(smoothOrients_, levelled, corrections, boundry_,
                                    kThresholdPasses, speedUp_ != 0, pinned);
}

int64_t FootageRotation3dFilter_FIR::LevelledReachSteps(int window) const {
  const int64_t reach = window / 2 + 1 + kThresholdPasses;
  return stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE && boundry_ ? 2 * reach : reach;
}

bool FootageRotation3dFilter_FIR::MayFeedLeftOutSteps() const {
  // A sample's own exposure limit has no counterpart for a step left out.
  const bool limited =
      nightMode_ && stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE && !exposureLimits_.empty();
  return orientationSource_ && times_.size() == rawOrients_.size() && times_.size() >= 2 &&
         std::isfinite(LeftOutAfter()) && !limited;
}

int64_t FootageRotation3dFilter_FIR::FillBudget() const {
  return std::max<int64_t>(kLeastFedSteps, static_cast<int64_t>(times_.size()));
}

bool FootageRotation3dFilter_FIR::MayLevelAgain() const {
  if (!(stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE ||
        stabType_ == TVQ_ABSOLUTE_HORIZON_LINE_REFINE) ||
      !boundry_ || !MayFeedLeftOutSteps()) {
    return false;
  }
  // The steps that the last levelling fed beside the samples, where it fed any.
  const size_t fed = stepTimes_.size() > times_.size() ? stepTimes_.size() - times_.size() : 0;
  return static_cast<int64_t>(fed) < FillBudget();
}

bool FootageRotation3dFilter_FIR::LevelAgainFeeding(int window, const StepRuns& also) {
  if (!MayLevelAgain()) return false;
  const bool relative = stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE;
  const size_t n = times_.size();
  StepRuns runs = BentSteps(window);
  int64_t budget = FillBudget();
  for (const auto& gap : runs) {
    for (const auto& [first, last] : gap) budget -= last - first + 1;
  }
  runs.resize(n - 1);
  const double gap = LeftOutAfter();
  const double step = (times_.back() - times_.front()) / double(SpacedCount() - 1);
  bool added = false;
  for (size_t g = 0; g + 1 < n && g < also.size() && budget > 0; ++g) {
    const double span = times_[g + 1] - times_[g];
    const double rounded = std::round(span / step);
    if (also[g].empty() || !(span > gap) || !(rounded >= 2 && rounded < 1e15)) continue;
    const auto steps = static_cast<int64_t>(rounded);
    for (const auto& [first, last] : also[g]) {
      const int64_t from = std::max<int64_t>(first, 1), to = std::min<int64_t>(last, steps - 1);
      if (from > to) continue;
      std::vector<std::pair<int64_t, int64_t>> more = runs[g];
      const int64_t count = AddToRuns(more, from, to);
      if (count > budget) {
        budget = 0;
        break;
      }
      if (count == 0) continue;
      budget -= count;
      runs[g] = std::move(more);
      added = true;
    }
  }
  if (!added) return false;
  smoothOrients_ = rawOrients_;
  ForgetFedSteps();
  SmoothWithStepsFed(std::move(runs), [this, window, relative] {
    if (relative) {
      RelativeHorizonLoops(window);
    } else {
      AbsoluteHorizonLoops(window);
    }
  });
  return true;
}

void FootageRotation3dFilter_FIR::ForgetFedSteps() {
  stepTimes_.clear();
  stepRaws_.clear();
  stepViews_.clear();
}

std::optional<FilterInterf::Quaternion> FootageRotation3dFilter_FIR::LevelledOf(
    const Quaternion& raw) const {
  if (stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE) return LevelledHorizon(raw);
  return LevelledView(raw);
}

FootageRotation3dFilter_FIR::StepRuns FootageRotation3dFilter_FIR::BentSteps(int window) const {
  const size_t n = times_.size();
  const double gap = LeftOutAfter();
  StepRuns runs;
  if (!MayFeedLeftOutSteps()) return runs;
  const double step = (times_.back() - times_.front()) / double(SpacedCount() - 1);
  const Vector3d view = boundry_->mode == kBoundrySplitFrame
                            ? Vector3d(boundry_->faceOrientation * -Vector3d::UnitX())
                            : Vector3d::UnitX();
  // The variance, in steps squared, of the weights with which the windowed mean and the passes of
  // the third kernel spread a view over its neighbours. To second order they move a view of a path
  // that bends by half the variance times the bend.
  const int half = window / 2;
  const double spread = half * (half + 1) / 3.0 + kThresholdPasses * 2.0 / 3;
  const auto stride =
      std::max<int64_t>(1, static_cast<int64_t>(std::llround(kBendGridSeconds / step)));
  // Left-out pieces shorter than this would hold only pins.
  const int64_t shortest = 2 * (half + 1) + 2;
  int64_t budget = FillBudget();
  bool any = false;
  runs.resize(n - 1);
  // A stretch to judge: its gap, its steps, whether it is fed whole whatever its bend, and where
  // its points and their raw orientations start in the block's lists.
  struct Stretch {
    size_t gap;
    int64_t steps;
    bool whole;
    size_t from;
  };
  // The relative horizon's level is limited to the lens about the camera's own view, which bends
  // the path where the limit holds it, however straight the level runs there.
  const bool lens_limited = stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE && boundry_;
  const double least_turn = lens_limited ? boundry_->GetMinimalRotateThreshold() : 0;
  const double most_turn = lens_limited ? boundry_->GetRotateThreshold() : 0;
  const auto held_by_lens = [&](const Quaternion& level, const Quaternion& raw) {
    if (!lens_limited) return false;
    const Quaternion limited =
        ClampToReferenceInsideBoundry(level, raw, boundry_, least_turn, most_turn);
    return limited.coeffs() != level.coeffs();
  };
  // The steps of a stretch that bends, from its levelled points; none when no point is levelled.
  const auto bend_of =
      [&](const int64_t* points, const Quaternion* raws_of, const std::optional<Quaternion>* levels,
          size_t count, int64_t steps) -> std::optional<std::vector<std::pair<int64_t, int64_t>>> {
    const size_t levelled = static_cast<size_t>(
        std::count_if(levels, levels + count, [](const auto& level) { return level.has_value(); }));
    if (levelled == 0) return std::nullopt;
    if (levelled < count) return std::vector<std::pair<int64_t, int64_t>>{{1, steps - 1}};
    std::vector<std::pair<int64_t, int64_t>> bent;
    std::vector<bool> held_at(count);
    for (size_t m = 0; m < count; ++m) held_at[m] = held_by_lens(*levels[m], raws_of[m]);
    for (size_t m = 1; m + 1 < count; ++m) {
      const double h1 = static_cast<double>(points[m] - points[m - 1]);
      const double h2 = static_cast<double>(points[m + 1] - points[m]);
      const Quaternion chord = levels[m - 1]->slerp(h1 / (h1 + h2), *levels[m + 1]);
      const double shift = spread * levels[m]->angularDistance(chord) / (h1 * h2);
      const bool held = held_at[m - 1] || held_at[m] || held_at[m + 1];
      if (!(shift <= kBendTolerance) || held) {
        // A bend the limit makes may start anywhere past the last point it leaves alone, and the
        // mean and the passes carry it as far again as they reach.
        const int64_t reach = held ? half + 1 + kThresholdPasses : 0;
        const int64_t first = std::max<int64_t>(1, points[m - 1] - reach);
        const int64_t last = std::min<int64_t>(steps - 1, points[m + 1] + reach);
        if (!bent.empty() && first <= bent.back().second + shortest) {
          bent.back().second = last;
        } else {
          bent.emplace_back(first, last);
        }
      }
    }
    if (!bent.empty() && bent.front().first <= shortest) bent.front().first = 1;
    if (!bent.empty() && bent.back().second >= steps - 1 - shortest) bent.back().second = steps - 1;
    return bent;
  };
  // The stretches are taken in blocks: their raw orientations from the orientation source on this
  // thread, their levels and bends side by side, and the budget in order, as one after another.
  constexpr size_t kBlockStretches = 4096;
  constexpr size_t kBlockPoints = size_t{1} << 16;
  std::vector<Stretch> block;
  std::vector<int64_t> points;
  Quaternions raws;
  std::vector<std::optional<Quaternion>> levels;
  std::vector<std::optional<std::vector<std::pair<int64_t, int64_t>>>> bends;
  for (size_t i = 0; i + 1 < n && budget > 0;) {
    block.clear();
    points.clear();
    raws.clear();
    for (; i + 1 < n && block.size() < kBlockStretches && points.size() < kBlockPoints; ++i) {
      const double from = times_[i], span = times_[i + 1] - from;
      if (!(span > gap)) continue;
      const double rounded = std::round(span / step);
      if (!(rounded >= 2 && rounded < 1e15)) continue;
      const auto steps = static_cast<int64_t>(rounded);
      // The budget only falls, so a stretch past what is left of it now stays past it.
      if (steps - 1 > budget) continue;
      // Along a steep arc the correction is held, so the path is the camera's arc turned, which
      // the pins keep; an arc that is steep in part is fed whole.
      bool whole = false;
      if (stabType_ == TVQ_ABSOLUTE_HORIZON_LINE_REFINE) {
        const ArcSteepness kind =
            SteepnessAlongArc(rawOrients_[i], rawOrients_[i + 1], view, kLevelledView);
        if (kind == kAllSteep) continue;
        whole = kind == kMixed;
      }
      block.push_back({i, steps, whole, points.size()});
      if (whole) continue;
      const int64_t apart = std::min(stride, steps / 2);
      for (int64_t k = 0; k < steps; k += apart) points.push_back(k);
      points.push_back(steps);
      for (size_t m = block.back().from; m < points.size(); ++m) {
        const int64_t k = points[m];
        raws.push_back(k == 0       ? rawOrients_[i]
                       : k == steps ? rawOrients_[i + 1]
                                    : Quaternion(orientationSource_(
                                                     from + span * static_cast<double>(k) / rounded)
                                                     .conjugate()));
      }
    }
    levels.resize(points.size());
    bends.assign(block.size(), std::nullopt);
    tbb::parallel_for(size_t{0}, block.size(), [&](size_t b) {
      const Stretch& stretch = block[b];
      if (stretch.whole) return;
      const size_t to = b + 1 < block.size() ? block[b + 1].from : points.size();
      for (size_t m = stretch.from; m < to; ++m) levels[m] = LevelledOf(raws[m]);
      bends[b] = bend_of(points.data() + stretch.from, raws.data() + stretch.from,
                         levels.data() + stretch.from, to - stretch.from, stretch.steps);
    });
    for (size_t b = 0; b < block.size() && budget > 0; ++b) {
      const Stretch& stretch = block[b];
      if (stretch.steps - 1 > budget) continue;
      std::vector<std::pair<int64_t, int64_t>> bent;
      if (stretch.whole) {
        bent = {{1, stretch.steps - 1}};
      } else if (bends[b]) {
        bent = std::move(*bends[b]);
      } else {
        continue;
      }
      for (const auto& [first, last] : bent) budget -= last - first + 1;
      if (budget < 0) break;
      any = any || !bent.empty();
      runs[stretch.gap] = std::move(bent);
    }
    if (budget < 0) break;
  }
  // Where the limit holds a stretch, or the level starts or ends inside it, the mean and the passes
  // carry the bend out past the stretch's ends into its neighbours, fed or not, as far as they
  // reach within a stretch and as far again, since the steps they move carry it on. A bend among
  // the fed samples beside a stretch is carried into it the same way, from where it lies.
  if (lens_limited && budget > 0) {
    const int64_t reach = half + 1 + kThresholdPasses;
    const auto steps_of = [&](size_t g) -> int64_t {
      const double span = times_[g + 1] - times_[g];
      if (!(span > gap)) return 1;
      const double rounded = std::round(span / step);
      return rounded >= 2 && rounded < 1e15 ? static_cast<int64_t>(rounded) : 1;
    };
    const auto add = [&](size_t g, int64_t first, int64_t last) {
      budget -= AddToRuns(runs[g], first, last);
      any = true;
    };
    // Feeds `left` steps from the near end of stretch g on, and on into the stretches past it.
    const auto carry = [&](size_t g, bool forward, int64_t left) {
      while (left > 0 && budget > 0) {
        const int64_t steps = steps_of(g);
        if (steps >= 2) {
          const int64_t count = std::min(left, steps - 1);
          if (forward) {
            add(g, 1, count);
          } else {
            add(g, steps - count, steps - 1);
          }
        }
        left -= steps;
        if (forward ? g + 2 >= n : g == 0) break;
        g = forward ? g + 1 : g - 1;
      }
    };
    std::vector<std::pair<size_t, bool>> ends;
    for (size_t j = 0; j + 1 < n; ++j) {
      if (runs[j].empty()) continue;
      if (runs[j].front().first == 1) ends.emplace_back(j, false);
      if (runs[j].back().second == steps_of(j) - 1) ends.emplace_back(j, true);
    }
    for (const auto& [j, forward] : ends) {
      if (forward ? j + 2 >= n : j == 0) continue;
      carry(forward ? j + 1 : j - 1, forward, 2 * reach);
    }
    // A stretch's end samples are points of its own bends; the fed samples that run on from them,
    // a step apart, are not. Where the limit holds one within reach of the stretch, or the level
    // starts or ends at one, the bend is carried into the stretch from where it lies.
    const auto steps_between = [&](size_t a, size_t b) {
      return static_cast<int64_t>(std::llround((times_[b] - times_[a]) / step));
    };
    const auto fed_step_after = [&](size_t i) { return i + 1 < n && steps_of(i) < 2; };
    // Visits the fed samples that run on from stretch j's first sample back (or its last sample
    // forward), with how many steps each lies from it, until `visit` says it found what it looked
    // for or the samples pass the reach, in steps or in samples.
    const auto along_fed = [&](size_t j, bool back, const auto& visit) {
      const size_t end = back ? j : j + 1;
      if (back ? !(j > 0 && fed_step_after(j - 1)) : !fed_step_after(j + 1)) return;
      for (size_t i = end;;) {
        const int64_t apart = back ? steps_between(i, end) : steps_between(end, i);
        const auto visited = static_cast<int64_t>(back ? end - i : i - end);
        if (apart > reach || visited > reach || visit(i, apart)) return;
        if (back ? !(i > 0 && fed_step_after(i - 1)) : !fed_step_after(i)) return;
        i = back ? i - 1 : i + 1;
      }
    };
    std::vector<uint8_t> near(n, 0), bends_at(n, 0);
    const auto mark = [&](size_t i, int64_t) {
      near[i] = 1;
      return false;
    };
    for (size_t j = 0; j + 1 < n; ++j) {
      if (steps_of(j) < 2) continue;
      along_fed(j, true, mark);
      along_fed(j, false, mark);
    }
    tbb::parallel_for(size_t{0}, n, [&](size_t i) {
      if (!near[i]) return;
      const std::optional<Quaternion> level = LevelledOf(rawOrients_[i]);
      const auto levelled = [&](size_t k) { return LevelledOf(rawOrients_[k]).has_value(); };
      bends_at[i] = (i > 0 && fed_step_after(i - 1) && levelled(i - 1) != level.has_value()) ||
                    (fed_step_after(i) && levelled(i + 1) != level.has_value()) ||
                    (level && held_by_lens(*level, rawOrients_[i]));
    });
    for (size_t j = 0; j + 1 < n && budget > 0; ++j) {
      if (steps_of(j) < 2) continue;
      for (const bool back : {true, false}) {
        along_fed(j, back, [&](size_t i, int64_t apart) {
          if (bends_at[i]) carry(j, back, 2 * reach - apart);
          return bends_at[i] != 0;
        });
      }
    }
  }
  if (!any) runs.clear();
  return runs;
}

void FootageRotation3dFilter_FIR::SmoothWithBentStepsFed(int window,
                                                         const std::function<void()>& smooth) {
  ForgetFedSteps();
  SmoothWithStepsFed(BentSteps(window), smooth);
}

void FootageRotation3dFilter_FIR::SmoothWithStepsFed(StepRuns runs,
                                                     const std::function<void()>& smooth) {
  const size_t n = times_.size();
  size_t total = n;
  for (const auto& gap : runs) {
    for (const auto& [first, last] : gap) total += static_cast<size_t>(last - first + 1);
  }
  if (runs.empty() || total > SpacedCount()) {
    smooth();
    return;
  }
  const double step = (times_.back() - times_.front()) / double(SpacedCount() - 1);
  std::vector<double> times;
  Quaternions raws;
  std::vector<size_t> fedAt(n);
  times.reserve(total);
  raws.reserve(total);
  for (size_t j = 0; j < n; ++j) {
    fedAt[j] = times.size();
    times.push_back(times_[j]);
    raws.push_back(rawOrients_[j]);
    if (j + 1 == n) break;
    const double from = times_[j], span = times_[j + 1] - from;
    const double steps = std::round(span / step);
    for (const auto& [first, last] : runs[j]) {
      for (int64_t k = first; k <= last; ++k) {
        const double t = from + span * static_cast<double>(k) / steps;
        times.push_back(t);
        raws.push_back(orientationSource_(t).conjugate());
      }
    }
  }
  // The loops run over every step fed, as they would over a feed that fed them. The fed samples
  // lie among those steps, so neither the feed nor the runs are held beside them meanwhile.
  runs = {};
  times_.swap(times);
  rawOrients_.swap(raws);
  std::vector<double>().swap(times);
  Quaternions().swap(raws);
  // Each fed sample lies at or after its own place among the steps, so the feed is taken back in
  // place, with nothing to allocate.
  const auto fedOf = [&](auto& steps) {
    for (size_t j = 0; j < n; ++j) steps[j] = steps[fedAt[j]];
    steps.resize(n);
  };
  try {
    smoothOrients_ = rawOrients_;
    smooth();
    std::vector<double> fedTimes(n);
    Quaternions fedRaws(n), fedViews(n);
    for (size_t j = 0; j < n; ++j) {
      fedTimes[j] = times_[fedAt[j]];
      fedRaws[j] = rawOrients_[fedAt[j]];
      fedViews[j] = smoothOrients_[fedAt[j]];
    }
    stepTimes_.swap(times_);
    stepRaws_.swap(rawOrients_);
    stepViews_.swap(smoothOrients_);
    times_.swap(fedTimes);
    rawOrients_.swap(fedRaws);
    smoothOrients_.swap(fedViews);
  } catch (...) {
    fedOf(times_);
    fedOf(rawOrients_);
    smoothOrients_.resize(n);
    std::copy(rawOrients_.begin(), rawOrients_.end(), smoothOrients_.begin());
    throw;
  }
}

std::optional<FilterInterf::Quaternion> FootageRotation3dFilter_FIR::LevelledView(
    const Quaternion& raw) const {
  const bool split_frame = boundry_->mode == kBoundrySplitFrame;
  const Quaternion reference = boundry_->faceOrientation;
  const Vector3d f = split_frame ? Vector3d(raw * reference * -Vector3d::UnitX())
                                 : Vector3d(raw * Vector3d::UnitX());
  if (!(std::abs(f.z()) < kLevelledView)) return std::nullopt;
  Quaternion target(LookAtRotation(-f, Vector3d::UnitZ()));
  if (split_frame) target = target * reference.conjugate();
  return target;
}

FootageFilterBase_FIR::Quaternions FootageRotation3dFilter_FIR::LevelAbsoluteHorizon() {
  const size_t n = rawOrients_.size();
  QuaternionPath corrections(n, Quaternion::Identity());
  // The blend and the run count steps. A feed that left steps out of a stretch, where the camera
  // turns along one arc, has them stepped here from the camera's own orientation, except along a
  // part of the arc that is all level or all steep while the state could not change on it.
  const double gap = LeftOutAfter();
  const bool stepped = orientationSource_ && n == times_.size() && std::isfinite(gap);
  const double step = stepped ? (times_.back() - times_.front()) / double(SpacedCount() - 1) : 0;
  const Vector3d view = boundry_->mode == kBoundrySplitFrame
                            ? Vector3d(boundry_->faceOrientation * -Vector3d::UnitX())
                            : Vector3d::UnitX();
  int blend = 0, run = 0;
  Quaternion held = Quaternion::Identity(), previous = Quaternion::Identity();
  // The first step of the run, and the samples after it that a steep step ending the run re-sets.
  Quaternion runStart = Quaternion::Identity();
  std::vector<size_t> inRun;
  const auto visit = [&](const Quaternion& raw, std::optional<size_t> fed) {
    Quaternion correction = previous;
    if (const std::optional<Quaternion> target = LevelledView(raw)) {
      const Quaternion k = raw.conjugate() * *target;
      if (blend > 0) {
        correction = held.slerp(1 - double(blend) / kBlendSamples, k);
        --blend;
      } else {
        correction = held = k;
      }
      run = std::min(run + 1, kLongestRun);
    } else {
      blend = kBlendSamples;
      if (run > 0 && run < kLongestRun) {
        const Quaternion g = NonNegativeW(runStart);
        for (const size_t i : inRun) {
          smoothOrients_[i] = rawOrients_[i] * g;
          corrections[i] = NonNegativeW(RoundedToQuarterTurns(g));
        }
        correction = g;
      }
      held = correction;
      run = 0;
    }
    previous = NonNegativeW(correction);
    if (run == 1) {
      runStart = raw.conjugate() * (raw * previous);
      inRun.clear();
    } else if (run > 1 && run < kLongestRun && fed) {
      inRun.push_back(*fed);
    }
    if (fed) {
      corrections[*fed] = previous;
      smoothOrients_[*fed] = raw * previous;
    }
  };
  for (size_t j = 0; j < n; ++j) {
    // A gap stands for fewer steps than the whole feed, unless its times do not rise, as those fed
    // after a range may not; such a gap counts no steps.
    const double steps = stepped && j > 0 && times_[j] - times_[j - 1] > gap
                             ? std::round((times_[j] - times_[j - 1]) / step)
                             : 0;
    if (steps > 1 && steps < static_cast<double>(SpacedCount())) {
      const double from = times_[j - 1], span = times_[j] - from;
      const auto rawAt = [&](int64_t k) {
        return orientationSource_(from + span * static_cast<double>(k) / steps).conjugate();
      };
      // A level step after a settled blend only takes its own level view; a steep one after a
      // steep one keeps the correction.
      const auto settled = [&](ArcSteepness kind) {
        return kind == kAllLevel ? blend == 0 && run >= kLongestRun
                                 : run == 0 && blend == kBlendSamples;
      };
      const auto skip = [&](ArcSteepness kind, int64_t, int64_t last) {
        if (kind == kAllSteep) {
          held = previous;
        } else if (const Quaternion raw = rawAt(last); const auto target = LevelledView(raw)) {
          held = raw.conjugate() * *target;
          previous = NonNegativeW(held);
        }
      };
      StepThroughGap(rawOrients_[j - 1], rawOrients_[j], static_cast<int64_t>(steps), view,
                     kLevelledView, settled, skip,
                     [&](int64_t k) { visit(rawAt(k), std::nullopt); });
    }
    visit(rawOrients_[j], j);
  }
  return corrections;
}

int32_t FootageRotation3dFilter_FIR::Process() {
  smoothOrients_ = rawOrients_;
  ForgetFedSteps();
  ForgetLeftOutUps();
  if (!boundry_) return -1;
  if (stabType_ == kStabOff || times_.empty()) return 0;
  if (openGLMode_) boundry_->snappedLensOrientation = OpenGLViewOrientation();
  SetProjectBoundryRoll(*boundry_, 0);
  const int window = PathWindow(kLeastWindow, kWindowSeconds);

  if (boundry_->GetMinimalRotateThreshold() > 0) {
    const std::vector<double> none;
    switch (stabType_) {
      case kFreeFootage:
        SmoothFreeFootage(window, false);
        break;
      case TVQ_RELATIVE_HORIZON_LINE_REFINE:
        SmoothFreeFootage(window, true);
        break;
      case TVQ_ABSOLUTE_HORIZON_LINE_REFINE:
        SmoothAbsoluteHorizon(window);
        break;
      case kFullDirectional: {
        const std::vector<bool> pinned = PinnedBesideLeftOut(window);
        LimitQuaternionPathWithThresholds(smoothOrients_, rawOrients_, none, boundry_, window,
                                          pinned);
        SmoothQuaternionPathWithThresholds(smoothOrients_, rawOrients_, none, boundry_,
                                           kThresholdPasses, false, pinned);
        break;
      }
      case kZDirectional:
      case kReferenceDirectional: {
        const std::vector<bool> pinned = PinnedBesideLeftOut(window);
        LimitQuaternionPath(smoothOrients_, rawOrients_, exposureLimits_, boundry_, window, pinned);
        SmoothQuaternionPath(smoothOrients_, rawOrients_, exposureLimits_, boundry_,
                             kDirectionalPasses, pinned);
        break;
      }
      // With no windowed mean, a pass reaches only the neighbours of a sample.
      case kBulletTime:
      case kBulletTime_Offline:
      case kBulletTimeZDirectional:
        SmoothQuaternionPath(smoothOrients_, rawOrients_, exposureLimits_, boundry_,
                             kBulletTimePasses, PinnedBesideLeftOut(0));
        break;
      default:
        SmoothQuaternionPath(smoothOrients_, rawOrients_, exposureLimits_, boundry_, kOtherPasses,
                             PinnedBesideLeftOut(0));
        break;
    }
  }
  if (stabType_ == kFullDirectional && boundry_->mode != kBoundrySplitFrame) TrackUpVectors();
  if (stabType_ == kMainAxisDirectional) AnalyseMainAxis();
  return 0;
}

Vector3d FootageRotation3dFilter_FIR::TypeReferenceVector() const {
  if (stabType_ == kZDirectional || stabType_ == kFullDirectional) return Vector3d::UnitX();
  if (IsBulletTime(stabType_)) return Vector3d::UnitZ();
  return referenceVector_;
}

FilterInterf::Quaternion FootageRotation3dFilter_FIR::SmoothedAt(double t) const {
  const bool levelling = stabType_ == TVQ_ABSOLUTE_HORIZON_LINE_REFINE ||
                         stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE;
  const bool stepped = levelling && !stepTimes_.empty();
  const std::vector<double>& times = stepped ? stepTimes_ : times_;
  const Quaternions& raws = stepped ? stepRaws_ : rawOrients_;
  const Quaternions& views = stepped ? stepViews_ : smoothOrients_;
  const Quaternion between = InterpolatePath(times, views, t);
  if (!levelling || !orientationSource_ || !boundry_) return between;
  const size_t count = std::min({views.size(), times.size(), raws.size()});
  if (count < 2 || !(times[0] < t && t < times[count - 1])) return between;
  const int i = FindInterval(times, t, 0, static_cast<int>(count) - 1);
  if (!(times[i + 1] - times[i] > LeftOutAfter())) return between;
  // Fed every step, each view of a level stretch is the level of its own; so where the two samples
  // either side of the gap are level, the view between them is too.
  const auto level = [&](size_t k) {
    const std::optional<Quaternion> target = LevelledOf(raws[k]);
    return target && std::abs(target->dot(views[k])) > kLevelUpCosine;
  };
  if (!level(i) || !level(i + 1)) return between;
  return LevelledOf(orientationSource_(t).conjugate()).value_or(between);
}

Vector3d FootageRotation3dFilter_FIR::CarriedAlongArc(const Quaternion& before,
                                                      const Quaternion& first,
                                                      const Quaternion& last, int64_t steps,
                                                      const Vector3d& reference,
                                                      const Vector3d& view, const Vector3d& v) {
  // The camera's turn over a step, about an axis fixed in the world, takes each view to the next;
  // the shortest turn between them differs from it by a twist about the view it starts from. Both
  // turn with the camera, so seen from the camera's own frame every step is the same twist.
  const Quaterniond step = first * before.conjugate();
  const Quaterniond shortest = Quaterniond::FromTwoVectors(view, Normalised(first * reference));
  const Quaterniond twist = NonNegativeW(step.conjugate() * shortest);
  const double angle = 2 * std::atan2(twist.vec().dot(view), twist.w());
  const Eigen::AngleAxisd twists(static_cast<double>(steps) * angle, view);
  return (last * before.conjugate()) * (twists * v);
}

FilterInterf::Quaternion FootageRotation3dFilter_FIR::RawWithinLeftOut(size_t i, int64_t k,
                                                                       int64_t steps) const {
  const double from = times_[i], span = times_[i + 1] - from;
  return orientationSource_(from + span * static_cast<double>(k) / static_cast<double>(steps))
      .conjugate();
}

std::optional<Vector3d> FootageRotation3dFilter_FIR::UpOfLeftOutStep(size_t i, int64_t k,
                                                                     int64_t steps) const {
  if (!leftOutStepped_) return std::nullopt;
  if (k <= 0) return upVectors_[i];
  if (k >= steps) return upVectors_[i + 1];
  const LeftOutRun* run = nullptr;
  const auto gap =
      std::lower_bound(leftOutGaps_.begin(), leftOutGaps_.end(), std::pair<size_t, size_t>(i, 0));
  if (gap != leftOutGaps_.end() && gap->first == i) {
    const auto begin = leftOutRuns_.begin() + static_cast<std::ptrdiff_t>(gap->second);
    const auto end =
        std::next(gap) == leftOutGaps_.end()
            ? leftOutRuns_.end()
            : leftOutRuns_.begin() + static_cast<std::ptrdiff_t>(std::next(gap)->second);
    const auto after = std::upper_bound(
        begin, end, k, [](int64_t step, const LeftOutRun& r) { return step < r.first; });
    if (after != begin && std::prev(after)->last >= k) run = &*std::prev(after);
  }
  const Quaternion raw = RawWithinLeftOut(i, k, steps);
  if (!run) {
    const Vector3d f = Normalised(raw * TypeReferenceVector());
    return Normalised(f.cross(Normalised(Vector3d::UnitZ().cross(f))));
  }
  if (!run->carried) return run->up;
  return CarriedAlongArc(run->before, run->next, raw, k - run->first + 1, TypeReferenceVector(),
                         run->view, run->up);
}

void FootageRotation3dFilter_FIR::ForgetLeftOutUps() {
  leftOutStepped_ = false;
  leftOutRuns_.clear();
  leftOutGaps_.clear();
}

Vector3d FootageRotation3dFilter_FIR::UpWithinLeftOut(double t, int i, const Vector3d& between) {
  // The up the tracking stepped to either side of t, interpolated as a feed of every step does.
  const auto gap = static_cast<size_t>(i);
  const double span = times_[gap + 1] - times_[gap];
  const double interval = (times_.back() - times_.front()) / double(SpacedCount() - 1);
  // A gap stands for fewer steps than the whole feed, unless its times do not rise, as those of a
  // damaged path handed back may not.
  const double gap_steps = std::round(span / interval);
  if (orientationSource_ && gap_steps > 1 && gap_steps < static_cast<double>(SpacedCount())) {
    const auto steps = static_cast<int64_t>(gap_steps);
    const double at = (t - times_[gap]) / span * static_cast<double>(steps);
    const int64_t k = std::clamp<int64_t>(static_cast<int64_t>(std::floor(at)), 0, steps - 1);
    const std::optional<Vector3d> up = UpOfLeftOutStep(gap, k, steps);
    const std::optional<Vector3d> next = UpOfLeftOutStep(gap, k + 1, steps);
    if (up && next) return SlerpVector3(*up, *next, at - static_cast<double>(k));
  }
  const Vector3d reference = TypeReferenceVector();
  const auto level = [](const Vector3d& f) {
    return Normalised(f.cross(Normalised(Vector3d::UnitZ().cross(f))));
  };
  const auto levelAt = [&](size_t k) {
    const Vector3d up = level(Normalised(smoothOrients_[k] * reference));
    return up.dot(upVectors_[k]) > kLevelUpCosine;
  };
  // Fed every step, each of a level view's ups is its own level; so where the two samples either
  // side of the gap look level, the view between them does too.
  if (!levelAt(i) || !levelAt(i + 1)) return between;
  return level(Normalised(InterpolateSmoothedPath(t) * reference));
}

void FootageRotation3dFilter_FIR::TrackUpVectors() {
  const size_t n = smoothOrients_.size();
  if (times_.size() < 2 || n < 2) return;
  const double interval = (times_.back() - times_.front()) / double(SpacedCount() - 1);
  const double dt = std::max(interval, kShortestInterval);
  const int transition = std::max(kLeastTransition, static_cast<int>(2 / dt));
  const int flip_span = std::max(kLeastTransition, static_cast<int>(3 / dt));
  const Vector3d reference = TypeReferenceVector();
  const Vector3d z = Vector3d::UnitZ();
  const auto forward = [&](const Quaternion& q) { return Normalised(q * reference); };
  // The countdown and the flip count steps. A feed that left steps out of a stretch, where the
  // smoothed path is the camera's own arc, has them stepped here, except along a part of the arc
  // that looks level while no turn is followed or blended.
  const double gap = LeftOutAfter();
  const bool stepped = orientationSource_ && n == times_.size() && std::isfinite(gap);
  const double near_vertical = std::sqrt(1 - kNearVertical * kNearVertical);

  upVectors_.assign(n, z);
  ForgetLeftOutUps();
  leftOutStepped_ = stepped;
  Vector3d f = forward(smoothOrients_[0]);
  Vector3d up = Normalised(f.cross(z.cross(f)));
  upVectors_[0] = up;
  Vector3d side = Normalised(z.cross(f));
  bool followed_turn = false;
  int countdown = 0, upside_down = 0;
  Vector3d remembered = up;
  // The last flip_span steps, with the sample of those that were fed and the run of those left out
  // that were visited.
  struct Visited {
    Vector3d forward, up;
    std::optional<size_t> fed, run;
  };
  std::deque<Visited> recent = {{f, up, 0, std::nullopt}};
  const auto remember = [&](const Visited& visited) {
    recent.push_back(visited);
    if (recent.size() > static_cast<size_t>(flip_span)) recent.pop_front();
  };
  const auto visit = [&](const Vector3d& next, std::optional<size_t> fed,
                         std::optional<size_t> run) {
    const Vector3d previous_f = f, previous_up = up;
    f = next;
    const Vector3d s = z.cross(f);
    const Quaterniond turn = Quaterniond::FromTwoVectors(previous_f, f);
    if (s.norm() < kNearVertical) {
      up = turn * previous_up;
      side = turn * previous_up.cross(previous_f);
      followed_turn = true;
      upside_down = 0;
    } else if (s.dot(side) < 0 && previous_up.dot(z) < kOverTheTop) {
      side = SlerpVector3(turn * previous_up.cross(previous_f), -s.normalized(), kSideBlend);
      up = Normalised(f.cross(side));
      followed_turn = true;
    } else {
      side = s.normalized();
      up = Normalised(f.cross(side));
      if (followed_turn) {
        remembered = previous_up;
        countdown = transition;
        followed_turn = false;
      }
      if (countdown > 0) {
        --countdown;
        const Vector3d start = Normalised(remembered - f * f.dot(remembered));
        up = Normalised(SlerpVector3(start, up, 1 - double(countdown) / transition));
        side = Normalised(up.cross(f));
      }
    }
    remember({f, up, fed, run});
    if (up.z() < kUpsideDown && ++upside_down >= flip_span) {
      for (int k = 0; k < flip_span; ++k) {
        Visited& at = recent[recent.size() - flip_span + k];
        const double angle = std::min(1.0, double(k) / (flip_span - 1)) * kPi;
        at.up = Eigen::AngleAxisd(angle, at.forward) * at.up;
        if (at.fed) upVectors_[*at.fed] = at.up;
        if (at.run) leftOutRuns_[*at.run].up = at.up;
      }
      up = recent.back().up;
      side = Normalised(up.cross(f));
      upside_down = 0;
    }
    if (fed) upVectors_[*fed] = up;
    if (run) leftOutRuns_[*run].up = up;
  };
  for (size_t i = 1; i < n; ++i) {
    // A gap stands for fewer steps than the whole feed, unless its times do not rise, as those fed
    // after a range may not; such a gap counts no steps.
    const double count = stepped && times_[i] - times_[i - 1] > gap
                             ? std::round((times_[i] - times_[i - 1]) / interval)
                             : 0;
    if (count > 1 && count < static_cast<double>(SpacedCount())) {
      const auto steps = static_cast<int64_t>(count);
      const auto rawAt = [&](int64_t k) { return RawWithinLeftOut(i - 1, k, steps); };
      const size_t runsBefore = leftOutRuns_.size();
      const auto levelUp = [&](const Vector3d& v) {
        return Normalised(v.cross(Normalised(z.cross(v))));
      };
      // A level view with its level up, no turn followed or blended, takes the level up of the
      // next; a view near the vertical has its up carried along the arc in closed form.
      const auto settled = [&](ArcSteepness kind) {
        return kind == kAllSteep ||
               (!followed_turn && countdown == 0 && up.dot(levelUp(f)) > kLevelUpCosine);
      };
      const auto skip = [&](ArcSteepness kind, int64_t first, int64_t last) {
        const Quaterniond end = rawAt(last);
        const Vector3d previous_f = f;
        f = forward(end);
        if (kind == kAllSteep) {
          const Quaterniond before = rawAt(first - 1), next = rawAt(first);
          leftOutRuns_.push_back({true, first, last, before, next, previous_f, up});
          up = CarriedAlongArc(before, next, end, last - first + 1, reference, previous_f, up);
          side = up.cross(f);
          followed_turn = true;
          upside_down = up.z() < kUpsideDown ? 1 : 0;
        } else {
          side = Normalised(z.cross(f));
          up = Normalised(f.cross(side));
        }
        // A flip turns over the last flip_span steps once as many were upside down since a view
        // near the vertical, which no level up is; so of the steps passed it reaches the last
        // only, and that with no turn.
        for (int64_t k = first; k <= std::min<int64_t>(last, first + flip_span); ++k) {
          remember({f, up, std::nullopt, std::nullopt});
        }
      };
      StepThroughGap(
          smoothOrients_[i - 1], smoothOrients_[i], steps, reference, near_vertical, settled, skip,
          [&](int64_t k) {
            leftOutRuns_.push_back({false, k, k, Quaterniond::Identity(), Quaterniond::Identity(),
                                    Vector3d::Zero(), Vector3d::Zero()});
            visit(forward(rawAt(k)), std::nullopt, leftOutRuns_.size() - 1);
          });
      if (leftOutRuns_.size() > runsBefore) leftOutGaps_.emplace_back(i - 1, runsBefore);
    }
    visit(forward(smoothOrients_[i]), i, std::nullopt);
  }
}

void FootageRotation3dFilter_FIR::AnalyseMainAxis() {
  mainAxisUp_ = Vector3d::UnitZ();
  mainAxisStatus_ = kTooFewSteepSamples;
  const int n = static_cast<int>(smoothOrients_.size());
  if (n == 0) return;
  const int m = static_cast<int>(std::min(rawOrients_.size(), smoothOrients_.size()));

  // The analysis counts steps. Fed sample j stands at step at[j]; the steps a feed left out before
  // it lie on the camera's arc from the sample before, each turning about its axis, with its
  // smoothed view on the arc between the two views, as a feed of every step has them.
  std::vector<int64_t> at(static_cast<size_t>(m));
  for (int j = 0; j < m; ++j) at[j] = j;
  const double gap = LeftOutAfter();
  const bool thinned = std::isfinite(gap) && m == n && times_.size() == static_cast<size_t>(n);
  if (thinned) {
    const double step = (times_.back() - times_.front()) / double(SpacedCount() - 1);
    for (int j = 1; j < m; ++j) {
      const double span = times_[j] - times_[j - 1];
      const double rounded = span > gap ? std::round(span / step) : 1;
      at[j] = at[j - 1] + (rounded >= 1 && rounded < 1e15 ? static_cast<int64_t>(rounded) : 1);
      // Only the times of a damaged path handed back stand for more steps than a count holds.
      if (at[j] > kMostCountedSteps) {
        for (int k = 0; k < m; ++k) at[k] = k;
        break;
      }
    }
  }
  const int64_t count = m > 0 ? at[m - 1] + 1 : 0;
  // The sample whose arc holds step k: at[j - 1] < k <= at[j], or 0 for step 0.
  const auto block = [&](int64_t k) {
    return static_cast<int>(std::lower_bound(at.begin(), at.end(), k) - at.begin());
  };

  // The reference vector is kept as set, unnormalised, and its height is counted as it is turned.
  int64_t steep = 0;
  for (const Quaternion& q : smoothOrients_) {
    if (std::abs((q * referenceVector_).z()) > kSteepReference) ++steep;
  }
  if (const double length = referenceVector_.norm(); count > m && length > 0) {
    for (int j = 1; j < m; ++j) {
      steep += SteepStepsAlongArc(smoothOrients_[j - 1], smoothOrients_[j], at[j] - at[j - 1],
                                  referenceVector_ / length, kSteepReference / length);
    }
  }
  if (steep <= kLeastSteepSamples) return;

  // The axis of each step, the same along an arc, and the class of each change of it: the change
  // into the first step of an arc is that of its sample fed, and along the arc there is none.
  std::vector<Vector3d> axes(std::max(m, 1), Vector3d::Zero());
  // A fed sample after an arc of left-out steps turns by all of theirs, equal steps along the arc:
  // each of them turns by less than rounding where the whole turns by less than that many times it.
  for (int j = 1; j < m; ++j) {
    const Vector3d turn = (rawOrients_[j - 1].conjugate() * rawOrients_[j]).vec();
    const auto steps = static_cast<double>(at[j] - at[j - 1]);
    axes[j] = turn.norm() < kLeastStepTurn * steps ? Vector3d::Zero() : Normalised(turn);
  }
  constexpr int kSteady = 2;
  std::vector<int64_t> sums(std::max(m, 1), 0);  // Of the classes up to step at[j].
  std::vector<int> classes(std::max(m, 1), 0);
  for (int j = 1; j < m; ++j) {
    if (j >= 2) {
      const double change = (axes[j] - axes[j - 1]).norm();
      classes[j] = change < 0.05 ? kSteady : change < 0.15 ? 1 : 0;
    }
    // Step 1 counts no change: the change into it would be from step 0, which has no axis.
    const int64_t first = at[j - 1] + 1;
    const int64_t along = at[j] - std::max<int64_t>(first, 1);
    sums[j] = sums[j - 1] + (first >= 2 ? classes[j] : 0) + kSteady * along;
  }
  const auto sum_to = [&](int64_t k) -> int64_t {
    if (k <= 0) return 0;
    const int j = block(k);
    const int64_t first = at[j - 1] + 1;
    return sums[j - 1] + (first >= 2 ? classes[j] : 0) +
           kSteady * (k - std::max<int64_t>(first, 1));
  };
  const auto stable = [&](int64_t k) {
    return k >= kStableSpan && k < count && sum_to(k) - sum_to(k - kStableSpan) >= kStableSpan;
  };
  int64_t best_start = -1, best_end = -1;
  for (int64_t k = kStableSpan; k < count;) {
    if (!stable(k)) {
      ++k;
      continue;
    }
    const int64_t start = k;
    while (k + 1 < count) {
      // Past its first kStableSpan steps, every window of an arc's steps is steady.
      const int j = block(k + 1);
      if (k + 1 - at[j - 1] > kStableSpan) {
        k = at[j];
        continue;
      }
      if (!stable(k + 1)) break;
      ++k;
    }
    if (k >= start + kShortestRun && k - start > best_end - best_start) {
      best_start = start;
      best_end = k;
    }
    ++k;
  }

  const Vector3d z = Vector3d::UnitZ();
  if (best_start < 0) {
    const Vector3d f = smoothOrients_[0] * referenceVector_;
    mainAxis_ = f.cross(z);
    mainAxisUp_ = (-f).cross(f.cross(z));
  } else {
    const int64_t last = count - 1;
    const int64_t middle = std::min((best_start + best_end) / 2 + kAxisLead, last);
    Vector3d axis = axes[middle > 0 ? block(middle) : 0];
    axis.z() = 0;
    axis = Normalised(axis);
    Vector3d sum = Vector3d::Zero();
    // The steps left out are summed up to as many as were fed, or kMostSummedSides, which is 19
    // days of steps 50 ms apart; past that the later arcs' steps left out are not.
    int64_t budget = std::max<int64_t>(kMostSummedSides, m);
    const auto add = [&](const Quaternion& q) {
      Vector3d side = q * Vector3d::UnitY();
      side.z() = 0;
      side = Normalised(side);
      sum += side.dot(axis) < 0 ? Vector3d(-side) : side;
    };
    const int64_t from = std::min(best_start + kAxisLead, last);
    const int64_t to = std::min(best_end + kAxisLead, last);
    for (int64_t k = from; k <= to;) {
      const int j = k > 0 ? block(k) : 0;
      if (at[j] == k) {
        add(smoothOrients_[j]);
        ++k;
        continue;
      }
      const int64_t end = std::min(at[j] - 1, to);
      const int64_t summed = std::min(end - k + 1, budget);
      if (summed > 0) {
        sum += SidesAlongArc(smoothOrients_[j - 1], smoothOrients_[j], at[j] - at[j - 1],
                             k - at[j - 1], summed, axis);
        budget -= summed;
      }
      k = end + 1;
    }
    mainAxis_ = sum.norm() > 0 ? Vector3d(sum.normalized()) : axis;
    mainAxisUp_ = z;
  }
  mainAxisStatus_ = kMainAxisFound;
}

FilterInterf::Quaternion FootageRotation3dFilter_FIR::MainAxisLook(const Quaternion& q) const {
  const Vector3d rotated = q * referenceVector_;
  if (mainAxisStatus_ != kMainAxisFound) {
    return Quaternion(LookAtRotation(-rotated, Vector3d::UnitZ()));
  }
  const Vector3d d = Normalised(-rotated);
  Vector3d side = d.cross(mainAxis_);
  if (side.norm() <= std::numeric_limits<double>::epsilon()) {
    side = d.cross(mainAxis_ + Vector3d(1e-6, 0, 0));
  }
  side = Normalised(side);
  const Vector3d up = Normalised(side.cross(d));
  Matrix3d frame;
  frame << d, up, side;
  return Quaternion(frame);
}

int32_t FootageRotation3dFilter_FIR::Filter(double t, Quaternion* out) {
  *out = Quaternion::Identity();
  if (stabType_ == kStill) {
    *out = Quaternion(0, 0, 0, 1);  // w, x, y, z: half a turn about z
    return kFiltered;
  }
  if (smoothOrients_.empty()) return kNotSmoothed;
  const Quaternion q = SmoothedAt(t) * boundry_->faceOrientation * outputRotation_;
  switch (stabType_) {
    case kStabOff:
    case kFreeFootage:
    case TVQ_RELATIVE_HORIZON_LINE_REFINE:
    case TVQ_ABSOLUTE_HORIZON_LINE_REFINE:
      *out = q;
      return kFiltered;
    case kMainAxisDirectional:
      *out = MainAxisLook(q);
      return kFiltered;
    default:
      break;
  }
  Vector3d up = Vector3d::UnitZ();
  const size_t count = std::min(upVectors_.size(), times_.size());
  if (count > 0) {
    if (count < 2 || !(t > times_[0])) {
      up = upVectors_[0];
    } else if (!(t < times_[count - 1])) {
      up = upVectors_[count - 1];
    } else {
      const int i = FindInterval(times_, t, 0, static_cast<int>(count) - 1);
      double step = times_[i + 1] - times_[i];
      if (step <= 0) step += std::numeric_limits<double>::min();
      up = SlerpVector3(upVectors_[i], upVectors_[i + 1], (t - times_[i]) / step);
      if (step > LeftOutAfter()) up = UpWithinLeftOut(t, i, up);
    }
  }
  Vector3d forward = q * TypeReferenceVector();
  if (stabType_ == kZDirectional) forward.z() = 0;
  *out = Quaternion(LookAtRotation(-Normalised(forward), up));
  return kFiltered;
}

double FootageRotation3dFilter_FIR::GetLookUpRate(double angle, const double direction[3]) {
  const Vector3d v(direction[0], direction[1], direction[2]);
  const double limit = std::cos(kPi / 2 - angle);
  const auto steep = [&](const Quaternion& q) { return std::abs(Normalised(q * v).z()) > limit; };
  const double gap = LeftOutAfter();
  if (!std::isfinite(gap) || smoothOrients_.size() != times_.size() || !(v.norm() > 0)) {
    int count = 0;
    for (const Quaternion& q : smoothOrients_) count += steep(q) ? 1 : 0;
    return static_cast<double>(count) / static_cast<double>(smoothOrients_.size());
  }
  // Fed every step, each step left out has the smoothed view that the filter answers there: on
  // the arc between the views either side, counted in closed form, or for the horizon-levelling
  // types the camera's view levelled, counted step by step up to as many steps as the feed fed or
  // the least that their levelling feeds, and past that as the arc.
  const bool levelling = stabType_ == TVQ_ABSOLUTE_HORIZON_LINE_REFINE ||
                         stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE;
  const bool stepped = levelling && !stepTimes_.empty();
  const std::vector<double>& times = stepped ? stepTimes_ : times_;
  const Quaternions& views = stepped ? stepViews_ : smoothOrients_;
  const double step = (times_.back() - times_.front()) / double(SpacedCount() - 1);
  const Vector3d unit = v.normalized();
  int64_t budget = std::max<int64_t>(kLeastFedSteps, static_cast<int64_t>(times_.size()));
  // Counted in doubles, which hold every count of a feed's steps, and those of a damaged path
  // handed back, whose times may stand for more, without overflow; out of those counted, which for
  // a feed are the steps it stands for.
  double count = 0, counted = static_cast<double>(views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    count += steep(views[i]) ? 1 : 0;
    if (i + 1 == views.size()) break;
    const double span = times[i + 1] - times[i];
    if (!(span > gap)) continue;
    const double rounded = std::round(span / step);
    if (!(rounded >= 2 && rounded < 1e15)) continue;
    const auto steps = static_cast<int64_t>(rounded);
    counted += rounded - 1;
    if (levelling && steps - 1 <= budget) {
      budget -= steps - 1;
      for (int64_t k = 1; k < steps; ++k) {
        count += steep(SmoothedAt(times[i] + span * static_cast<double>(k) / rounded)) ? 1 : 0;
      }
      continue;
    }
    count += static_cast<double>(SteepStepsAlongArc(views[i], views[i + 1], steps, unit, limit));
  }
  return count / counted;
}

uint32_t FootageRotation3dFilter_FIR::GetMemorySize() {
  return static_cast<uint32_t>(976 + 32 * rawOrients_.size() + 8 * times_.size() +
                               32 * smoothOrients_.size());
}

int32_t FootageRotation3dFilter_FIR::GetFootageFilterData(std::vector<double>* times,
                                                          Quaternions* orients) {
  times->clear();
  orients->clear();
  if (times_.empty()) return kNoFootageData;
  *times = times_;
  *orients = smoothOrients_;
  return 0;
}

bool FootageRotation3dFilter_FIR::IsTrack(const std::vector<double>& times,
                                          const Quaternions& orients) {
  if (times.empty() || times.size() != orients.size()) return false;
  return std::all_of(times.begin(), times.end(), [](double t) { return std::isfinite(t); }) &&
         std::all_of(orients.begin(), orients.end(),
                     [](const Quaternion& q) { return q.coeffs().allFinite(); });
}

int32_t FootageRotation3dFilter_FIR::SetFootageFilterData(const std::vector<double>& times,
                                                          const Quaternions& orients) {
  if (!IsTrack(times, orients)) return kNoFootageData;
  if (TakeTrack(times, orients) || !KeepsLeftOutSteps()) return 0;
  // The lists handed in may be the filter's own, which Process replaces.
  const std::vector<double> handedTimes = times;
  const Quaternions handed = orients;
  ProcessForLeftOutSteps([&] { return SameBits(smoothOrients_, handed); },
                         [&] { TakeTrack(handedTimes, handed); });
  return 0;
}

bool FootageRotation3dFilter_FIR::KeepsLeftOutSteps() const {
  const bool levelling = stabType_ == TVQ_ABSOLUTE_HORIZON_LINE_REFINE ||
                         stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE;
  return levelling && orientationSource_ && boundry_ && rawOrients_.size() == times_.size() &&
         std::isfinite(LeftOutAfter());
}

void FootageRotation3dFilter_FIR::ProcessForLeftOutSteps(const std::function<bool()>& made,
                                                         const std::function<void()>& take) {
  bool same = false;
  try {
    same = Process() == 0 && made();
  } catch (const std::bad_alloc&) {
    same = false;
  }
  if (!same) take();
}

bool FootageRotation3dFilter_FIR::TakeTrack(const std::vector<double>& times,
                                            const Quaternions& orients) {
  // A feed's count of steps is that of the times it fed; other times stand for no more samples
  // than they hold, and the steps of their gaps are no steps of the orientation source.
  const bool fed = AreFedTimes(times);
  const bool held = fed && SameBits(orients, smoothOrients_);
  if (!fed) feedCount_ = 0;
  times_ = times;
  smoothOrients_ = orients;
  if (!held) ForgetFedSteps();
  ForgetLeftOutUps();
  upVectors_.clear();
  if (boundry_) DeriveBesideThePath();
  return held;
}

void FootageRotation3dFilter_FIR::DeriveBesideThePath() {
  if (stabType_ == kStabOff || times_.empty()) return;
  if (openGLMode_) boundry_->snappedLensOrientation = OpenGLViewOrientation();
  SetProjectBoundryRoll(*boundry_, 0);
  const bool rolled = stabType_ == kFreeFootage || stabType_ == TVQ_RELATIVE_HORIZON_LINE_REFINE;
  if (rolled && boundry_->GetMinimalRotateThreshold() > 0) {
    SetProjectBoundryRoll(*boundry_, GetEveryStepGravityRoll());
  }
  if (stabType_ == kFullDirectional && boundry_->mode != kBoundrySplitFrame) TrackUpVectors();
  if (stabType_ == kMainAxisDirectional) AnalyseMainAxis();
}

Eigen::Vector3d FootageRotation3dFilter_FIR::GetAngularVelocity(double t) const {
  constexpr double kHalfSpan = 0.05;
  const Quaternion step =
      InterpolateSmoothed(t - kHalfSpan).conjugate() * InterpolateSmoothed(t + kHalfSpan);
  return QuaternionToRotationVector(step) / (2 * kHalfSpan);
}

bool FootageRotation3dFilter_FIR::Serialize(ByteArchiveWriter& out) const {
  out.WriteString(kTag);
  FootageFilterBase_FIR::Serialize(out);
  out.WriteVec3(referenceVector_).WriteQuaternion(spareRotation_);
  out.WriteU64(spareAngle_).WriteU64(spareCosine_).WriteInt32(spareCount_);
  out.WriteVec3(spareDirection_).WriteVec3(mainAxisUp_).WriteVec3(mainAxis_);
  out.WriteInt32(mainAxisStatus_).WriteU64(samplePeriod_).WriteU64(sampleRate_);
  out.WriteVec3List(upVectors_);
  return true;
}

bool FootageRotation3dFilter_FIR::Deserialize(ByteArchiveReader& in) {
  return in.ReadTag() == kTag && FootageRotation3dFilter_FIR::DeserializeFields(in);
}

bool FootageRotation3dFilter_FIR::DeserializeFields(ByteArchiveReader& in) {
  // A fresh filter reads the archive, so that a short or inconsistent one leaves this as it was.
  FootageRotation3dFilter_FIR read;
  if (!read.ReadFields(in)) return false;
  FootageFilterBase_FIR::TakeArchived(read);
  referenceVector_ = read.referenceVector_;
  spareRotation_ = read.spareRotation_;
  spareAngle_ = read.spareAngle_;
  spareCosine_ = read.spareCosine_;
  spareCount_ = read.spareCount_;
  spareDirection_ = read.spareDirection_;
  mainAxisUp_ = read.mainAxisUp_;
  mainAxis_ = read.mainAxis_;
  mainAxisStatus_ = read.mainAxisStatus_;
  samplePeriod_ = read.samplePeriod_;
  sampleRate_ = read.sampleRate_;
  upVectors_ = std::move(read.upVectors_);
  ForgetFedSteps();
  ForgetLeftOutUps();
  return true;
}

bool FootageRotation3dFilter_FIR::ReadFields(ByteArchiveReader& in) {
  if (!FootageFilterBase_FIR::Deserialize(in)) return false;
  std::vector<Vector3d> ups;
  in.ReadVec3(referenceVector_).ReadQuaternion(spareRotation_);
  in.ReadU64(spareAngle_).ReadU64(spareCosine_).ReadInt32(spareCount_);
  in.ReadVec3(spareDirection_).ReadVec3(mainAxisUp_).ReadVec3(mainAxis_);
  in.ReadInt32(mainAxisStatus_).ReadU64(samplePeriod_).ReadU64(sampleRate_);
  in.ReadVec3List(ups);
  if (!ups.empty() && ups.size() != smoothOrients_.size()) return false;
  upVectors_ = std::move(ups);
  return true;
}

}  // namespace tvq
