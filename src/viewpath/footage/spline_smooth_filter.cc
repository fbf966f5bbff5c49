#include "viewpath/footage/spline_smooth_filter.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <new>

#include "geometry/angles.h"
#include "geometry/look_at.h"
#include "geometry/rotation.h"

namespace tvq {
namespace {

using Eigen::Vector3d;

constexpr double kPadStep = 0.033;
// Knots every interval up to the filter's floor and this many for each sample; beyond, those
// within kKnotReach intervals of a sample, two for a sample far from others and one an interval
// where the samples stand closer, and over each longer gap between samples one knot in two,
// kGapKnots at most where the path bends little, spread evenly, with which the curve bends across
// the gap as the curve of every knot does: samples 5 s apart give views within 0.006 degrees of
// it, 10 to 60 s apart within 0.0001.
constexpr double kKnotsPerSample = 4;
constexpr double kKnotReach = 1;
constexpr int kGapKnots = 32;
// The curve of a thinned gap lies from that of every knot by about its bend times the square of the
// spacing of its knots: a gap whose slope turns by more than kGapBend rad over its span, against
// that of a gap beside it, takes more knots, as the square root of the bend, up to kMostGapKnots,
// as a pan that the captures catch half a turn on each time bends 6 rad (5e-4 rad from every knot
// with kGapKnots, 5e-5 with these); a short gap that bends so takes every knot, as a shake that
// captures 2 s apart catch at random bends each (2e-4 rad from every knot with one in two). All
// the gaps together take at most the floor's knots more.
constexpr double kGapBend = 0.6;
constexpr int kMostGapKnots = 256;
constexpr int kDumpPointsPerEdge = 12;
// The spacing, in steps, beyond which steps were left out between two samples.
constexpr double kLeftOutGapSteps = 1.5;
// How far the squared length of an axis found from a unit quaternion may stray from 1 by rounding.
constexpr double kUnitAxisTolerance = 1e-12;

// Of the rotation vectors (angle + 2 pi k) axis, the one nearest to `reference`. The whole turns
// k are counted in double: a reference too far out for an int still has its nearest turn.
Vector3d NearestRotationVector(const Vector3d& reference, double angle, const Vector3d& axis) {
  const double c = (reference.dot(axis) - angle) / (2 * kPi);
  const Vector3d up = (std::ceil(c) * 2 * kPi + angle) * axis;
  const Vector3d down = (std::floor(c) * 2 * kPi + angle) * axis;
  return (down - reference).squaredNorm() < (up - reference).squaredNorm() ? down : up;
}

// A rotation vector this long lies near enough to a whole turn that a shake off the path's axis
// may find no vector near it; shorter paths keep their own rotation vectors.
constexpr double kNearWholeTurn = 1.5 * kPi;

// The rotation vector of a unit quaternion, of angle at most half a turn.
Vector3d ShortRotationVector(const Eigen::Quaterniond& q) {
  const Eigen::Quaterniond unit = q.w() < 0 ? Eigen::Quaterniond(-q.coeffs()) : q;
  const double s = unit.vec().norm();
  if (!(s > 0)) return Vector3d::Zero();
  return 2 * std::atan2(s, unit.w()) * unit.vec() / s;
}

}  // namespace

double SplineSmoothFilter::SetSamplePeriod(double period) {
  if (!(period > 0)) return 0;
  samplePeriod_ = period;
  return 1 / period;
}

void SplineSmoothFilter::SetKnotInterval(double seconds) {
  // A grid that does not advance would never end.
  if (seconds > 0) knotInterval_ = seconds;
}

Vector3d SplineSmoothFilter::RotationVectorNear(const Quaternion& q, const Vector3d& reference) {
  // A rotation that is not a number has no angle: the path stays where it was.
  if (!q.coeffs().allFinite()) return reference;
  Quaternion unit = q;
  if (unit.squaredNorm() > 0) unit.normalize();
  double half = std::acos(std::clamp(unit.w(), -1.0, 1.0));
  const double s = std::sin(half);
  Vector3d axis;
  if (s > 0) {
    axis = unit.vec() / s;
    // Near a whole turn w rounds towards -1 apart from the vector part, and the quotient is no
    // unit axis: its rotation vectors stand far apart, and the nearest would be thousands of turns
    // away. There the angle and axis come from the vector part itself.
    if (!(std::abs(axis.squaredNorm() - 1) < kUnitAxisTolerance)) {
      half = std::atan2(unit.vec().norm(), unit.w());
      axis = unit.vec().normalized();
    }
  } else if (reference.norm() > 0) {
    axis = reference.normalized();
  } else {
    return reference;
  }
  return NearestRotationVector(reference, 2 * half, axis);
}

void SplineSmoothFilter::ToRotationVectors(const Quaternions& quaternions,
                                           std::vector<Vector3d>& out) {
  out.clear();
  for (const Quaternion& q : quaternions) {
    out.push_back(out.empty() ? QuaternionToRotationVector(q) : RotationVectorNear(q, out.back()));
  }
}

void SplineSmoothFilter::Feed(const Quaternion& q, double t, double exposure_ms) {
  const Quaternion conjugate = q.conjugate();
  const Vector3d v = RotationVectorNear(conjugate, lastRotationVector_);
  lastRotationVector_ = v;
  if (times_.empty()) {
    for (int k = padCount_; k >= 1; --k) {
      rotationVectors_.push_back(v);
      rawOrients_.push_back(conjugate);
      times_.push_back(t - k * kPadStep);
    }
  }
  rotationVectors_.push_back(v);
  rawOrients_.push_back(conjugate);
  times_.push_back(t);
  if (exposure_ms > 0) exposureLimits_.push_back(ExposureToLimit(exposure_ms));
}

int32_t SplineSmoothFilter::Process() {
  if (rawOrients_.empty()) return -1;
  // A filter read back from an archive has its path but not the rotation vectors.
  if (rotationVectors_.size() != rawOrients_.size())
    ToRotationVectors(rawOrients_, rotationVectors_);
  for (int k = 0; k < padCount_; ++k) {
    rotationVectors_.push_back(rotationVectors_.back());
    rawOrients_.push_back(rawOrients_.back());
    times_.push_back(times_.back() + kPadStep);
  }
  ChartWholeTurns();
  // A fit that finds no memory for its knots fails as a fit that finds no solution does, and
  // leaves no curve.
  try {
    if (!FitSpline()) return -1;
    if (CanTestBoundary()) {
      spline_->ReweightedFit(times_, rotationVectors_,
                             [this](double t) { return IsOutOfBoundary(t); });
    }
  } catch (const std::bad_alloc&) {
    spline_->SetKnots(std::vector<double>{}, Eigen::Matrix3Xd());
    return -1;
  }
  return 0;
}

void SplineSmoothFilter::ChartWholeTurns() {
  turnAxis_ = Vector3d::Zero();
  turnBase_ = Quaternion::Identity();
  const bool nearTurn = std::any_of(rotationVectors_.begin(), rotationVectors_.end(),
                                    [](const Vector3d& v) { return !(v.norm() < kNearWholeTurn); });
  if (!nearTurn || rawOrients_.size() != rotationVectors_.size()) return;
  // The axis of the path's widest turn from its start, summed from its steps, each the turn from
  // one orientation to the next: the shake's steps cancel, and a path that turns back still has
  // its axis where it turned furthest.
  Vector3d sum = Vector3d::Zero(), turned = Vector3d::Zero();
  Quaternion previous = rawOrients_.front().normalized();
  for (size_t i = 1; i < rawOrients_.size(); ++i) {
    const Quaternion current = rawOrients_[i].normalized();
    const Vector3d step = ShortRotationVector(current * previous.conjugate());
    previous = current;
    if (!step.allFinite()) continue;
    sum += step;
    if (sum.squaredNorm() > turned.squaredNorm()) turned = sum;
  }
  if (!(turned.norm() > 0)) return;
  const Vector3d axis = turned.normalized();
  // An orientation q is the turn by angle about the axis, then the rest: q = turn * rest * base,
  // with the rest's axis perpendicular to the turning one. The base is the first orientation's
  // rest, so that a camera held at any tilt while it turns keeps its rest small.
  const auto split = [&](const Quaternion& q, double near, double& angle, Vector3d& rest) {
    const double along = q.vec().dot(axis);
    const double length = std::hypot(along, q.w());
    if (!(length > 0)) return false;
    angle = 2 * std::atan2(along, q.w());
    angle += 2 * kPi * std::round((near - angle) / (2 * kPi));
    // The turn's quaternion, of the angle up to whole turns, which only change its sign.
    const Quaternion turn(q.w() / length, axis.x() * along / length, axis.y() * along / length,
                          axis.z() * along / length);
    rest = ShortRotationVector(turn.conjugate() * q);
    return angle == angle && rest.allFinite();
  };
  double angle = 0;
  Vector3d rest;
  if (!split(rawOrients_.front().normalized(), 0, angle, rest)) return;
  const Quaternion base(
      Eigen::AngleAxisd(rest.norm(), rest.norm() > 0 ? Vector3d(rest.normalized()) : axis));
  std::vector<Vector3d> charted;
  charted.reserve(rawOrients_.size());
  for (const Quaternion& raw : rawOrients_) {
    const Quaternion q = raw.coeffs().allFinite() ? Quaternion(raw.normalized() * base.conjugate())
                                                  : Quaternion(Quaternion::Identity());
    double next = angle;
    if (!raw.coeffs().allFinite() || !split(q, angle, next, rest)) {
      // A rotation that is not a number leaves the path where it was.
      charted.push_back(charted.empty() ? Vector3d::Zero() : charted.back());
      continue;
    }
    angle = next;
    charted.push_back(angle * axis + rest);
  }
  rotationVectors_.swap(charted);
  turnAxis_ = axis;
  turnBase_ = base;
}

bool SplineSmoothFilter::CanTestBoundary() const {
  return boundry_ && boundry_->mode != kBoundryUnmatchedRig && boundry_->model && referenceSource_;
}

bool SplineSmoothFilter::FitSpline() {
  if (times_.empty() || !(knotInterval_ > 0)) return false;
  const double first = times_.front(), last = times_.back();
  std::vector<double> grid = {first};
  // Knots stand every interval. Where that would be many more than the samples, as across a
  // stretch without samples that a feed leaving out the steps of a long pause makes, between the
  // captures of a long time-lapse, or between damaged times, only the knots within kKnotReach
  // intervals of a sample and some over each gap beyond are kept, so that the knots cost the
  // samples and not the seconds. The gaps are counted on their own too: runs of samples far
  // apart, each as dense as a feed's steps, would otherwise buy with their many samples a knot
  // every interval over seconds that hold none, more knots there than the floor and than all the
  // samples.
  const double reach = kKnotReach * knotInterval_;
  const double everyInterval = (last - first) / knotInterval_;
  double gapIntervals = 0;
  for (size_t i = 1; i < times_.size(); ++i) {
    gapIntervals += std::max(0.0, times_[i] - times_[i - 1] - 2 * reach) / knotInterval_;
  }
  const bool thinned =
      !(everyInterval <= knotFloor_ + kKnotsPerSample * static_cast<double>(times_.size())) ||
      !(gapIntervals <= std::max(knotFloor_, static_cast<double>(times_.size())));
  // A grid over the budget leaves no curve, not the last clip's.
  const auto refuse = [&] {
    spline_->SetKnots(std::vector<double>{}, Eigen::Matrix3Xd());
    return false;
  };
  const std::vector<int> gapKnots = thinned ? GapKnots(reach) : std::vector<int>{};
  size_t next = 0;  // The first sample not before the knot.
  // An interval too short to move a time as far from 0 as a damaged one stands ends the knots.
  for (double t = first + knotInterval_; t < last && t + knotInterval_ > t; t += knotInterval_) {
    while (thinned && next < times_.size() && times_[next] < t) ++next;
    if (thinned && next > 0 && next < times_.size() && t - times_[next - 1] > reach &&
        times_[next] - t > reach) {
      const double k = std::ceil((times_[next] - reach - first) / knotInterval_);
      const double jumped = first + k * knotInterval_;
      const double from = std::round((t - first) / knotInterval_);
      // Every second interval of a short gap, or every one where it bends, and the gap's knots
      // over a long one.
      const double most = gapKnots[next] > kGapKnots ? k - from : std::ceil((k - from) / 2);
      const int knots = static_cast<int>(std::min(static_cast<double>(gapKnots[next]), most));
      for (int j = 0; j < knots; ++j) {
        const double at = first + std::round(from + (k - from) * j / knots) * knotInterval_;
        if (at > grid.back() && at < jumped && at < last) grid.push_back(at);
      }
      if (!(static_cast<double>(grid.size()) < knotBudget_)) return refuse();
      if (jumped > t) t = jumped;
      if (!(t < last)) break;
    }
    grid.push_back(t);
    if (!(static_cast<double>(grid.size()) < knotBudget_)) return refuse();
  }
  grid.push_back(last);
  spline_->SetKnots(grid, Eigen::Matrix3Xd::Zero(3, grid.size()));
  std::vector<double>().swap(grid);
  return spline_->Fit(times_, rotationVectors_, StandsFor());
}

std::vector<int> SplineSmoothFilter::GapKnots(double reach) const {
  const size_t n = std::min(times_.size(), rotationVectors_.size());
  std::vector<int> knots(n, kGapKnots);
  const auto slope = [&](size_t i) -> Vector3d {
    const double span = times_[i] - times_[i - 1];
    return span > 0 ? Vector3d((rotationVectors_[i] - rotationVectors_[i - 1]) / span)
                    : Vector3d::Zero();
  };
  double extra = 0;
  for (size_t i = 1; i < n; ++i) {
    const double span = times_[i] - times_[i - 1];
    if (!(span > 2 * reach)) continue;
    const Vector3d here = slope(i);
    double bend = 0;
    if (i >= 2) bend = std::max(bend, (here - slope(i - 1)).norm() * span);
    if (i + 1 < n) bend = std::max(bend, (slope(i + 1) - here).norm() * span);
    if (!(bend > kGapBend)) continue;
    const double wanted =
        std::min(double{kMostGapKnots}, std::ceil(kGapKnots * std::sqrt(bend / kGapBend)));
    knots[i] = static_cast<int>(wanted);
    extra += wanted - kGapKnots;
  }
  // Damaged orientations that bend everywhere buy no more than the floor.
  if (extra > knotFloor_) {
    const double share = knotFloor_ / extra;
    for (int& k : knots) k = kGapKnots + static_cast<int>((k - kGapKnots) * share);
  }
  return knots;
}

FilterInterf::Quaternion SplineSmoothFilter::GetSplineRotation(double t) const {
  if (!spline_ || !spline_->HasCurve()) return Quaternion::Identity();
  const Vector3d v = spline_->Evaluate(t);
  if (turnAxis_.squaredNorm() > 0) {
    const double turned = v.dot(turnAxis_);
    const Vector3d rest = v - turned * turnAxis_;
    const double restAngle = rest.norm();
    Quaternion q(Eigen::AngleAxisd(turned, turnAxis_));
    if (restAngle > 1e-10) q = q * Quaternion(Eigen::AngleAxisd(restAngle, rest / restAngle));
    return (q * turnBase_).normalized();
  }
  const double angle = v.norm();
  if (!(angle > 1e-10)) return Quaternion::Identity();
  return Quaternion(Eigen::AngleAxisd(angle, v / angle));
}

OrientationFunction SplineSmoothFilter::SplineRotation() const {
  return [this](double t) { return GetSplineRotation(t); };
}

bool SplineSmoothFilter::IsOutOfBoundary(double t) const {
  if (!boundry_ || !referenceSource_) return false;
  return boundry_->CheckIfOutofBoundry(t, readoutTime_, readoutAlongRows_, referenceSource_,
                                       SplineRotation());
}

std::vector<double> SplineSmoothFilter::StandsFor() const {
  // The fed samples lie between the pads, and stand for feedCount_ evenly spaced steps.
  const auto pads = static_cast<size_t>(std::max(padCount_, 0));
  if (times_.size() < 2 * pads + 2 || feedCount_ <= times_.size() - 2 * pads) return {};
  const double step =
      (times_[times_.size() - 1 - pads] - times_[pads]) / static_cast<double>(feedCount_ - 1);
  if (!(step > 0)) return {};
  const double gap = kLeftOutGapSteps * step;
  std::vector<double> weights(times_.size(), 1);
  // Each sample beside steps left out takes the half of them nearer to it.
  for (size_t i = 0; i + 1 < times_.size(); ++i) {
    const double spacing = times_[i + 1] - times_[i];
    if (!(spacing > gap)) continue;
    const double half = (spacing / step - 1) / 2;
    weights[i] += half;
    weights[i + 1] += half;
  }
  return weights;
}

FilterInterf::Quaternion SplineSmoothFilter::ViewRotation(double t) const {
  const int n = static_cast<int>(times_.size());
  if (!orientationSource_ || n < 2 || !(times_.front() < t && t < times_.back())) {
    return GetSplineRotation(t);
  }
  const int i = FindInterval(times_, t, 0, n - 1);
  if (!(times_[i + 1] - times_[i] > LeftOutAfter())) return GetSplineRotation(t);
  // Within a gap of steps left out, where the curve of every step follows the camera's own arc,
  // the curve at the nearer sample carried by the camera's turn since.
  const double near = t - times_[i] <= times_[i + 1] - t ? times_[i] : times_[i + 1];
  return (orientationSource_(t).conjugate() * orientationSource_(near) * GetSplineRotation(near))
      .normalized();
}

int32_t SplineSmoothFilter::Filter(double t, Quaternion* out) {
  Quaternion q = ViewRotation(t);
  if (boundry_ && boundry_->model) q = q * boundry_->faceOrientation;
  q = q * outputRotation_;
  if (stabType_ == kFullDirectional) {
    *out = Quaternion(LookAtRotation(-(q * referenceVector_), Vector3d::UnitZ()));
  } else {
    *out = q;
  }
  return 0;
}

void SplineSmoothFilter::Clear() {
  rotationVectors_.clear();
  FootageFilterBase_FIR::Clear();
}

void SplineSmoothFilter::DumpToFile(const std::string& path) {
  if (!boundry_ || !referenceSource_) return;
  std::ofstream file(path, std::ios::trunc);
  if (!file) return;
  std::vector<ProjectBoundry::Point> points;
  for (double t : times_) {
    boundry_->SampleBorderPoints(kDumpPointsPerEdge, points, t, readoutTime_, readoutAlongRows_,
                                 referenceSource_, SplineRotation());
    Eigen::MatrixX2d matrix(points.size(), 2);
    for (size_t i = 0; i < points.size(); ++i) matrix.row(i) = points[i].transpose();
    file << matrix << '\n';
  }
}

void SplineSmoothFilter::DumpSplineSamples(const std::string& path) const {
  if (!spline_) return;
  std::ofstream file(path, std::ios::trunc);
  if (!file) return;
  for (double t : times_) file << t << ' ' << spline_->Evaluate(t) << '\n';
}

void SplineSmoothFilter::DumpRotationVectors(const std::string& path) const {
  std::ofstream file(path, std::ios::trunc);
  if (!file) return;
  const size_t count = std::min(times_.size(), rotationVectors_.size());
  for (size_t i = 0; i < count; ++i) file << times_[i] << ' ' << rotationVectors_[i] << '\n';
}

void SplineSmoothFilter::SetSplineWeights(double a, double b, double value) {
  if (spline_) spline_->SetWeights(a, b, value);
}

void SplineSmoothFilter::RefineRange(const std::vector<int>& indices, bool keep_ends) {
  if (!spline_ || indices.empty()) return;
  const int first = indices.front(), last = indices.back();
  const int count = static_cast<int>(std::min(times_.size(), rotationVectors_.size()));
  if (first < 0 || last < first || last >= count) return;
  spline_->RefineKnots(times_[first], times_[last]);
  spline_->LocalRefit(times_, rotationVectors_, first, last, keep_ends);
}

void SplineSmoothFilter::RefitWithPredicate(const std::function<bool(double)>& reject) {
  if (spline_) spline_->ReweightedFit(times_, rotationVectors_, reject);
}

void SplineSmoothFilter::FindOutOfBoundarySamples(std::vector<int>& out,
                                                  const std::vector<int>& indices) const {
  out.clear();
  if (!boundry_ || !referenceSource_) return;
  for (size_t p = 0; p < indices.size(); ++p) {
    const int i = indices[p];
    if (i >= 0 && i < static_cast<int>(times_.size()) && IsOutOfBoundary(times_[i])) {
      out.push_back(static_cast<int>(p));
    }
  }
}

}  // namespace tvq
