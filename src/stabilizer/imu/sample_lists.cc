/*
 * Fits the rotation between two gyroscopes by least squares, finds the values at which clipped
 * axes stick, and cuts or averages sample lists in place. The fit interpolates the second stream
 * at the times of the first, so the two may run at different rates. The gyroscope offset that the
 * saturation search yields is an input of the segment cut, so the search has to run before it.
 */
#include "stabilizer/imu/sample_lists.h"

#include <Eigen/LU>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "stabilizer/imu/sample_math.h"

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using Samples = std::vector<ImuSample>;

// The rates of `source` at the times of `grid`, as far as `source` reaches.
std::vector<Vector3d> ResampleRates(const Samples& source, std::span<const ImuSample> grid) {
  std::vector<Vector3d> rates;
  // Starting at the second sample guarantees that `after - 1` exists. The position only moves
  // forward, so the times of `grid` must ascend and begin after the first sample of `source`.
  auto after = source.begin() + 1;
  for (const ImuSample& point : grid) {
    // Negated so that a NaN time ends the loop too. The result can then be shorter than `grid`.
    if (!(point.time <= source.back().time)) break;
    const auto later =
        std::find_if(after, source.end(), [&](const ImuSample& s) { return s.time > point.time; });
    if (later != source.end()) after = later;
    const ImuSample& before = *(after - 1);
    // The nearer sample weighs more: between samples at 2 ms and 4 ms, a point at 3.5 ms takes
    // 0.25 of the earlier and 0.75 of the later.
    const double weight = (after->time - point.time) / (after->time - before.time);
    rates.push_back(weight * before.gyro + (1 - weight) * after->gyro);
  }
  return rates;
}

// None unless the streams overlap and turn about all three axes.
std::optional<Matrix3d> FitRotation(const Samples& first, const Samples& second) {
  constexpr size_t kFewestSamples = 10;
  constexpr size_t kPairsWanted = 500;
  if (second.size() < kFewestSamples) return std::nullopt;
  const std::span<const ImuSample> grid(
      std::ranges::find_if(first, [&](const ImuSample& s) { return s.time > second.front().time; }),
      first.end());
  if (grid.size() < kFewestSamples) return std::nullopt;

  const std::vector<Vector3d> rates = ResampleRates(second, grid);
  Matrix3d own = Matrix3d::Zero();
  Matrix3d mixed = Matrix3d::Zero();
  // Thins long streams evenly: 1600 rates give a stride of 3 and 534 pairs, while 999 still give a
  // stride of 1.
  for (size_t k = 0; k < rates.size(); k += std::max<size_t>(rates.size() / kPairsWanted, 1)) {
    own += grid[k].gyro * grid[k].gyro.transpose();
    mixed += grid[k].gyro * rates[k].transpose();
  }
  // Least squares for g' * fit = r' over the pairs. For a rotation that equals fit * r = g, which
  // takes the second sensor's vectors into the first's frame.
  const Matrix3d fit = own.inverse() * mixed;
  const Eigen::JacobiSVD<Matrix3d, Eigen::NoQRPreconditioner> svd(
      fit, Eigen::ComputeFullU | Eigen::ComputeFullV);
  if (svd.info() != Eigen::Success || svd.rank() < 3) return std::nullopt;
  // Dropping the singular values leaves the nearest orthogonal matrix. It may be a reflection,
  // which the caller's test of the diagonal rules out.
  return svd.matrixU() * svd.matrixV().transpose();
}

double SaturationOffset(const Samples& samples, Vector3d ImuSample::*sensor, int axis,
                        double range) {
  constexpr int kLongestNaturalRun = 15;
  double offset = 0;
  int run = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    const double value = (samples[i].*sensor)[axis];
    run = value == (samples[i - 1].*sensor)[axis] ? run + 1 : 0;
    // Takes 17 equal values in a row, and the last such place in the list decides. With a range of
    // 35, an axis stuck at 34.5 gives 0.5 and one stuck at -34.5 gives -0.5.
    if (run > kLongestNaturalRun && std::abs(value) > range / 2)
      offset = std::copysign(range, value) - value;
  }
  return offset;
}

}  // namespace

bool EstimateImuAlignmentRotation(const Samples& first, const Samples& second, Matrix3d& rotation) {
  constexpr double kTolerance = 0.05;
  const Vector3d half_turn(-1, -1, 1);
  const std::optional<Matrix3d> fit = FitRotation(first, second);
  const bool accepted = fit && ((fit->diagonal() - half_turn).array().abs() <= kTolerance).all();
  rotation = accepted ? *fit : Matrix3d(half_turn.asDiagonal());
  return accepted;
}

void DetectImuSaturation(const Samples& samples, Vector3d& gyro_offset, Vector3d& accel_offset,
                         double accel_range, double gyro_range) {
  for (int axis = 0; axis < 3; ++axis) {
    gyro_offset[axis] = SaturationOffset(samples, &ImuSample::gyro, axis, gyro_range);
    accel_offset[axis] = SaturationOffset(samples, &ImuSample::accel, axis, accel_range);
  }
}

void KeepLongestValidSegment(Samples& samples, const Vector3d& gyro_offset, double gap) {
  constexpr double kSaturatedRate = 34.90498709;
  std::erase_if(samples, [&](const ImuSample& s) {
    // Negated so that a sample with a NaN rate is dropped as well.
    return !((s.gyro + gyro_offset).array().abs() < kSaturatedRate).all();
  });

  size_t best_begin = 0;
  size_t best_end = 0;
  double longest = 0;
  size_t begin = 0;
  for (size_t end = 1; end <= samples.size(); ++end) {
    if (end < samples.size() && !(samples[end].time - samples[end - 1].time > gap)) continue;
    // One unbroken stretch stays whole, even a lone sample, whose duration of 0 would not beat
    // `longest`. Of equally long stretches the first wins.
    if (end - begin == samples.size()) return;
    if (const double duration = samples[end - 1].time - samples[begin].time; duration > longest) {
      longest = duration;
      best_begin = begin;
      best_end = end;
    }
    begin = end;
  }
  // The tail goes first, while both indices still refer to the uncut list.
  samples.resize(best_end);
  samples.erase(samples.begin(), samples.begin() + best_begin);
}

void DecimateImuSamples(Samples& samples, int group_size) {
  if (group_size < 1 || samples.empty()) return;
  // With groups of 3, ten samples give 3 means, but nine give only 2.
  const size_t groups = (samples.size() - 1) / group_size;
  for (size_t k = 0; k < groups; ++k) {
    ImuSample sum;
    for (int i = 0; i < group_size; ++i) AddWeighted(sum, 1, samples[k * group_size + i]);
    // Overwriting in place works because `k` never exceeds the start of its group, which has
    // already been summed.
    samples[k] = {};
    AddWeighted(samples[k], 1.0 / group_size, sum);
  }
  samples.resize(groups);
}

}  // namespace tvq
