/*
 * Each fed orientation becomes one entry of directions_, beside its time in times_; Process
 * smooths the directions in place, and Filter looks one up by time and turns it into an
 * orientation. The two lists are matched by index, so their sizes are compared before they are
 * read together. The calls belong in the order reference vector, Feed, Process, Filter. Where the
 * feed left out steps, both smoothing and lookup follow the camera's own turn through the
 * orientation source, if there is one.
 */
#include "viewpath/footage/viewport_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/angles.h"
#include "geometry/look_at.h"
#include "geometry/rotation.h"
#include "stabilizer/path/direction_smoothing.h"

namespace tvq {
namespace {

using Eigen::Vector3d;

constexpr double kBulletTimeLimitDegrees = 5;
constexpr int kBulletTimePasses = 1;
constexpr double kLeastLimitDegrees = 10;
constexpr int kPasses = 450;
// The rows and columns of the orientation block, kept in the export for its readers.
constexpr int64_t kOrientationRows = 4, kOrientationCols = 1;

}  // namespace

FootageViewportFilter_FIR::FootageViewportFilter_FIR() { stabType_ = kFullDirectional; }

double FootageViewportFilter_FIR::SetSamplePeriod(double period) {
  // Written as a negation so that a period that is not a number is refused too.
  if (!(period > 0)) return 0;
  samplePeriod_ = period;
  sampleRate_ = 1 / period;
  return sampleRate_;
}

void FootageViewportFilter_FIR::SetReferenceVector(const double v[3]) {
  // The reference orientation is applied once, here, so a later change to it does not reach the
  // stored vector.
  referenceVector_ = referenceOrientation_.conjugate() * Vector3d(v[0], v[1], v[2]);
  // These directions came from the old vector. The times stay, and while the counts differ Filter
  // gives the identity and LeftOutNeighbourTurns gives no turns.
  directions_.clear();
}

void FootageViewportFilter_FIR::Feed(const Quaternion& q, double t, double exposure_ms) {
  directions_.push_back(q.conjugate() * referenceVector_);
  times_.push_back(t);
  // An exposure of zero or less adds no entry, so this list can be shorter than times_ and its
  // indices need not match.
  if (exposure_ms > 0) exposureLimits_.push_back(ExposureToLimit(exposure_ms));
}

std::vector<LeftOutNeighbours> FootageViewportFilter_FIR::LeftOutNeighbourTurns() const {
  std::vector<LeftOutNeighbours> turns;
  if (directions_.size() != times_.size()) return turns;
  const std::vector<bool> beside = BesideLeftOut();
  if (beside.empty()) return turns;
  const double gap = LeftOutAfter();
  // The spacing of an even grid over the whole clip: 1 s with a SpacedCount of 101 gives 0.01 s.
  const double step = (times_.back() - times_.front()) / static_cast<double>(SpacedCount() - 1);
  // The turn of the direction at t to the one at `to`, as the camera turns; none without the
  // camera's orientation, which keeps the direction as it was fed.
  const auto turn = [&](double t, double to) -> Eigen::Matrix3d {
    if (!orientationSource_) return Eigen::Matrix3d::Identity();
    return (orientationSource_(to).conjugate() * orientationSource_(t)).toRotationMatrix();
  };
  const size_t last = times_.size() - 1;
  // The first and last samples are passed over, since the test below reads a neighbour on each
  // side.
  for (size_t i = 1; i < last; ++i) {
    if (!beside[i]) continue;
    const bool before = times_[i] - times_[i - 1] > gap, after = times_[i + 1] - times_[i] > gap;
    if (!before && !after) continue;
    LeftOutNeighbours n;
    n.index = i;
    if (before && after) {
      n.side = LeftOutNeighbours::kBoth;
      // The mean of two rotation matrices is in general no rotation. Applied to a direction, it
      // gives the mean of the two turned directions, which is shorter than either where they
      // differ.
      n.turn = (turn(times_[i], times_[i] - step) + turn(times_[i], times_[i] + step)) / 2;
    } else {
      n.side = before ? LeftOutNeighbours::kBefore : LeftOutNeighbours::kAfter;
      n.turn = turn(times_[i], before ? times_[i] - step : times_[i] + step);
    }
    turns.push_back(n);
  }
  return turns;
}

int32_t FootageViewportFilter_FIR::Process() {
  const std::vector<LeftOutNeighbours> leftOut = LeftOutNeighbourTurns();
  if (IsBulletTime(stabType_)) {
    SmoothDirectionPath(directions_, kBulletTimeLimitDegrees, kBulletTimePasses, leftOut);
  } else {
    const double threshold = boundry_ ? ToDegrees(boundry_->GetMinimalRotateThreshold()) : 0;
    // The lens can only raise the limit: a threshold of 0.1 rad is 5.7 degrees and leaves 10,
    // while 0.3 rad gives 17.2.
    SmoothDirectionPath(directions_, std::max(kLeastLimitDegrees, threshold), kPasses, leftOut);
  }
  return 0;
}

int32_t FootageViewportFilter_FIR::Filter(double t, Quaternion* out) {
  *out = Quaternion::Identity();
  if (stabType_ == kStill || directions_.empty() || directions_.size() != times_.size()) return 0;
  const size_t n = directions_.size();
  Vector3d direction;
  // Both comparisons are strict, so a single sample never gets here and i + 1 stays in range; at
  // or beyond the ends, the end direction is held.
  if (times_.front() < t && t < times_.back()) {
    const int i = n < 2 ? 0 : FindInterval(times_, t, 0, static_cast<int>(n) - 1);
    double step = times_[i + 1] - times_[i];
    // Two samples at one time would make the divisor below zero.
    if (step <= 0) step += std::numeric_limits<double>::min();
    if (step > LeftOutAfter() && orientationSource_) {
      // Within a gap of steps left out, the smoothed arc turns as the camera does: the nearer
      // sample's direction carried by the camera's turn since.
      const size_t near = t - times_[i] <= times_[i + 1] - t ? i : i + 1;
      // Directions are in the camera's frame, so the sample's is taken out of the frame at its own
      // time and into the one at t. Between samples at 1.0 and 1.5, t = 1.2 uses the first.
      direction = orientationSource_(t).conjugate() *
                  (orientationSource_(times_[near]) * directions_[near]);
    } else {
      direction = SlerpVector3(directions_[i], directions_[i + 1], (t - times_[i]) / step);
    }
  } else {
    direction = t <= times_.front() ? directions_.front() : directions_.back();
  }
  const bool with_pitch = stabType_ != kZDirectional && stabType_ != kBulletTimeZDirectional;
  *out = Quaternion(RotationFromDirection(direction, with_pitch));
  return 0;
}

void FootageViewportFilter_FIR::Clear() {
  directions_.clear();
  FootageFilterBase_FIR::Clear();
}

uint32_t FootageViewportFilter_FIR::GetMemorySize(std::vector<char>* out) {
  ByteArchiveWriter writer;
  // SetMemoryData reads the fields in this same order, so the two must change together. Exposure
  // limits and the boundary are not written.
  writer.WriteVec3(referenceVector_).WriteU64(kOrientationRows).WriteU64(kOrientationCols);
  writer.WriteQuaternion(referenceOrientation_).WriteU64(viewAngle_).WriteU64(samplePeriod_);
  writer.WriteU64(sampleRate_).WriteInt32(stabType_);
  writer.WriteVec3List(directions_).WriteDoubleList(times_);
  *out = std::move(writer).bytes();
  return static_cast<uint32_t>(out->size());
}

int32_t FootageViewportFilter_FIR::SetMemoryData(const std::vector<char>& in) {
  ByteArchiveReader reader(in);
  // Everything is read into locals and assigned after the last read, so a throw midway leaves the
  // members alone.
  Vector3d reference;
  int64_t dimension = 0;
  Quaternion orientation;
  double view_angle = 0, period = 0, rate = 0;
  int32_t type = 0;
  std::vector<Vector3d> directions;
  std::vector<double> times;
  // Both dimensions are read only to move past them.
  reader.ReadVec3(reference).ReadU64(dimension).ReadU64(dimension).ReadQuaternion(orientation);
  reader.ReadU64(view_angle).ReadU64(period).ReadU64(rate).ReadInt32(type);
  reader.ReadVec3List(directions).ReadDoubleList(times);
  referenceVector_ = reference;
  referenceOrientation_ = orientation;
  viewAngle_ = view_angle;
  samplePeriod_ = period;
  sampleRate_ = rate;
  stabType_ = type;
  directions_ = std::move(directions);
  times_ = std::move(times);
  return static_cast<int32_t>(in.size());
}

}  // namespace tvq
