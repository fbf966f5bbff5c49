/*
 * Measures how each later track is turned against the first at evenly spaced times in their common
 * span, smooths those rotations, and multiplies them into the later tracks in place.
 * BuildMultiStabilizerTimeline checks the input and then runs the steps. All the rotations are
 * computed before a track is rewritten, so the measurements see the tracks as they came.
 */
#include "stabilizer/warp/stabilizer_alignment.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/angles.h"
#include "lens/boundary/bisect.h"
#include "stabilizer/path/path_passes.h"

namespace calmtrack {
namespace {

using Eigen::Quaterniond;
using tvq::QuaternionPath;

constexpr double kGridInterval = 1.0 / 15;
constexpr double kMaxDeviation = tvq::ToRadians(1);
constexpr int kSmoothingPasses = 3;
constexpr int kBisectionSteps = 7;
constexpr size_t kSamplesPerTask = 32;

// Empty when the span rounds to no interval.
std::vector<double> MakeGrid(double start, double end) {
  // Rounds to the nearest count, and the step is then fitted to the span: 0.11 s gives 1.65, so 2
  // intervals of 0.055 s. The check below also turns away NaN and a negative or infinite span.
  const double intervals = std::trunc((end - start) / kGridInterval + 0.5);
  if (!(intervals >= 1 && intervals < std::numeric_limits<int>::max())) return {};
  const double step = (end - start) / intervals;
  std::vector<double> grid(static_cast<size_t>(intervals) + 1);
  // Multiplying by k, rather than adding the step again and again, keeps rounding errors from
  // piling up.
  for (size_t k = 0; k < grid.size(); ++k) grid[k] = k * step + start;
  return grid;
}

// Moves `smoothed` towards `measured` until it is within the limit.
Quaterniond LimitRotationDeviation(const Quaterniond& measured, const Quaterniond& smoothed,
                                   double cosine_limit) {
  // The share is 0 at `smoothed`, which the caller found past the limit, and 1 at `measured`,
  // where the cosine is 1.
  const double share = tvq::Bisect(/*passing=*/1, /*failing=*/0, kBisectionSteps, [&](double t) {
    return !(std::abs(smoothed.slerp(t, measured).dot(measured)) > cosine_limit);
  });
  return smoothed.slerp(share, measured);
}

void ApplySeries(tvq::Stabilizer::GyroStabilizer& stabilizer, double start, double end,
                 const std::vector<double>& grid, const QuaternionPath& series) {
  const auto& times = stabilizer.GetTimestampQueue();
  auto& orientations = stabilizer.GetQuaternionQueue();
  const auto last = grid.end() - 1;
  const tbb::blocked_range<size_t> all(0, times.size(), kSamplesPerTask);
  tbb::parallel_for(all, [&](const tbb::blocked_range<size_t>& samples) {
    // Each task searches once for the first grid time after its first sample, then only steps
    // forward, which needs ascending sample times. Starting at the second grid time and stopping
    // at the last keeps k - 1 and k inside the grid.
    auto next = std::upper_bound(grid.begin() + 1, last, times[samples.begin()]);
    const auto rotation_at = [&](double time) {
      // Outside the common span the end rotations hold, so the correction does not jump where the
      // span begins or ends.
      if (time <= start) return series.front();
      if (time > end) return series.back();
      while (next != last && *next <= time) ++next;
      const size_t k = next - grid.begin();
      // Grid times 0, 0.05 and 0.1 with a sample at 0.06 give k = 2, and a share of 0.2 on the way
      // from series[1] to series[2].
      return series[k - 1].slerp((time - grid[k - 1]) / (grid[k] - grid[k - 1]), series[k]);
    };
    for (size_t i = samples.begin(); i != samples.end(); ++i) {
      orientations[i] *= rotation_at(times[i]);
    }
  });
}

}  // namespace

void BuildMultiStabilizerTimeline(const Stabilizers& stabilizers,
                                  const std::vector<Quaterniond>& offsets) {
  if (stabilizers.size() < 2 || offsets.size() < stabilizers.size()) return;
  // An offset that is no rotation would write NaN or zeros into every track.
  const auto is_rotation = [](const Quaterniond& q) {
    return q.coeffs().allFinite() && q.squaredNorm() > 0;
  };
  // Offsets beyond the number of stabilisers are allowed and not looked at.
  if (!std::all_of(offsets.begin(), offsets.begin() + stabilizers.size(), is_rotation)) return;
  double start = -std::numeric_limits<double>::infinity();
  double end = std::numeric_limits<double>::infinity();
  for (const auto& stabilizer : stabilizers) {
    if (!stabilizer) return;
    start = std::max(start, stabilizer->GetStartTime());
    end = std::min(end, stabilizer->GetEndTime());
  }
  // Tracks that do not overlap have end < start, which gives an empty grid.
  const std::vector<double> grid = MakeGrid(start, end);
  if (grid.empty()) return;

  std::vector<QuaternionPath> series;
  ComputeRelativeRotationSeries(stabilizers, grid, offsets, series);
  ApplyRelativeRotations(stabilizers, start, end, grid, series);
}

void ComputeRelativeRotationSeries(const Stabilizers& stabilizers, const std::vector<double>& grid,
                                   const std::vector<Quaterniond>& offsets,
                                   std::vector<QuaternionPath>& series) {
  series.assign(stabilizers.size() - 1, QuaternionPath(grid.size()));
  tbb::parallel_for(size_t{0}, grid.size(), [&](size_t k) {
    const auto pose_of = [&](size_t j) {
      Quaterniond orientation;
      stabilizers[j]->GetQuaternion(grid[k], orientation);
      return offsets[j] * orientation;
    };
    const Quaterniond leader = pose_of(0);
    for (size_t j = 1; j < stabilizers.size(); ++j) {
      // Solves pose_of(j) * r = pose_of(0) for r, as the conjugate inverts a unit quaternion. The
      // offset stands on the left, so r can be multiplied straight onto track j from the right.
      series[j - 1][k] = pose_of(j).conjugate() * leader;
    }
  });
  // The dot product of two unit quaternions is the cosine of half the angle between them, hence
  // the halving: 1 degree gives cos(0.5 degrees), about 0.99996.
  for (auto& path : series) SmoothRelativeRotationSeries(path, std::cos(kMaxDeviation / 2));
}

void ApplyRelativeRotations(const Stabilizers& stabilizers, double start, double end,
                            const std::vector<double>& grid,
                            const std::vector<QuaternionPath>& series) {
  for (size_t j = 1; j < stabilizers.size(); ++j) {
    ApplySeries(*stabilizers[j], start, end, grid, series[j - 1]);
  }
}

void SmoothRelativeRotationSeries(QuaternionPath& series, double cosine_limit) {
  // The limit counts from this copy of the input and not from the previous pass, so the movements
  // of several passes do not add up beyond it.
  const QuaternionPath measured = series;
  QuaternionPath buffer = series;
  tvq::path_passes::Run(
      series, buffer, {.passes = kSmoothingPasses}, [&](const QuaternionPath& before, size_t i) {
        const Quaterniond smoothed = tvq::QuaternionThirdKernel(before, i);
        // The sign is dropped because q and -q are the same rotation.
        const double cosine = std::abs((smoothed * measured[i].conjugate()).normalized().w());
        return cosine < cosine_limit ? LimitRotationDeviation(measured[i], smoothed, cosine_limit)
                                     : smoothed;
      });
}

}  // namespace calmtrack
