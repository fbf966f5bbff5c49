/*
 * Stores a fed clip as parallel lists of times and orientations and answers questions about them:
 * where the feed skipped steps, which interval holds a time, and what a path's orientation is
 * between two samples. Samples enter through AppendSample as conjugates, and a derived filter
 * plans the smoothed path that InterpolatePath can then read. The interval search and the
 * interpolation rely on times in ascending order. Track angles and the border dump go through the
 * derived class's Filter, so they show the planned result.
 */
#include "viewpath/filter/footage_filter_base.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "geometry/angles.h"

namespace tvq {
namespace {

// Below this exposure, in milliseconds, the picture does not smear.
constexpr double kSharpExposure = 12;
// In radians, and above the largest entry of the default exposure table.
constexpr double kUnlimited = 1.57;
constexpr int kDumpPointsPerEdge = 12;

// Empty lists are those that a filter does not keep; the others have one entry per time.
bool FitsTimes(size_t size, size_t times) { return size == 0 || size == times; }

}  // namespace

// Clear is virtual, so a derived filter's own track is dropped here as well. The exposure table
// and the filter flag survive.
void FootageFilterBase_FIR::Reset() {
  FilterInterf::Reset();
  Clear();
}

void FootageFilterBase_FIR::Clear() {
  smoothOrients_.clear();
  rawOrients_.clear();
  times_.clear();
  exposureLimits_.clear();
  feedCount_ = 0;
}

// An exposure of -1, 0 or NaN adds no limit, so exposureLimits_ may be shorter than times_.
void FootageFilterBase_FIR::AppendSample(const Quaternion& q, double t, double exposure_ms) {
  rawOrients_.push_back(q.conjugate());
  times_.push_back(t);
  if (exposure_ms > 0) exposureLimits_.push_back(ExposureToLimit(exposure_ms));
}

// One and a half mean spacings separates a normal step from a skipped one. For 101 evenly spaced
// samples over 10 seconds the spacing is 0.1 and the answer 0.15: neighbours 0.1 apart pass, and a
// single skipped step makes 0.2. Infinity makes a caller's "greater than" test false for finite
// gaps.
double FootageFilterBase_FIR::LeftOutAfter() const {
  const size_t spaced = SpacedCount();
  if (spaced <= times_.size() || times_.size() < 2) return std::numeric_limits<double>::infinity();
  return 1.5 * (times_.back() - times_.front()) / static_cast<double>(spaced - 1);
}

std::vector<bool> FootageFilterBase_FIR::BesideLeftOut(size_t within) const {
  const double gap = LeftOutAfter();
  if (!std::isfinite(gap)) return {};
  const size_t n = times_.size();
  std::vector<bool> marked(n, false);
  for (size_t i = 0; i + 1 < n; ++i) {
    if (!(times_[i + 1] - times_[i] > gap)) continue;
    // The range covers `within` times on each side of the gap: with i = 4 and within = 3 it marks
    // 2 to 7. Taking the smaller of within and i + 1 keeps the unsigned subtraction from wrapping
    // near the start.
    const size_t from = i + 1 - std::min(within, i + 1);
    const size_t to = std::min(n, i + 1 + within);
    std::fill(marked.begin() + static_cast<std::ptrdiff_t>(from),
              marked.begin() + static_cast<std::ptrdiff_t>(to), true);
  }
  return marked;
}

// With the default table, each 4 ms of exposure moves the limit by one entry. 20 ms gives (33.4 -
// 20) * 0.25 + 0.5 = 3.85, so entry 3, about 0.052 radians; a NaN exposure gets entry 0, the
// strictest. The table must not be empty, which DeserializeFields enforces for archives.
double FootageFilterBase_FIR::ExposureToLimit(double exposure_ms) const {
  if (exposure_ms < kSharpExposure) return kUnlimited;
  // Clamped to the table before it becomes a whole number: a very long exposure (a damaged one)
  // or one that is not a number gives a position that no int holds.
  const double position = (33.4 - exposure_ms) * 0.25 + 0.5;
  const auto last = static_cast<double>(exposureTable_.size() - 1);
  const double clamped = position > 0 ? std::min(position, last) : 0;
  return exposureTable_.at(static_cast<size_t>(clamped));
}

// A time before times[lo] gives lo, not -1, so callers handle times ahead of the clip themselves.
int FootageFilterBase_FIR::FindInterval(const std::vector<double>& times, double x, int lo, int n) {
  const int last = static_cast<int>(times.size()) - 1;
  if (lo < 0 || lo >= n || lo > last) return -1;
  int hi = std::min(n - 1, last);
  while (lo + 1 < hi) {
    const int mid = static_cast<int>((lo + hi) * 0.5);
    if (times[mid] <= x) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // The loop never compares x with the initial hi, so this last step does. For times 0, 1, 2, 3
  // and x = 3 the loop stops at 2, and this moves it to 3.
  return lo < last && times[lo + 1] <= x ? lo + 1 : lo;
}

int32_t FootageFilterBase_FIR::GetCameraTrackAngles(double t, double out[2]) {
  Quaternion q = Quaternion::Identity();
  const int32_t status = Filter(t, &q);
  const Eigen::Vector3d e = q.toRotationMatrix().eulerAngles(2, 1, 0);
  // The same rotation has two sets of angles, and this picks the one with the roll nearer 0. Yaw
  // 150, pitch 180 and roll 180 degrees become pitch 0 and yaw 330, which is not wrapped back to
  // -30.
  if (std::cos(e[2]) < -0.707) {
    out[0] = kPi - e[1];
    out[1] = e[0] + kPi;
  } else {
    out[0] = e[1];
    out[1] = e[0];
  }
  return status;
}

void FootageFilterBase_FIR::DumpToFile(const std::string& path) {
  if (!boundry_ || !referenceSource_) return;
  std::ofstream file(path, std::ios::trunc);
  if (!file) return;
  // Filter's status can be ignored because it fills in an orientation whatever the code.
  const OrientationFunction planned = [this](double t) {
    Quaternion q = Quaternion::Identity();
    Filter(t, &q);
    return q * boundry_->faceOrientation.conjugate();
  };
  std::vector<ProjectBoundry::Point> points;
  for (double t : times_) {
    boundry_->SampleBorderPoints(kDumpPointsPerEdge, points, t, readoutTime_, readoutAlongRows_,
                                 referenceSource_, planned);
    Eigen::MatrixX2d matrix(points.size(), 2);
    for (size_t i = 0; i < points.size(); ++i) matrix.row(i) = points[i].transpose();
    file << matrix << '\n';
  }
}

bool FootageFilterBase_FIR::Serialize(ByteArchiveWriter& out) const {
  out.WriteString(kTag);
  FilterInterf::Serialize(out);
  out.WriteByte(filterFlag_).WriteDoubleList(exposureTable_);
  out.WriteQuaternionList(smoothOrients_).WriteQuaternionList(rawOrients_);
  out.WriteDoubleList(times_).WriteDoubleList(exposureLimits_);
  return true;
}

bool FootageFilterBase_FIR::Deserialize(ByteArchiveReader& in) {
  return in.ReadTag() == kTag && FootageFilterBase_FIR::DeserializeFields(in);
}

// The lists are read into locals and moved in only after their lengths agree, so a mismatch keeps
// the old clip, though the base's members and the filter flag are already overwritten. With 100
// times, a smoothed path of 0 or 100 entries passes and one of 99 does not.
bool FootageFilterBase_FIR::DeserializeFields(ByteArchiveReader& in) {
  if (!FilterInterf::Deserialize(in)) return false;
  Quaternions smooth, raw;
  std::vector<double> table, times, limits;
  in.ReadByte(filterFlag_).ReadDoubleList(table).ReadQuaternionList(smooth);
  in.ReadQuaternionList(raw).ReadDoubleList(times).ReadDoubleList(limits);
  if (!FitsTimes(smooth.size(), times.size()) || !FitsTimes(raw.size(), times.size()) ||
      limits.size() > times.size() || table.empty()) {
    return false;
  }
  exposureTable_ = std::move(table);
  smoothOrients_ = std::move(smooth);
  rawOrients_ = std::move(raw);
  times_ = std::move(times);
  exposureLimits_ = std::move(limits);
  return true;
}

// This hides the base's function of the same name, so the base's part has to be called explicitly.
void FootageFilterBase_FIR::TakeArchived(FootageFilterBase_FIR& from) {
  FilterInterf::TakeArchived(from);
  filterFlag_ = from.filterFlag_;
  exposureTable_ = std::move(from.exposureTable_);
  smoothOrients_ = std::move(from.smoothOrients_);
  rawOrients_ = std::move(from.rawOrients_);
  times_ = std::move(from.times_);
  exposureLimits_ = std::move(from.exposureLimits_);
}

// Only the stretch that both lists cover is used. The negated comparisons send a NaN time to the
// first entry.
FilterInterf::Quaternion FootageFilterBase_FIR::InterpolatePath(const std::vector<double>& times,
                                                                const Quaternions& path, double t) {
  const size_t count = std::min(path.size(), times.size());
  if (count == 0) return path.empty() ? Quaternion::Identity() : path[0];
  if (count < 2 || !(t > times[0])) return path[0];
  if (!(t < times[count - 1])) return path[count - 1];
  // t is now strictly between the first and last used times, so i + 1 is still a valid index. With
  // times 0, 1, 2 and t = 1.25, i is 1 and the slerp weight 0.25.
  const int i = FindInterval(times, t, 0, static_cast<int>(count) - 1);
  double step = times[i + 1] - times[i];
  // Keeps a step of exactly 0 from becoming a division by zero.
  if (step <= 0) step += std::numeric_limits<double>::min();
  return path[i].slerp((t - times[i]) / step, path[i + 1]);
}

}  // namespace tvq
