/*
 * Prepares raw acceleration readings for the swing analysis. The readings are first thinned to
 * rising times, then splined onto an even grid, and with the orientations at the grid times they
 * become swing directions. The grid has to come first because the moving averages and the
 * high-pass filter count in samples of a fixed rate. Two small helpers bound the work along a
 * track and sort values into histogram bins.
 */
#include "viewpath/analysis/accel_resampling.h"

#include <cmath>
#include <utility>

#include "stabilizer/filter/butterworth.h"
#include "stabilizer/filter/filt_filt.h"
#include "stabilizer/filter/moving_average.h"
#include "viewpath/analysis/cubic_spline.h"

namespace tvq {
namespace {

constexpr double kMeanSeconds = 10;
constexpr double kSmoothingSeconds = 4.2;
constexpr int kHighPassOrder = 4;
constexpr double kHighPassCutoff = 0.05;

}  // namespace

std::vector<ImuSample> StrictlyRisingSamples(const std::vector<ImuSample>& input) {
  std::vector<ImuSample> kept;
  for (const ImuSample& sample : input) {
    if (!std::isfinite(sample.time) || !sample.accel.allFinite()) continue;
    // The comparison is with the last kept time, not the previous reading: times 1, 5, 2, 3, 6
    // leave 1, 5, 6.
    if (kept.empty() || sample.time > kept.back().time) kept.push_back(sample);
  }
  return kept;
}

bool ResampleAcceleration(const std::vector<ImuSample>& samples, double sample_rate,
                          std::vector<double>& grid_times, Eigen::Matrix3Xd& accel) {
  if (samples.size() < 2 || !(sample_rate > 0 && std::isfinite(sample_rate))) return false;
  const double steps = (samples.back().time - samples.front().time) * sample_rate;
  // Checked before the grid is built, so a huge span costs no memory: 1000 samples allow at most
  // 4000 steps. The negated form also turns away a result that is not a number.
  if (!(steps <= static_cast<double>(kGridTimesPerSample) * static_cast<double>(samples.size()))) {
    return false;
  }
  std::vector<double> grid;
  // The end is left out: one second at rate 4 gives 0, 0.25, 0.5 and 0.75.
  for (double t = samples.front().time; t < samples.back().time; t += 1 / sample_rate) {
    grid.push_back(t);
  }
  const int n = static_cast<int>(grid.size());
  std::vector<double> times(samples.size()), values(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) times[i] = samples[i].time;
  Eigen::Matrix3Xd resampled(3, n);
  for (int a = 0; a < 3; ++a) {
    for (size_t i = 0; i < samples.size(); ++i) values[i] = samples[i].accel[a];
    CubicSpline spline;
    spline.SetBoundary(CubicSpline::kFirstDerivative, 0, CubicSpline::kFirstDerivative, 0, false);
    // Times that do not rise strictly have no spline, which would answer NaN everywhere.
    if (!spline.SetPoints(times, values)) return false;
    for (int j = 0; j < n; ++j) resampled(a, j) = spline(grid[j]);
  }
  // The outputs change only here, after all three axes have succeeded.
  grid_times = std::move(grid);
  accel = std::move(resampled);
  return true;
}

bool TrackCanBeStepped(const Stabilizer::GyroStabilizer& stabilizer, double step) {
  // With steps of 0.033 s, 500 orientations allow 50000 steps, or 1650 s.
  const double steps = (stabilizer.GetEndTime() - stabilizer.GetStartTime()) / step;
  return steps <= static_cast<double>(kStepsPerOrientation) *
                      static_cast<double>(stabilizer.GetQuaternionCount());
}

int HistogramBin(double position, int bins) {
  if (position < 0) return 0;
  // The comparison comes before the cast, since converting a double beyond int's range is
  // undefined. With 25 bins, 3.7 gives 3 and 80 gives 24.
  return position < bins - 1 ? static_cast<int>(position) : bins - 1;
}

bool SwingDirections(const Eigen::Matrix3Xd& accel,
                     const std::vector<Eigen::Quaterniond>& orientations, double sample_rate,
                     Eigen::Matrix3Xd& linear_accel, Eigen::Matrix3Xd& smoothed_accel,
                     Eigen::Matrix3Xd& directions) {
  const int n = static_cast<int>(orientations.size());
  Eigen::Matrix3Xd world(3, n), mean;
  for (int j = 0; j < n; ++j) {
    // A steady pull such as gravity keeps its direction in this frame while the camera turns, so
    // the long mean taken here can be subtracted.
    world.col(j) = orientations[j].conjugate() * Eigen::Vector3d(accel.col(j));
  }
  MovingAverageTrack(world, mean, static_cast<int>(kMeanSeconds * sample_rate));
  linear_accel.resize(3, n);
  for (int j = 0; j < n; ++j) {
    linear_accel.col(j) = orientations[j] * Eigen::Vector3d(world.col(j) - mean.col(j));
  }
  MovingAverageTrack(linear_accel, smoothed_accel,
                     static_cast<int>(kSmoothingSeconds * sample_rate));
  directions.resize(3, n);
  for (int j = 0; j < n; ++j) {
    directions.col(j) = orientations[j].conjugate() * Eigen::Vector3d(smoothed_accel.col(j));
  }
  std::vector<double> denominator, numerator;
  if (DesignButterworth(kHighPassOrder, sample_rate, kHighPassCutoff, denominator, numerator,
                        kHighPass) != 0) {
    return false;
  }
  Eigen::Matrix3Xd filtered;
  // A failed filter run keeps the unfiltered directions and still counts as success.
  if (FiltFilt(numerator, denominator, directions, filtered) == 0) directions = filtered;
  return true;
}

}  // namespace tvq
