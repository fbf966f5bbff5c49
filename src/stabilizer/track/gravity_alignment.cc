/*
 * Turns track entries so that the estimated gravity becomes down. The aligners differ in how they
 * get a direction for each step; LevelEach then applies it, with entry_steps leading from a track
 * entry to its step. The low-pass and the decimated form fall back on one mean direction for the
 * whole track when the clip is too short for their window. Corrections are multiplied on the
 * right, so they change the frame an entry maps from and not the body side.
 */
#include "stabilizer/track/gravity_alignment.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "geometry/rotation.h"
#include "stabilizer/filter/butterworth.h"
#include "stabilizer/filter/filt_filt.h"
#include "stabilizer/filter/vector3_iir_filter.h"
#include "stabilizer/imu/gravity_directions.h"

namespace tvq::Stabilizer {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using Series = std::vector<Vector3d>;

constexpr double kWindowSeconds = 10;

// In steps; 0 when the clip has no full window.
size_t HalfWindow(const IntegratedClip& clip) {
  // An interval of 0.01 gives 500, and the clip then needs more than 1000 steps. The comparison is
  // made in double, so a value too large for size_t is never cast.
  const double half = std::floor(kWindowSeconds * 0.5 / clip.interval);
  return 2 * half < static_cast<double>(clip.accelerations.size()) ? static_cast<size_t>(half) : 0;
}

Quaterniond DownOnto(const Vector3d& gravity) {
  return QuaternionBetweenVectors(-Vector3d::UnitZ(), gravity).normalized();
}

void LevelByMean(const Vector3d& gravity, Deque<Quaterniond>& track) {
  const Quaterniond turn = DownOnto(gravity);
  // The level frame's -z goes to gravity first and then through the old q.
  for (Quaterniond& q : track) q = (q * turn).normalized();
}

// The frame whose z axis opposes gravity and whose x axis is nearest to `heading`.
Quaterniond LevelFrame(const Vector3d& gravity, const Vector3d& heading) {
  constexpr double kParallel = 1e-8;
  constexpr double kNudge = 1e-5;
  // Also taken for NaN; the identity leaves the entry's orientation as it was.
  if (!(gravity.squaredNorm() > 0)) return Quaterniond::Identity();
  const Vector3d up = -gravity.normalized();
  Vector3d side = up.cross(heading);
  // A vertical heading has no usable cross product with up, so it is tilted slightly first.
  if (side.norm() < kParallel) side = up.cross(heading + kNudge * Vector3d::UnitZ());
  side.normalize();
  Eigen::Matrix3d frame;
  frame << side.cross(up), side, up;
  return Quaterniond(frame);
}

// `first` fixes the heading for the whole track.
template <typename GravityAtStep>
void LevelEach(const IntegratedClip& clip, const Vector3d& first, GravityAtStep gravity_at,
               Deque<Quaterniond>& track) {
  // Sharing one heading keeps the level frames from turning against each other about the vertical.
  // If the first gravity is -z, the heading is x and LevelFrame gives the identity for that step.
  const Vector3d heading = DownOnto(first) * Vector3d::UnitX();
  for (size_t i = 0; i < track.size(); ++i) {
    track[i] = (track[i] * LevelFrame(gravity_at(clip.entry_steps[i]), heading)).normalized();
  }
}

Series RunningSums(const Series& series) {
  Series sums(series.size());
  std::partial_sum(series.begin(), series.end(), sums.begin());
  return sums;
}

void RoundTo(GravityPrecision precision, Series& series) {
  if (precision == GravityPrecision::kDouble) return;
  for (Vector3d& vector : series) vector = vector.cast<float>().cast<double>();
}

Series FilteredWindowDirections(const Series& sums, size_t half, double interval,
                                GravityPrecision precision) {
  constexpr int kOrder = 2;
  constexpr double kCutoff = 0.02;
  std::vector<double> a;
  std::vector<double> b;
  // The empty result tells AlignByLowPass to give up before it touches the track.
  if (DesignButterworth(kOrder, 1 / interval, kCutoff, a, b, kLowPass) != 0) return {};

  Series directions(sums.size());
  // The difference covers the 2 * half steps from k - half + 1 on. With 1200 steps and a half of
  // 500, k runs from 500 to 699; the margins have no value yet, so they must be filled before the
  // filter runs.
  for (size_t k = half; k + half < sums.size(); ++k)
    directions[k] = (sums[k + half] - sums[k - half]).normalized();
  RepeatIntoMargins(directions, half);
  RoundTo(precision, directions);
  // A series too short to be filtered is used as it is.
  FiltFilt(b, a, directions, directions);
  RoundTo(precision, directions);
  return directions;
}

}  // namespace

Series LowPassGravityDirections(const IntegratedClip& clip) {
  const size_t half = HalfWindow(clip);
  if (half == 0) return Series(clip.accelerations.size(), MeanOf(clip.accelerations).normalized());
  return FilteredWindowDirections(RunningSums(clip.accelerations), half, clip.interval,
                                  GravityPrecision::kDouble);
}

bool AlignByLowPass(const IntegratedClip& clip, GravityPrecision precision,
                    Deque<Quaterniond>& track) {
  constexpr double kShortestSteadySum = 0.01;
  const size_t half = HalfWindow(clip);
  if (half == 0) {
    LevelByMean(MeanOf(clip.accelerations), track);
    return true;
  }
  const Series sums = RunningSums(clip.accelerations);
  const Series gravity = FilteredWindowDirections(sums, half, clip.interval, precision);
  if (gravity.empty()) return false;

  // One running sum near zero, even a first reading of zero, puts the whole track on the mean
  // direction.
  const bool steady = std::ranges::all_of(
      sums, [](const Vector3d& sum) { return sum.norm() >= kShortestSteadySum; });
  const Vector3d mean = MeanOf(gravity);
  LevelEach(
      clip, gravity.front(), [&](size_t step) { return steady ? gravity[step] : mean; }, track);
  return true;
}

void AlignByDecimatedGravity(IntegratedClip clip, Deque<Quaterniond>& track) {
  constexpr double kBlockSeconds = 0.0667;
  constexpr size_t kNarrowestHalfWindow = 20;
  Series& gravity = clip.accelerations;
  // Taken before gravity is overwritten with block means, since both fallbacks need it.
  const Vector3d mean = MeanOf(gravity);
  const double window_in_steps = kWindowSeconds / clip.interval;
  const size_t samples = gravity.size() + 2;
  if (window_in_steps > static_cast<double>(samples)) return LevelByMean(mean, track);

  // An interval of 0.01 gives ceil(6.67) = 7 steps a block, and a half window of int(500 / 7) = 71
  // blocks.
  const int block = static_cast<int>(std::ceil(kBlockSeconds / clip.interval));
  if (block > 1) DownsampleByAveraging(gravity, block);
  const double blocks_per_step = 1.0 / block;
  const size_t half = std::max(
      static_cast<size_t>(std::floor(window_in_steps / 2) * blocks_per_step), kNarrowestHalfWindow);
  // The size now counts blocks, so a clip that passed the first test can still be too short here.
  if (gravity.size() <= 2 * half) return LevelByMean(mean, track);
  EstimateGravityDirections(gravity, static_cast<int>(half));

  const auto interpolate = [&](size_t step) -> Vector3d {
    // With blocks of 7, step 10 lies at 1.43, which takes 0.57 of block 1 and 0.43 of block 2. The
    // mix need not have unit length, as LevelFrame normalises it.
    const double position = step * blocks_per_step;
    const auto before = static_cast<size_t>(position);
    if (before + 1 >= gravity.size()) return gravity.back();
    const double fraction = position - before;
    return (1 - fraction) * gravity[before] + fraction * gravity[before + 1];
  };
  LevelEach(clip, gravity.front(), interpolate, track);
}

void AlignByIir(IntegratedClip clip, Deque<Quaterniond>& track) {
  constexpr int kStages = 2;
  Series& gravity = clip.accelerations;
  Vector3IirFilter filter;
  // Step writes in place, so the second stage filters the output of the first.
  for (int stage = 0; stage < kStages; ++stage) {
    filter.SetCoefficients(Eigen::Vector2d(-1.99874965, 0.99875044),
                           Vector3d(0.00999395, -0.01998711, 0.00999395));
    // The first reading stays unfiltered.
    for (size_t k = 1; k < gravity.size(); ++k) filter.Step(gravity[k], gravity[k]);
  }
  LevelEach(
      clip, gravity.front(), [&](size_t step) { return gravity[step]; }, track);
}

}  // namespace tvq::Stabilizer
