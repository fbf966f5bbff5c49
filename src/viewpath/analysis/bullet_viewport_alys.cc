/*
 * Finds the plane and axis in which a camera is swung round, and from them answers view rotations,
 * up vectors and swing angles for a given time. A calculation feeds a stabiliser with the samples,
 * puts the accelerations and orientations on one time grid, fits a plane round each grid time,
 * picks the stretch that swings steadily and fixes the sign of the axis. It also stores a smoothed
 * track of camera directions. The queries read these stored results, so they need a calculation or
 * a successful Deserialize first; those that use orientations also need a filled stabiliser.
 */
#include "viewpath/analysis/bullet_viewport_alys.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "geometry/angles.h"
#include "geometry/gyro_type.h"
#include "geometry/look_at.h"
#include "geometry/rotation.h"
#include "stabilizer/imu/sample_lists.h"
#include "stabilizer/path/direction_smoothing.h"
#include "viewpath/analysis/accel_resampling.h"

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::Matrix3Xd;
using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr int kFewestRecords = 11;
constexpr int kFewestSamples = 500;
constexpr int kStabilizerFilterType = 10;
constexpr double kSmoothingSeconds = 4.2;
constexpr double kStepThreshold = 0.03;
constexpr int kStepWindow = 40;
constexpr double kTrackStep = 0.033;
constexpr double kTrackSmoothingDegrees = 5;
constexpr int kTrackSmoothingPasses = 10;
constexpr double kUpBlendSeconds = 3;
constexpr double kAccelRange = 8.0;
constexpr double kGyroRange = 34.9049871;

Vector3d Normalised(const Vector3d& v) {
  const double norm = v.norm();
  // A zero vector comes back as it is, since dividing by its length would give values that are not
  // numbers.
  return norm > 0 ? Vector3d(v / norm) : v;
}

// The unit axis along which `v` is largest, with its sign; ties fall to the earlier axis.
Vector3d DominantSignedAxis(const Vector3d& v) {
  int k = 0;
  if (std::abs(v.y()) > std::abs(v.x())) k = 1;
  if (std::abs(v.z()) > std::abs(v.x()) && std::abs(v.z()) > std::abs(v.y())) k = 2;
  Vector3d axis = Vector3d::Zero();
  // (1, -3, 2) gives (0, -1, 0). A zero vector gives -x, so the result has unit length in that
  // case too.
  axis[k] = v[k] > 0 ? 1 : -1;
  return axis;
}

// The remainder by a whole turn, brought into [-pi, pi].
double Wrap(double angle) {
  // fmod keeps the sign of the angle, which is why both ends need a correction: 3.5 pi leaves 1.5
  // pi and becomes -0.5 pi.
  double r = std::fmod(angle, 2 * kPi);
  if (r > kPi) r -= 2 * kPi;
  if (r < -kPi) r += 2 * kPi;
  return r;
}

// The grid and the plane normals have signed counts: zero or less is an empty series.
size_t SignedCount(ByteArchiveReader& reader, size_t element_size) {
  int64_t count = 0;
  reader.ReadU64(count);
  if (count <= 0) return 0;
  // Dividing the bytes left, rather than multiplying the count, cannot overflow. The check comes
  // before the caller allocates, so a damaged count cannot ask for more than the data could fill.
  if (static_cast<uint64_t>(count) > reader.remaining() / element_size) {
    throw std::runtime_error("Premature end of array!");
  }
  return static_cast<size_t>(count);
}

}  // namespace

BulletViewportAlys::BulletViewportAlys(int gyro_type, int per_sample_axis_flag)
    : stabilizer(std::make_shared<Stabilizer::GyroStabilizer>(gyro_type, kStabilizerFilterType, 1)),
      per_sample_axis(per_sample_axis_flag) {}

Quaterniond BulletViewportAlys::OrientationAt(double t) const {
  // The identity stands where the stabiliser leaves `q` unset.
  Quaterniond q = Quaterniond::Identity();
  stabilizer->GetQuaternion(t, q);
  return q;
}

Quaterniond BulletViewportAlys::GetOrientation(double t) const { return OrientationAt(t); }

// Only the low byte of `axes_remapped` counts, here and in Analyse, so 0x100 means the same as 0.
// The lambda hands the samples to a new stabiliser if AnalyseOnTrack decides that one is needed.
int BulletViewportAlys::Calculate(const std::vector<ImuSample>& samples, int axes_remapped) {
  if (samples.size() < kFewestRecords) return -1;
  return AnalyseOnTrack(samples, axes_remapped, [&](Stabilizer::GyroStabilizer& fresh) {
    fresh.Process(samples, false, (axes_remapped & 0xff) != 0);
  });
}

// Works on the caller's list, which is cut to its longest usable stretch and stays so when the
// call fails. The offsets found by the saturation check are needed for the cut, so that order is
// fixed. The result is -2 when nothing is left or the rest spans less than `shortest` seconds.
int BulletViewportAlys::CalculateTrimmed(std::vector<ImuSample>& samples, double shortest,
                                         double largest_gap, int axes_remapped) {
  if (samples.size() < kFewestRecords) return -1;
  Vector3d gyro_offsets, accel_offsets;
  DetectImuSaturation(samples, gyro_offsets, accel_offsets, kAccelRange, kGyroRange);
  KeepLongestValidSegment(samples, gyro_offsets, largest_gap);
  if (samples.empty() || samples.back().time < samples.front().time + shortest) return -2;
  return AnalyseOnTrack(samples, axes_remapped, [&](Stabilizer::GyroStabilizer& fresh) {
    fresh.Process(samples, false, (axes_remapped & 0xff) != 0);
  });
}

// The stabiliser gets the raw records themselves, while the analysis works on their converted
// copies.
int BulletViewportAlys::CalculateRaw(const std::vector<RawImuSample>& records, int axes_remapped) {
  if (records.size() < kFewestRecords) return -1;
  std::vector<ImuSample> samples;
  samples.reserve(records.size());
  for (const RawImuSample& record : records) samples.push_back(record.ToImuSample());
  return AnalyseOnTrack(samples, axes_remapped, [&](Stabilizer::GyroStabilizer& fresh) {
    fresh.ProcessRaw(records, false, (axes_remapped & 0xff) != 0);
  });
}

// Chooses the stabiliser for an analysis. One that already holds orientations from elsewhere is
// used as it stands and `feed` is not called. Otherwise a new one is fed, so that a second
// calculation does not add its samples to those of the first. `fed_` remembers which stabiliser
// was filled here, and setting another in its place ends the match.
int BulletViewportAlys::AnalyseOnTrack(
    const std::vector<ImuSample>& samples, int axes_remapped,
    const std::function<void(Stabilizer::GyroStabilizer&)>& feed) {
  bool written = false;
  if (stabilizer->GetQuaternionCount() != 0 && fed_.lock() != stabilizer) {
    return Analyse(samples, axes_remapped, written);
  }
  const std::shared_ptr<Stabilizer::GyroStabilizer> previous = stabilizer;
  stabilizer = std::make_shared<Stabilizer::GyroStabilizer>(previous->GetGyroType(),
                                                            kStabilizerFilterType, 1);
  feed(*stabilizer);
  const int result = Analyse(samples, axes_remapped, written);
  // The new stabiliser stays once the analysis has begun to replace the stored results, even if
  // the result is -1, so that the orientations and the grid belong together. Before that point the
  // previous one is put back.
  if (written) {
    fed_ = stabilizer;
  } else {
    stabilizer = previous;
  }
  return result;
}

// Runs the whole analysis in a fixed order, as each step reads members set by the ones before it.
// `written` tells the caller whether stored results have been replaced. The return value is 0 for
// a planar swing and -1 otherwise, and an unplanar one still runs to the end and leaves its
// results in place.
int BulletViewportAlys::Analyse(const std::vector<ImuSample>& input, int axes_remapped,
                                bool& written) {
  if (input.size() < kFewestSamples) return -1;
  std::vector<ImuSample> kept = StrictlyRisingSamples(input);
  // Filtering can drop samples, so the minimum is tested again. The second test bounds the loop in
  // BuildDirectionTrack.
  if (kept.size() < kFewestSamples || !TrackCanBeStepped(*stabilizer, kTrackStep)) return -1;
  const int gyro_type = stabilizer->GetGyroType();
  if ((axes_remapped & 0xff) == 0) {
    for (ImuSample& sample : kept) RemapImuAxes(sample, gyro_type);
  }

  if (!ResampleAcceleration(kept, sample_rate, grid_times, accel)) return -1;
  // A failed resampling leaves the members as they were, so the results count as replaced only
  // from here on.
  written = true;
  const int n = static_cast<int>(grid_times.size());
  std::vector<Quaterniond> orientations(n);
  for (int j = 0; j < n; ++j) orientations[j] = OrientationAt(grid_times[j]);

  directions.resize(3, n);
  if (gyro_type == kAlongAxisGyroType) {
    camera_axis = Vector3d::UnitZ();
    // For this gyro type the turned z axis itself shows the swing, and the accelerations play no
    // part in the directions.
    for (int j = 0; j < n; ++j) directions.col(j) = orientations[j].conjugate() * Vector3d::UnitZ();
  } else {
    if (!SwingDirections(accel, orientations, sample_rate, linear_accel, smoothed_accel,
                         directions)) {
      return -1;
    }
  }

  FitSwingPlanes(static_cast<int>(kSmoothingSeconds * sample_rate));
  std::vector<uint8_t> flags;
  const bool planar = DetectPlanarSamples(flags);

  std::vector<int> runs(n, 0);
  // Each entry counts the flags in a row up to it: flags 0 1 1 1 0 give 0 1 2 3 0. The largest
  // count marks the end of the longest run, and max_element takes the earliest of equals.
  for (int j = 0; j < n; ++j) runs[j] = flags[j] ? (j > 0 ? runs[j - 1] : 0) + 1 : 0;
  const int end =
      n > 0 ? static_cast<int>(std::max_element(runs.begin(), runs.end()) - runs.begin()) : 0;
  segment_end = end;
  // The run ends at its last flag; one before its first can lie before the grid.
  segment_start = std::max(end - (n > 0 ? runs[end] : 0), 0);
  // A run that is too short says little about the plane, so the whole grid is used instead.
  const bool in_run = segment_end - segment_start >= 3;
  const int first = in_run ? segment_start : 0, last = in_run ? segment_end : n;
  Matrix3d scatter = Matrix3d::Zero();
  for (int j = first; j < last; ++j)
    scatter += plane_normals.col(j) * plane_normals.col(j).transpose();
  const Eigen::JacobiSVD<Matrix3d> svd(scatter, Eigen::ComputeFullV);
  // The leading singular vector is the line the normals share most. Outer products are the same
  // for a normal and its opposite, so opposite signs do not cancel, but the sign of the result is
  // arbitrary and is settled further down.
  const Vector3d mean_axis = svd.matrixV().col(0);
  if (gyro_type != kAlongAxisGyroType) {
    Vector3d sum = Vector3d::Zero();
    for (int j = first; j < last; ++j) sum += smoothed_accel.col(j);
    // Needs the smoothed accelerations, which are emptied at the end of this method.
    camera_axis = DominantSignedAxis(sum);
  }
  // True when the axis is more than 60 degrees away from z, so the swing plane stands steep.
  // ComputeSwingAngles reads this, so it must be set first.
  vertical = std::abs(mean_axis.z()) < 0.5;

  const std::vector<double> angles = ComputeSwingAngles(kStepThreshold, kStepWindow, flags);
  // Replaces the segment found above, which served just for the mean axis. The crossings below are
  // then limited to the new one.
  SelectSwingSegment(flags);
  axis = mean_axis;
  angle_series.clear();
  for (int j = 0; j < n; ++j) angle_series.emplace_back(grid_times[j], angles[j]);

  const std::vector<double> crossings = FindAngleCrossings(0.0);
  // The mean gap between crossings: four crossings from 2.0 s to 5.0 s give 3.0 / 3 = 1 s.
  const double period = crossings.size() >= 2 ? (crossings.back() - crossings.front()) /
                                                    static_cast<double>(crossings.size() - 1)
                                              : 0;
  // An eighth of the period is long enough for the direction to turn clearly and short enough not
  // to pass half a turn. At 200 samples a second, a period of 1 s gives 25 samples.
  int lag = static_cast<int>(std::round(period * sample_rate * 0.125));
  // The outer limit keeps `k + lag` inside the segment. An empty segment gives a lag of 0 and the
  // loop does not run.
  lag = std::min(std::max(lag, 1), segment_end - segment_start);
  int steps = 0, positive = 0;
  for (int k = segment_start; k < segment_end - lag; ++k) {
    ++steps;
    // Positive when the direction turns anticlockwise about `axis` between the two samples.
    if (Vector3d(directions.col(k)).cross(Vector3d(directions.col(k + lag))).dot(axis) > 0) {
      ++positive;
    }
  }
  // The majority decides, so that the swing runs in the positive sense about the axis: 40 positive
  // steps out of 100 reverse it. A tie, or no steps at all, reverses it too.
  if (!(positive > steps / 2.0)) axis = -axis;
  if (axis.norm() < 1e-5) axis = Vector3d::UnitZ();

  // Needs the final `camera_axis`. The matrices emptied after it are working data, while
  // `plane_normals` stays because AxisAt reads it.
  BuildDirectionTrack();
  accel.resize(3, 0);
  linear_accel.resize(3, 0);
  smoothed_accel.resize(3, 0);
  directions.resize(3, 0);
  singular_values.resize(3, 0);
  return planar ? 0 : -1;
}

// Fits a plane through the origin to the directions in a window round each sample and stores its
// normal and the three singular values. `length` is in samples and is made odd, so the window has
// a centre: 840 gives 841.
void BulletViewportAlys::FitSwingPlanes(int length) {
  const int n = static_cast<int>(directions.cols());
  plane_normals.resize(3, n);
  singular_values.resize(3, n);
  const int window = std::min(n, 2 * (length / 2) + 1);
  // Prefix sums of the outer products, so that each window's scatter costs the same.
  std::vector<Matrix3d> prefix(n + 1, Matrix3d::Zero());
  for (int j = 0; j < n; ++j) {
    prefix[j + 1] = prefix[j] + directions.col(j) * directions.col(j).transpose();
  }
  for (int c = 0; c < n; ++c) {
    // Near the ends the window shrinks evenly on both sides and stays centred: sample 2 uses
    // samples 0 to 4, and sample 0 just itself.
    const int k = std::min({window / 2, c, n - 1 - c});
    const Matrix3d scatter = (prefix[c + k + 1] - prefix[c - k]) / (2 * k + 1);
    const Eigen::JacobiSVD<Matrix3d> svd(scatter, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // The singular values come in falling order, so column 2 is the direction in which the window
    // spreads least, the normal of the plane.
    plane_normals.col(c) = -svd.matrixV().col(2);
    singular_values.col(c) = svd.singularValues().cwiseAbs().array() + 0.05;
  }
  for (int c = 1; c < n; ++c) {
    // A fitted normal may point to either side. Going forward, each is turned to the side of its
    // neighbour, already settled, so that interpolating between them does not swing through half a
    // turn.
    if (plane_normals.col(c).dot(plane_normals.col(c - 1)) < 0) plane_normals.col(c) *= -1;
  }
}

// Flags the samples whose window lies clearly in a plane, with a threshold taken from the data
// through a histogram. False, with no flags set, when the values hardly differ or nearly all of
// them are low.
bool BulletViewportAlys::DetectPlanarSamples(std::vector<uint8_t>& flags) const {
  constexpr int kBins = 25;
  const int n = static_cast<int>(singular_values.cols());
  flags.assign(n, 0);
  if (n == 0) return false;
  // Measures how unlike two values are, whichever is larger: equal values give 0, and 4 and 1 give
  // (4 + 0.25) / 2 - 1 = 1.125.
  const auto f = [](double p, double q) { return (p / q + q / p) / 2 - 1; };
  std::vector<double> rho(n), mu(n);
  for (int j = 0; j < n; ++j) {
    // The offset keeps the divisors in `f` at 0.1 or more, so a window with no spread in some
    // direction still gives a finite value.
    const Vector3d s = singular_values.col(j).array() + 0.05;
    rho[j] = f(s[0], s[1]);
    // A large `mu` means the smallest spread is far below the middle one, as in a plane. A large
    // `rho` means one direction outweighs the rest, as along a line.
    mu[j] = f(s[1], s[2]);
  }
  const double lo = *std::min_element(mu.begin(), mu.end());
  const double hi = *std::max_element(mu.begin(), mu.end());
  // Also keeps the bin width above zero for the division below.
  if (hi - lo < 0.1) return false;
  const double width = (hi - lo) / kBins;
  std::vector<int> counts(kBins, 0);
  for (double m : mu) {
    // The shift by one puts the first two widths into bin 0: positions 0.4 and 1.5 both land
    // there, 2.5 goes to bin 1, and the highest value, at 25, goes to bin 24.
    ++counts[HistogramBin(std::floor((m - lo) / width - 1), kBins)];
  }
  if (counts[0] > 0.9 * n) return false;
  int limit = kBins, valley = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Takes the emptiest bin below `limit` as the border between low and high values. If 35
    // percent of the samples or fewer lie from there up, the search goes on below it. At bin 0 the
    // whole count is above, which ends the loop.
    valley = limit > 0 ? static_cast<int>(std::min_element(counts.begin(), counts.begin() + limit) -
                                          counts.begin())
                       : 0;
    int above = 0;
    for (int b = valley; b < kBins; ++b) above += counts[b];
    if (above > 0.35 * n) break;
    limit = valley;
  }
  // With `lo` 0, a width of 0.2 and the valley at bin 5, `mu` has to exceed 1.0, and it must also
  // exceed `rho`, so motion along a line is not flagged.
  for (int j = 0; j < n; ++j) flags[j] = mu[j] > lo + valley * width && mu[j] > rho[j];
  return true;
}

// Returns the continuous swing angle of each grid sample and adds flags where the angle moves one
// way by more than `threshold` at each step of a whole window. Flags already set are kept.
std::vector<double> BulletViewportAlys::ComputeSwingAngles(double threshold, int window,
                                                           std::vector<uint8_t>& flags) const {
  const int n = static_cast<int>(plane_normals.cols());
  flags.resize(n, 0);
  std::vector<double> theta(n, 0);
  for (int j = 0; j < n; ++j) {
    const Vector3d v = directions.col(j);
    if (vertical) {
      // A horizontal direction within the swing plane. It vanishes when the normal is vertical,
      // and the angle is then taken as 0.
      const Vector3d p = Vector3d::UnitZ().cross(Vector3d(plane_normals.col(j)));
      theta[j] = p.norm() > 1e-6 ? std::atan2(v.z(), v.dot(p) / p.norm()) : 0;
    } else {
      theta[j] = std::atan2(v.y(), v.x());
    }
  }
  for (int j = 1; j < n; ++j) {
    // Takes out whole turns so that neighbours differ by at most half a turn: 3.1 followed by -3.1
    // becomes 3.1 followed by about 3.18. This has to run forward, since each angle is compared
    // with the corrected one before it.
    theta[j] -= 2 * kPi * std::round((theta[j] - theta[j - 1]) / (2 * kPi));
  }
  std::vector<int> up(n, 0), down(n, 0);
  for (int j = 1; j < n; ++j) {
    up[j] = up[j - 1] + (theta[j] - theta[j - 1] > threshold ? 1 : 0);
    down[j] = down[j - 1] + (theta[j] - theta[j - 1] < -threshold ? 1 : 0);
  }
  // Turns the running totals into counts over the last `window` steps. Going backwards keeps the
  // earlier totals unchanged until they have been subtracted.
  for (int j = n - 1; j >= window; --j) {
    up[j] -= up[j - window];
    down[j] -= down[j - window];
  }
  for (int j = window; j < n; ++j) {
    // The flag goes to the middle of the window: if steps 61 to 100 all rise, sample 80 is
    // flagged.
    if (up[j] >= window || down[j] >= window) flags[j - window / 2] = 1;
  }
  return theta;
}

// Sets the segment from a long run of flags, after closing small gaps. Both indices are samples
// inside the run, the end included.
void BulletViewportAlys::SelectSwingSegment(const std::vector<uint8_t>& flags) {
  constexpr int kReach = 5;
  constexpr int kShortRun = 10;
  const int n = static_cast<int>(flags.size());
  std::vector<uint8_t> dilated = flags;
  for (int i = kReach; i < n - kReach; ++i) {
    if (dilated[i]) continue;
    for (int d = -kReach; d <= kReach; ++d) {
      // Reads the original flags, not the widened ones, so the growth stops after five samples.
      // Two flags with up to ten clear samples between them are joined, away from the ends of the
      // grid.
      if (flags[i + d]) {
        dilated[i] = 1;
        break;
      }
    }
  }
  int best_start = -1, best_length = 0, start = -1;
  for (int i = 0; i < n; ++i) {
    if (dilated[i]) {
      if (start < 0) start = i;
      continue;
    }
    if (start >= 0) {
      // Strictly longer, so the earliest of equal runs is kept.
      if (i - start > best_length) {
        best_length = i - start;
        best_start = start;
      }
      start = -1;
    }
    // Between runs no longer one can follow once the rest is too short.
    if (best_length + i >= n) break;
  }
  if (best_start < 0) {
    segment_start = segment_end = 0;
    return;
  }
  const int last = best_start + best_length - 1;
  // Longer runs lose the five samples that widening added at each end: 100 to 160 becomes 105 to
  // 155. Eleven samples leave one, while cutting ten would put the end before the start.
  if (best_length <= kShortRun) {
    segment_start = best_start;
    segment_end = last;
  } else {
    segment_start = best_start + kReach;
    segment_end = last - kReach;
  }
}

double BulletViewportAlys::GridTime(int index) const {
  if (grid_times.empty()) return 0;
  return grid_times[std::clamp<size_t>(index, 0, grid_times.size() - 1)];
}

// Lists the times within the segment at which the swing angle passes `target`, by linear
// interpolation between samples. The differences are wrapped, so passing the same direction on a
// later turn counts as well: from 6.2 to 6.4 the angle crosses 0 again, at 2 pi.
std::vector<double> BulletViewportAlys::FindAngleCrossings(double target) const {
  std::vector<double> crossings;
  if (grid_times.empty()) return crossings;
  const double from = GridTime(segment_start), to = GridTime(segment_end);
  for (size_t i = 1; i < angle_series.size(); ++i) {
    const auto& [t0, a0] = angle_series[i - 1];
    const auto& [t1, a1] = angle_series[i];
    const double step = Wrap(a1 - a0), needed = Wrap(target - a0);
    // The target must lie in the direction of the step and nearer than its end.
    if (!(needed * step > 0 && std::abs(step) > std::abs(needed))) continue;
    const double fraction = needed / step;
    // From -0.1 to 0.3 with target 0, the fraction is 0.1 / 0.4, a quarter of the way from `t0` to
    // `t1`.
    const double crossing = (1 - fraction) * t0 + fraction * t1;
    if (from < crossing && crossing < to) crossings.push_back(crossing);
  }
  return crossings;
}

void BulletViewportAlys::BuildDirectionTrack() {
  track_directions.clear();
  track_times.clear();
  const double end = stabilizer->GetEndTime();
  for (double t = stabilizer->GetStartTime(); t < end; t += kTrackStep) {
    // The inverse orientation turns the camera's axis into the frame in which the swing is
    // described.
    track_directions.push_back(OrientationAt(t).conjugate() * camera_axis);
    track_times.push_back(t);
  }
  if (!track_directions.empty()) {
    SmoothDirectionPath(track_directions, kTrackSmoothingDegrees, kTrackSmoothingPasses);
  }
}

Vector3d BulletViewportAlys::DirectionAt(double t) const {
  const size_t n = std::min(track_directions.size(), track_times.size());
  // BulletRotation recognises the zero vector as having no direction.
  if (n == 0) return Vector3d::Zero();
  if (n == 1) return track_directions[0];
  size_t lo = 0, hi = n - 1;
  while (lo + 1 < hi) {
    // Halves the range until `lo` and `hi` are neighbours, keeping the last time known not to be
    // after `t` in `lo`. The line after the loop moves on to `hi` if that time has been reached
    // too.
    const size_t probe = (lo + hi) / 2;
    (track_times[probe] <= t ? lo : hi) = probe;
  }
  const size_t i = track_times[lo + 1] <= t ? lo + 1 : lo;
  if (i >= n - 1) return track_directions[n - 1];
  // With times 0.033 and 0.066, t = 0.05 gives a fraction of about 0.52.
  return SlerpVector3(track_directions[i], track_directions[i + 1],
                      (t - track_times[i]) / (track_times[i + 1] - track_times[i]));
}

Vector3d BulletViewportAlys::AxisAt(double t) const {
  const size_t n = std::min<size_t>(grid_times.size(), plane_normals.cols());
  // A loaded result may hold a grid without normals, and the fixed axis then serves.
  if (per_sample_axis == 0 || n == 0) return axis;
  const size_t i =
      std::upper_bound(grid_times.begin(), grid_times.begin() + n, t) - grid_times.begin();
  if (i < 1) return plane_normals.col(0);
  // From the last but one grid time on, the last normal holds.
  if (i >= n - 1) return plane_normals.col(n - 1);
  return SlerpVector3(plane_normals.col(i - 1), plane_normals.col(i),
                      (t - grid_times[i - 1]) / (grid_times[i] - grid_times[i - 1]));
}

// Gives the up vector square to both the view direction and the swing axis during the segment, and
// plain z far from it. A swing that is not steep keeps z throughout.
Vector3d BulletViewportAlys::UpVectorAt(double t) const {
  const Vector3d z = Vector3d::UnitZ();
  if (!vertical || grid_times.empty()) return z;
  const double start = GridTime(segment_start), end = GridTime(segment_end);
  const Vector3d u = Normalised(DirectionAt(t).cross(AxisAt(t)));
  if (start <= t && t <= end) return u;
  if (start - kUpBlendSeconds <= t && t < start) {
    // Fades from z to `u` over the three seconds before the segment: with the start at 10 s, 7 s
    // gives z, 8.5 s the halfway direction and 10 s gives `u`. The other side mirrors this.
    return SlerpVector3(z, u, 1 - (start - t) / kUpBlendSeconds);
  }
  if (end < t && t <= end + kUpBlendSeconds) {
    return SlerpVector3(z, u, 1 - (t - end) / kUpBlendSeconds);
  }
  return z;
}

Quaterniond BulletViewportAlys::BulletRotation(double t) const {
  const Vector3d up = UpVectorAt(t);
  Vector3d d = DirectionAt(t);
  if (mode == kPitchOverHorizon) {
    // Replaces the height so that the elevation equals `pitch` whatever it was before: for x 3 and
    // y 4, a pitch of 45 degrees sets z to 5.
    d.z() = std::tan(pitch) * std::hypot(d.x(), d.y());
  } else if (mode == kPitchOutOfSwingPlane) {
    const Vector3d a = AxisAt(t);
    const double scale = d.norm() * a.norm();
    if (scale > 0) {
      const Vector3d in_plane = d - (d.dot(a) / scale) * a;
      // Adds a part along the axis of tan(pitch) times the length in the plane, so at 45 degrees
      // the two parts are equally long and the heading within the swing is kept.
      d = in_plane + std::tan(pitch) * in_plane.norm() * a / a.norm();
    }
  }
  // Before an analysis there is no direction to look along.
  if (!(d.norm() > 0)) return Quaterniond::Identity();
  return Quaterniond(LookAtRotation(d, up));
}

// Measures the angle in the plane of the swing for a steep one, with zero at the horizontal and
// the quarter turn pointing up, and otherwise as the heading in the x-y plane. For a swing axis
// along y, `e1` is x and `e2` is z.
double BulletViewportAlys::GetSwingAngleOf(const Quaterniond& q, double t) const {
  Vector3d v = q.conjugate() * camera_axis;
  if (!vertical) return std::atan2(v.y(), v.x());
  v = Normalised(v);
  const Vector3d a = AxisAt(t);
  const Vector3d e1 = Normalised(a.cross(Vector3d::UnitZ()));
  const Vector3d e2 = Normalised(e1.cross(a));
  return std::atan2(v.dot(e2), v.dot(e1));
}

// Uses the basis in the swing plane whether or not the swing is steep. An axis along z leaves both
// basis vectors zero, and the angle is then 0.
double BulletViewportAlys::GetSwingAngle(double t) const {
  const Vector3d v = Normalised(OrientationAt(t).conjugate() * camera_axis);
  const Vector3d a = AxisAt(t);
  const Vector3d e1 = Normalised(a.cross(Vector3d::UnitZ()));
  const Vector3d e2 = Normalised(e1.cross(a));
  return std::atan2(v.dot(e2), v.dot(e1));
}

std::pair<double, double> BulletViewportAlys::GetSegmentTimes() const {
  return {GridTime(segment_start), GridTime(segment_end)};
}

// Tells whether too many swings are slow: -2 with fewer than three crossings, -1 when the share of
// gaps longer than 1 / `rate` exceeds `fraction`, and 0 otherwise. At rate 2, gaps of 0.4, 0.6,
// 0.7 and 0.4 s have a share of 0.5, which fails a fraction of 0.3 and passes 0.5.
int8_t BulletViewportAlys::CheckCrossingPeriod(double rate, double fraction) const {
  const auto [from, to] = GetSegmentTimes();
  std::vector<double> crossings;
  for (double c : FindAngleCrossings(0.0)) {
    if (from <= c && c <= to) crossings.push_back(c);
  }
  // The size is converted before the subtraction, so no crossings give -1 and not a huge unsigned
  // number.
  const int swings = static_cast<int>(crossings.size()) - 1;
  if (swings < 2) return -2;
  int long_swings = 0;
  for (int i = 1; i <= swings; ++i) {
    if (crossings[i] - crossings[i - 1] > 1 / rate) ++long_swings;
  }
  return fraction < static_cast<double>(long_swings) / swings ? -1 : 0;
}

Vector3d BulletViewportAlys::CycleUpVectorAt(double t) const {
  const double angle = std::min(GetSwingAngle(t), 2 * kPi);
  const Vector3d a = AxisAt(t);
  const Vector3d z = Vector3d::UnitZ();
  // Runs from 0 to 1 over a quarter turn: an angle of 3 pi / 4 counted from pi / 2 gives 0.5,
  // halfway from `a` to -z.
  const auto quarter = [&](double from) { return std::min(1.0, (angle - from) * 2 / kPi); };
  if (angle < kPi / 2) return z;
  if (angle < kPi) return SlerpVector3(a, -z, quarter(kPi / 2));
  if (angle < 3 * kPi / 2) return SlerpVector3(-z, -a, quarter(kPi));
  return SlerpVector3(-a, z, quarter(3 * kPi / 2));
}

// The order and widths of the fields here have to match Deserialize, and a change to either calls
// for a new `kVersion`. The normals go out row by row after their two dimensions. The stabiliser
// and `pitch` are not written.
bool BulletViewportAlys::Serialize(std::vector<char>& out) const {
  ByteArchiveWriter writer;
  writer.WriteInt32(kVersion).WriteInt32(mode).WriteDoubleList(grid_times);
  writer.WriteVec3(axis).WriteVec3(camera_axis).WriteVec3List(track_directions);
  writer.WriteDoubleList(track_times).WriteByte(vertical ? 1 : 0);
  writer.WriteInt32(segment_start).WriteInt32(segment_end).WriteU64(int64_t(angle_series.size()));
  for (const auto& [t, angle] : angle_series) writer.WriteU64(t).WriteU64(angle);
  writer.WriteInt32(per_sample_axis).WriteU64(int64_t{3}).WriteU64(int64_t(plane_normals.cols()));
  for (int r = 0; r < 3; ++r) {
    for (Eigen::Index c = 0; c < plane_normals.cols(); ++c) writer.WriteU64(plane_normals(r, c));
  }
  out = std::move(writer).bytes();
  return true;
}

// Reads into local variables first and assigns the members at the very end, so a wrong version, a
// failed check or an exception from short data leaves the object as it was.
bool BulletViewportAlys::Deserialize(const std::vector<char>& in) {
  ByteArchiveReader reader(in);
  int32_t version = 0;
  reader.ReadInt32(version);
  if (version != kVersion) return false;
  int32_t new_mode = 0, start = 0, end = 0, sample_axis = 0;
  std::vector<double> grid, times;
  Vector3d new_axis, new_camera_axis;
  std::vector<Vector3d> track;
  uint8_t is_vertical = 0;
  reader.ReadInt32(new_mode);
  grid.resize(SignedCount(reader, sizeof(double)));
  for (double& t : grid) reader.ReadU64(t);
  reader.ReadVec3(new_axis).ReadVec3(new_camera_axis);
  reader.ReadVec3List(track).ReadDoubleList(times).ReadByte(is_vertical);
  reader.ReadInt32(start).ReadInt32(end);
  std::vector<std::pair<double, double>> angles(reader.ReadCount(2 * sizeof(double)));
  for (auto& [t, angle] : angles) reader.ReadU64(t).ReadU64(angle);
  int64_t rows = 0;
  reader.ReadInt32(sample_axis).ReadU64(rows);
  if (rows != 3) return false;
  Matrix3Xd normals(3, SignedCount(reader, 3 * sizeof(double)));
  for (int r = 0; r < 3; ++r) {
    for (Eigen::Index c = 0; c < normals.cols(); ++c) reader.ReadU64(normals(r, c));
  }
  const auto n = static_cast<int64_t>(grid.size());
  // The queries index these lists without further checks: directions pair with their times,
  // normals with grid times unless there are none, and for a grid of 10 the segment may end at 9
  // at the latest.
  const bool fits = track.size() == times.size() && (normals.cols() == 0 || normals.cols() == n) &&
                    start >= 0 && end >= start && (n == 0 ? end == 0 : end < n);
  if (!fits) return false;
  mode = new_mode;
  grid_times = std::move(grid);
  axis = new_axis;
  camera_axis = new_camera_axis;
  track_directions = std::move(track);
  track_times = std::move(times);
  vertical = is_vertical != 0;
  segment_start = start;
  segment_end = end;
  angle_series = std::move(angles);
  per_sample_axis = sample_axis;
  plane_normals = std::move(normals);
  return true;
}

}  // namespace tvq
