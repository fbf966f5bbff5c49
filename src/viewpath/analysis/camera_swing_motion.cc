/*
 * Finds the swings of a camera in its orientation track and gives a virtual camera that follows
 * the long ones. A body axis is set or detected first; CalculateSwingMotion then carries it into
 * the world, reads one unwrapped angle per 2 ms step in the plane it sweeps, and cuts the series
 * at its turning points into rising (counter-clockwise) and falling (clockwise) swings. Swings are
 * index pairs into gridTimes_ and swingAngles_, so grid, angles and swings have to be replaced
 * together. Queries on long swings trim them again through Kept, in the order in which BuildPaths
 * stored its axes.
 */
#include "viewpath/analysis/camera_swing_motion.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/angles.h"
#include "geometry/gyro_type.h"
#include "geometry/look_at.h"
#include "geometry/rotation.h"
#include "stabilizer/path/direction_smoothing.h"
#include "viewpath/analysis/accel_resampling.h"

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::Matrix3Xd;
using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr int kOwnFilterType = 6;
constexpr int kBins = 10;
constexpr double kFollowStep = 0.002;
constexpr double kLongSwing = 6.126105674500097;   // 1.95 pi
// Trimmed keeps this much on either side of a swing's middle, so 2.16 pi in all: a full turn and a
// little overlap.
constexpr double kHalfKept = 3.392920065876977;    // 1.08 pi
constexpr double kPathStep = 0.03490658503988659;  // 2 degrees
constexpr double kTrackStep = 0.033;

// The normal of the plane that the directions span least: the last right singular vector.
Vector3d LeastSpannedAxis(const Matrix3d& scatter) {
  // Singular values come in falling order, so column 2 belongs to the smallest. The sign of the
  // vector is free: one plane can give either normal, which SwingMotionRotation has to allow for.
  return Eigen::JacobiSVD<Matrix3d>(scatter, Eigen::ComputeFullV).matrixV().col(2);
}

// A zero vector comes back unchanged, since dividing by its norm would fill it with NaN.
Vector3d Normalised(const Vector3d& v) {
  const double norm = v.norm();
  return norm > 0 ? Vector3d(v / norm) : v;
}

}  // namespace

CameraSwingMotion::CameraSwingMotion(std::shared_ptr<Stabilizer::GyroStabilizer> stabilizer)
    : stabilizer_(std::move(stabilizer)) {}

CameraSwingMotion::CameraSwingMotion(const std::vector<ImuSample>& samples, int gyro_type)
    : stabilizer_(std::make_shared<Stabilizer::GyroStabilizer>(gyro_type, kOwnFilterType, 1)) {
  stabilizer_->Process(samples, true, false);
}

CameraSwingMotion::CameraSwingMotion(const std::vector<RawImuSample>& records, int gyro_type)
    : stabilizer_(std::make_shared<Stabilizer::GyroStabilizer>(gyro_type, kOwnFilterType, 1)) {
  stabilizer_->ProcessRaw(records, true, false);
}

Quaterniond CameraSwingMotion::OrientationAt(double t) const {
  Quaterniond q = Quaterniond::Identity();
  if (stabilizer_) stabilizer_->GetQuaternion(t, q);
  return q;
}

double CameraSwingMotion::UnwrapAngle(double angle, double previous) {
  const double k = (previous - angle) / (2 * kPi);
  // Whole turns in doubles: the same as 32-bit counts as far as those reach, and beyond them still
  // whole turns.
  const double lo = angle + 2 * kPi * std::floor(k);
  const double hi = angle + 2 * kPi * std::ceil(k);
  return lo + hi > 2 * previous ? lo : hi;
}

bool CameraSwingMotion::DetectSwingAxis(const std::vector<RawImuSample>& records,
                                        bool axes_remapped) {
  std::vector<ImuSample> samples;
  samples.reserve(records.size());
  for (const RawImuSample& record : records) samples.push_back(record.ToImuSample());
  return DetectSwingAxis(samples, axes_remapped);
}

// Sums the smoothed pull over the samples where it is strong and takes the coordinate axis closest
// to that sum. Run it before CalculateSwingMotion, which follows the axis chosen here and refills
// gridTimes_ with its own steps.
bool CameraSwingMotion::DetectSwingAxis(const std::vector<ImuSample>& input, bool axes_remapped) {
  if (input.empty() || !stabilizer_) return false;
  std::vector<ImuSample> kept = StrictlyRisingSamples(input);
  // A spline needs two knots, and the grid a time before the last.
  if (kept.size() < 2) return false;
  if (!axes_remapped) {
    // The remapping changes the samples in place, which is why it works on the copy and not on the
    // caller's input.
    for (ImuSample& sample : kept) RemapImuAxes(sample, stabilizer_->GetGyroType());
  }
  if (!ResampleAcceleration(kept, sampleRate_, gridTimes_, accel_)) return false;
  // The swings of an earlier run index the grid that this one has replaced.
  ClearSwings();
  const int n = static_cast<int>(gridTimes_.size());
  std::vector<Quaterniond> q(n);
  for (int j = 0; j < n; ++j) q[j] = OrientationAt(gridTimes_[j]);
  if (!SwingDirections(accel_, q, sampleRate_, linearAccel_, smoothedAccel_, directions_)) {
    return false;
  }

  std::vector<double> magnitude(n);
  double largest = 0;
  for (int j = 0; j < n; ++j) largest = std::max(largest, magnitude[j] = directions_.col(j).norm());
  // The epsilon keeps the width above zero when no direction has any length; the magnitudes then
  // all fall into bin 0 and the test below gives up.
  const double width = largest / kBins + std::numeric_limits<double>::epsilon();
  std::vector<int> counts(kBins, 0);
  for (double m : magnitude) ++counts[HistogramBin(m / width, kBins)];
  if (counts[0] > 0.9 * n) return false;
  int limit = kBins, valley = 0;
  // Looks for the emptiest bin as the border between weak and strong samples, moving down until
  // more than 35% lie at or above it. With 100 samples in bins 30, 10, 5, 15, 20, 10, 5, 3, 1, 1
  // it tries bin 8 (2 above), then bin 7 (5 above), then bin 2 (60 above) and stops there. Bin 0
  // holds everything above it, so the search ends there at the latest.
  for (int attempt = 0; attempt < 20; ++attempt) {
    valley = limit > 0 ? static_cast<int>(std::min_element(counts.begin(), counts.begin() + limit) -
                                          counts.begin())
                       : 0;
    int above = 0;
    for (int b = valley; b < kBins; ++b) above += counts[b];
    if (above > 0.35 * n) break;
    limit = valley;
  }
  // The pulls are added with their signs, so those to opposite sides cancel and a steady one
  // stands out.
  Vector3d sum = Vector3d::Zero();
  for (int j = 0; j < n; ++j) {
    if (magnitude[j] > valley * width) sum += smoothedAccel_.col(j);
  }
  // The component largest in size decides, a tie goes to the earlier axis, and the sign is
  // dropped: a sum of (1, -9, 2) gives (0, 1, 0).
  int k = 0;
  if (std::abs(sum.y()) > std::abs(sum.x())) k = 1;
  if (std::abs(sum.z()) > std::abs(sum.x()) && std::abs(sum.z()) > std::abs(sum.y())) k = 2;
  swingAxis_ = Vector3d::Unit(k);
  accel_.resize(3, 0);
  linearAccel_.resize(3, 0);
  smoothedAccel_.resize(3, 0);
  return true;
}

void CameraSwingMotion::ClearSwings() {
  swingAngles_.clear();
  clockwiseSwings_.clear();
  counterClockwiseSwings_.clear();
  clockwiseDirections_.clear();
  clockwiseDirectionTimes_.clear();
  counterClockwiseDirections_.clear();
  counterClockwiseDirectionTimes_.clear();
  clockwiseAxes_.clear();
  counterClockwiseAxes_.clear();
}

// Needs swingAxis_ to be final, as everything found here depends on it. Without a stabiliser the
// result is empty and still counts as success.
bool CameraSwingMotion::CalculateSwingMotion() {
  gridTimes_.clear();
  ClearSwings();
  if (!stabilizer_) return true;
  if (!TrackCanBeStepped(*stabilizer_, kFollowStep)) return false;

  // Starting from the identity adds the same spread in every direction, so it does not turn the
  // normal, and it keeps the normal defined for an empty track.
  Matrix3d scatter = Matrix3d::Identity();
  std::vector<Vector3d> followed;
  const double end = stabilizer_->GetEndTime();
  for (double t = stabilizer_->GetStartTime(); t < end; t += kFollowStep) {
    gridTimes_.push_back(t);
    // Orientations are world to body, so the conjugate carries the body axis into the world.
    followed.push_back(OrientationAt(t).conjugate() * swingAxis_);
    scatter += followed.back() * followed.back().transpose();
  }
  planeNormal_ = LeastSpannedAxis(scatter);
  const int n = static_cast<int>(gridTimes_.size());
  swingAngles_.resize(n);

  const Vector3d e = planeNormal_;
  // The angle is counted from world z towards u, which is horizontal and lies in the swing plane.
  // For a normal of (1, 0, 0), u is (0, -1, 0), and a direction of (0, -1, 0) reads pi / 2.
  const Vector3d u = Normalised(Vector3d(e.y(), -e.x(), 0));
  const Vector3d r = Vector3d::UnitZ();
  double previous = 0;
  for (int i = 0; i < n; ++i) {
    previous = swingAngles_[i] =
        UnwrapAngle(std::atan2(followed[i].dot(u), followed[i].dot(r)), previous);
  }

  // A change of sign in the steps closes one stretch and opens the next at the following index;
  // stretches of pi or less are dropped. Angles 0, 2, 4, 3, 1, -1, 0 give the rising swing (0, 2)
  // and the falling swing (3, 5), each covering 4 radians. Only a turn closes a stretch, so the
  // one still running at the end of the track is not listed.
  int rising = 0, falling = 0;
  std::vector<double> d(n, 0);
  for (int i = 1; i < n; ++i) d[i] = swingAngles_[i] - swingAngles_[i - 1];
  for (int i = 1; i < n; ++i) {
    if (d[i - 1] >= 0 && d[i] < 0) {
      if (std::abs(swingAngles_[i - 1] - swingAngles_[rising]) > kPi) {
        counterClockwiseSwings_.emplace_back(rising, i - 1);
      }
      falling = i;
    } else if (d[i - 1] < 0 && d[i] >= 0) {
      if (std::abs(swingAngles_[i - 1] - swingAngles_[falling]) > kPi) {
        clockwiseSwings_.emplace_back(falling, i - 1);
      }
      rising = i;
    }
  }
  // Shifts each later swing by whole turns so that it starts within pi of the end of the one
  // before it in the same direction, which makes their angles comparable in MergedPeriods. If one
  // ends at 7 and the next starts at 0.5, the next is lifted to start at 6.78. The two lists share
  // no index, so neither pass disturbs the other.
  for (const auto* swings : {&counterClockwiseSwings_, &clockwiseSwings_}) {
    for (size_t k = 1; k < swings->size(); ++k) {
      double p = swingAngles_[(*swings)[k - 1].second];
      for (int j = (*swings)[k].first; j <= (*swings)[k].second; ++j) {
        p = swingAngles_[j] = UnwrapAngle(swingAngles_[j], p);
      }
    }
  }
  BuildPaths(true);
  BuildPaths(false);
  return true;
}

// Relies on the angle running one way within a swing. The last index is the answer when nothing
// before it passes the target. Equality counts only when falling, so a falling swing asked for its
// own start angle gives its first index, a rising one a later index.
int CameraSwingMotion::FirstCrossing(const Swing& swing, double target, bool falling) const {
  for (int c = swing.first; c < swing.second; ++c) {
    if (falling ? swingAngles_[c] <= target : swingAngles_[c] > target) return c;
  }
  return swing.second;
}

double CameraSwingMotion::CrossingTime(const Swing& swing, double target, bool falling) const {
  const int c = FirstCrossing(swing, target, falling);
  if (c <= swing.first) return gridTimes_[swing.first];
  if (c >= swing.second) return gridTimes_[swing.second];
  const double before = swingAngles_[c - 1], at = swingAngles_[c];
  double divisor = falling ? before - at : at - before;
  constexpr double kSmallest = 2.220446049250313e-16;
  if (std::abs(divisor) < kSmallest) divisor = divisor < 0 ? -kSmallest : kSmallest;
  const double f = std::clamp((falling ? before - target : target - before) / divisor, 0.0, 1.0);
  return f * gridTimes_[c] + (1 - f) * gridTimes_[c - 1];
}

// A rising swing from 0 to 10 has its middle at 5 and is cut to about 1.61 to 8.39; one from 0 to
// 6.5 is shorter than the limit and keeps its range.
CameraSwingMotion::Swing CameraSwingMotion::Trimmed(const Swing& swing, bool falling) const {
  if (swing.second <= swing.first) return {swing.first, swing.first};
  const double a = swingAngles_[swing.first], b = swingAngles_[swing.second];
  const double middle = (a + b) / 2;
  const double hi = std::min(std::max(a, b), middle + kHalfKept);
  const double lo = std::max(std::min(a, b), middle - kHalfKept);
  if (falling) return {FirstCrossing(swing, hi, true), FirstCrossing(swing, lo, true)};
  return {FirstCrossing(swing, lo, false), FirstCrossing(swing, hi, false)};
}

// Swings come out in their stored order and depend only on the angles, so entry i here belongs to
// entry i of the axes that BuildPaths appended. A change to the selection must reach both users
// alike.
std::vector<CameraSwingMotion::Swing> CameraSwingMotion::Kept(const std::vector<Swing>& swings,
                                                              bool falling) const {
  std::vector<Swing> kept;
  for (const Swing& swing : swings) {
    if (std::abs(swingAngles_[swing.first] - swingAngles_[swing.second]) > kLongSwing) {
      kept.push_back(Trimmed(swing, falling));
    }
  }
  return kept;
}

// Samples each kept swing at equal angles, not equal times, so a stretch where the camera lingers
// weighs no more than a fast one in the fitted axis.
void CameraSwingMotion::BuildPaths(bool clockwise) {
  auto& directions = clockwise ? clockwiseDirections_ : counterClockwiseDirections_;
  auto& times = clockwise ? clockwiseDirectionTimes_ : counterClockwiseDirectionTimes_;
  auto& axes = clockwise ? clockwiseAxes_ : counterClockwiseAxes_;
  for (const Swing& swing :
       Kept(clockwise ? clockwiseSwings_ : counterClockwiseSwings_, clockwise)) {
    const double start = swingAngles_[swing.first], end = swingAngles_[swing.second];
    const double delta = clockwise ? start - end : end - start;
    // Rounding down makes the steps slightly wider than 2 degrees: 6.3 radians give 180 samples
    // 0.035 apart. The loop stops one step before the end angle, as the path is smoothed as a
    // closed one.
    const int count = static_cast<int>(std::floor(delta / kPathStep));
    std::vector<Vector3d> path;
    std::vector<double> path_times;
    for (int i = 0; i < count; ++i) {
      const double target = clockwise ? start - i * delta / count : start + i * delta / count;
      const double t = CrossingTime(swing, target, clockwise);
      path.push_back(OrientationAt(t).conjugate() * swingAxis_);
      path_times.push_back(t);
    }
    SmoothClosedDirectionPath(path, 5.0, 20);
    Matrix3d scatter = Matrix3d::Identity();
    for (const Vector3d& p : path) scatter += p * p.transpose();
    axes.push_back(LeastSpannedAxis(scatter));
    directions.insert(directions.end(), path.begin(), path.end());
    times.insert(times.end(), path_times.begin(), path_times.end());
  }
}

double CameraSwingMotion::SwingAngleAt(double t) const {
  // The sizes differ after DetectSwingAxis, which replaces the grid and empties the angles; the
  // answer is then 0. Times outside the grid take the angle at the nearer end.
  const int n = static_cast<int>(std::min(gridTimes_.size(), swingAngles_.size()));
  if (n == 0) return 0;
  const int j = static_cast<int>(std::upper_bound(gridTimes_.begin(), gridTimes_.begin() + n, t) -
                                 gridTimes_.begin());
  if (j == 0) return swingAngles_[0];
  if (j == n) return swingAngles_[n - 1];
  const double f = (t - gridTimes_[j - 1]) / (gridTimes_[j] - gridTimes_[j - 1]);
  return swingAngles_[j - 1] + f * (swingAngles_[j] - swingAngles_[j - 1]);
}

// Picks the kept swing around `t`, interpolates the smoothed direction there, and builds an up
// vector from the swing's own axis and the angle at `t`.
Quaterniond CameraSwingMotion::SwingMotionRotation(double t, bool clockwise) const {
  const auto kept = Kept(clockwise ? clockwiseSwings_ : counterClockwiseSwings_, clockwise);
  const auto& axes = clockwise ? clockwiseAxes_ : counterClockwiseAxes_;
  size_t index = kept.size();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (gridTimes_[kept[i].first] <= t && t <= gridTimes_[kept[i].second]) {
      index = i;
      break;
    }
  }
  // Asked outside every kept swing there is nothing to follow.
  if (index >= kept.size() || index >= axes.size()) return Quaterniond::Identity();
  const Vector3d turn_axis = axes[index];

  const auto& directions = clockwise ? clockwiseDirections_ : counterClockwiseDirections_;
  const auto& times = clockwise ? clockwiseDirectionTimes_ : counterClockwiseDirectionTimes_;
  const size_t count = std::min(directions.size(), times.size());
  Vector3d v = Vector3d::Zero();
  if (count == 1) {
    v = directions[0];
  } else if (count > 1) {
    size_t lo = 0, hi = count - 1;
    while (lo + 1 < hi) {
      const size_t probe = (lo + hi) / 2;
      (times[probe] <= t ? lo : hi) = probe;
    }
    // The search never compares the upper end it starts with, so that entry is checked here.
    const size_t b = times[lo + 1] <= t ? lo + 1 : lo;
    if (b + 1 < count) {
      const double span = times[b + 1] - times[b];
      const double f = std::abs(span) <= 1e-21 ? 0 : (t - times[b]) / span;
      v = SlerpVector3(directions[b], directions[b + 1], f);
    } else {
      v = directions[count - 1];
    }
  }
  if (!(v.norm() > 0)) return Quaterniond::Identity();
  double angle = SwingAngleAt(t);
  // The fitted axis may point against planeNormal_, to which the angle refers. That reverses
  // `side` below, and the negated angle keeps `up` at right angles to the view.
  if (turn_axis.dot(planeNormal_) < 0) angle = -angle;
  // This is the turn axis with its part along v removed. For an axis of (1, 0, 0) and an angle s,
  // v is (0, -sin s, cos s), `side` is (0, 1, 0) and `up` becomes (0, cos s, sin s), square to v.
  const Vector3d w = v.cross(turn_axis).cross(v);
  const Vector3d side = Normalised(Vector3d(-w.y(), w.x(), 0));
  const Vector3d up = Normalised(std::cos(angle) * side + std::sin(angle) * Vector3d::UnitZ());
  return Quaterniond(LookAtRotation(v, up));
}

std::vector<CameraSwingMotion::Period> CameraSwingMotion::GetLargestSwings(
    std::vector<uint8_t>& clockwise, int max_count) const {
  std::vector<Period> periods;
  clockwise.clear();
  if (!HasSwings()) return periods;
  struct Entry {
    Period period;
    double magnitude;
    uint8_t clockwise;
  };
  std::vector<Entry> entries;
  for (const bool falling : {true, false}) {
    for (const Swing& swing : Kept(falling ? clockwiseSwings_ : counterClockwiseSwings_, falling)) {
      // The size is that of the trimmed swing, so very long swings all count as about 2.16 pi.
      entries.push_back({{gridTimes_[swing.first], gridTimes_[swing.second]},
                         std::abs(swingAngles_[swing.first] - swingAngles_[swing.second]),
                         static_cast<uint8_t>(falling ? 1 : 0)});
    }
  }
  // Being stable, the sort leaves clockwise swings first among equals, as they were collected
  // first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.magnitude > b.magnitude; });
  // A negative `max_count` is taken as 0 and gives an empty list.
  if (static_cast<int>(entries.size()) > max_count) entries.resize(std::max(max_count, 0));
  for (const Entry& entry : entries) {
    periods.push_back(entry.period);
    clockwise.push_back(entry.clockwise);
  }
  return periods;
}

std::vector<CameraSwingMotion::Period> CameraSwingMotion::Periods(
    const std::vector<Swing>& swings) const {
  std::vector<Period> periods;
  for (const Swing& swing : swings) {
    periods.emplace_back(gridTimes_[swing.first], gridTimes_[swing.second]);
  }
  return periods;
}

std::vector<CameraSwingMotion::Period> CameraSwingMotion::GetClockwisePeriods() const {
  return Periods(Kept(clockwiseSwings_, true));
}
std::vector<CameraSwingMotion::Period> CameraSwingMotion::GetCounterClockwisePeriods() const {
  return Periods(Kept(counterClockwiseSwings_, false));
}
// Raw periods run from one turning point to the next and include each swing of more than pi; the
// getters above pass through Kept, with its longer limit and its trimming.
std::vector<CameraSwingMotion::Period> CameraSwingMotion::GetRawClockwisePeriods() const {
  return Periods(clockwiseSwings_);
}
std::vector<CameraSwingMotion::Period> CameraSwingMotion::GetRawCounterClockwisePeriods() const {
  return Periods(counterClockwiseSwings_);
}

std::vector<CameraSwingMotion::Period> CameraSwingMotion::MergedPeriods(
    const std::vector<Swing>& swings, bool falling) const {
  std::vector<Period> angles;
  for (const Swing& swing : swings) {
    angles.emplace_back(swingAngles_[swing.first], swingAngles_[swing.second]);
  }
  for (size_t k = 1; k < angles.size(); ++k) {
    // Falling swings from 5 to -1 and from 0 to -6 overlap, as -1 is below 0; both borders move to
    // -0.5, so the first period ends and the second begins where its swing passes that angle.
    if (angles[k - 1].second < angles[k].first) {
      const double mean = (angles[k - 1].second + angles[k].first) / 2;
      angles[k - 1].second = angles[k].first = mean;
    }
  }
  std::vector<Period> periods;
  for (size_t k = 0; k < swings.size(); ++k) {
    periods.emplace_back(CrossingTime(swings[k], angles[k].first, falling),
                         CrossingTime(swings[k], angles[k].second, falling));
  }
  return periods;
}

std::vector<CameraSwingMotion::Period> CameraSwingMotion::GetClockwiseMergedPeriods() const {
  return MergedPeriods(clockwiseSwings_, true);
}
std::vector<CameraSwingMotion::Period> CameraSwingMotion::GetCounterClockwiseMergedPeriods() const {
  return MergedPeriods(counterClockwiseSwings_, false);
}

// The index refers to the raw list, not to the kept swings or their axes. Both ends belong to a
// swing; -1 means that `t` lies in none.
int CameraSwingMotion::FindSwing(double t, bool clockwise) const {
  const auto& swings = clockwise ? clockwiseSwings_ : counterClockwiseSwings_;
  for (size_t i = 0; i < swings.size(); ++i) {
    if (gridTimes_[swings[i].first] <= t && t <= gridTimes_[swings[i].second]) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void CameraSwingMotion::BuildTimeTracks(const std::vector<Swing>& swings,
                                        std::vector<Vector3d>& directions,
                                        std::vector<double>& times) const {
  for (const Swing& swing : swings) {
    const double end = gridTimes_[swing.second];
    for (double t = gridTimes_[swing.first]; t < end; t += kTrackStep) {
      directions.push_back(OrientationAt(t).conjugate() * swingAxis_);
      times.push_back(t);
    }
    // The steps rarely land on the end, so it is added on its own and the track reaches the
    // turning point exactly.
    directions.push_back(OrientationAt(end).conjugate() * swingAxis_);
    times.push_back(end);
  }
  if (!directions.empty()) SmoothDirectionPath(directions, 5.0, 10);
}

void CameraSwingMotion::BuildClockwiseTimeTracks() {
  BuildTimeTracks(clockwiseSwings_, clockwiseDirections_, clockwiseDirectionTimes_);
}

void CameraSwingMotion::BuildCounterClockwiseTimeTracks() {
  BuildTimeTracks(counterClockwiseSwings_, counterClockwiseDirections_,
                  counterClockwiseDirectionTimes_);
}

}  // namespace tvq
