/*
 * Estimates the gravity vector along a series of accelerations in one fixed frame, and holds
 * helpers for such series. EstimateGravityDirections takes window means, reduces them to a
 * reference direction for each long block, and weighs each window mean by its agreement with that
 * reference. Those weights then average the original series, and a low-pass filter run forwards
 * and backwards gives the result. The input is overwritten only in that last step, because the
 * weighted averages still need its raw values.
 */
#include "stabilizer/imu/gravity_directions.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <locale>
#include <numeric>
#include <utility>

#include "stabilizer/filter/butterworth.h"
#include "stabilizer/filter/filt_filt.h"

namespace tvq {
namespace {

using Eigen::Vector3d;
using Series = std::vector<Vector3d>;

// Each window sums 2 * half vectors but is divided by one more.
Series WindowMeans(const Series& series, size_t half) {
  Series sums(series.size());
  std::partial_sum(series.begin(), series.end(), sums.begin());
  Series means(series.size());
  // Differences of prefix sums make the cost independent of the window. The first and last `half`
  // entries get no value here and are filled by RepeatIntoMargins.
  for (size_t i = half; i + half < series.size(); ++i) {
    means[i] = (sums[i + half] - sums[i - half]) / static_cast<double>(2 * half + 1);
  }
  RepeatIntoMargins(means, half);
  return means;
}

// For each vector the mean direction of its long block; empty when a block has none.
Series BlockDirections(std::span<const Vector3d> means) {
  constexpr size_t kLongestBlock = 5000;
  constexpr double kShortestTail = 0.35;  // Of a block. A shorter one joins the block before.
  const size_t block = std::min(means.size(), kLongestBlock);
  Series directions;
  directions.reserve(means.size());
  Vector3d mean = Vector3d::Zero();
  for (size_t start = 0; start < means.size(); start += block) {
    const size_t count = std::min(block, means.size() - start);
    // With 11000 means the last 1000 fall short of 0.35 * 5000 = 1750 and keep the mean of the
    // block before; with 12000 the last 2000 get their own. The first block is always full, so
    // `mean` is set before its first use.
    if (count >= kShortestTail * block) mean = MeanOf(means.subspan(start, count));
    if (mean.norm() == 0) return {};
    directions.insert(directions.end(), count, mean.normalized());
  }
  return directions;
}

// Overwrites `directions` with weighted window means. A window with little weight repeats the one
// before.
void TakeWeightedMeans(const Series& series, const std::vector<double>& weights, size_t half,
                       Series& directions) {
  constexpr double kLeastShareOfMeanWeight = 0.3;
  const double mean_weight = std::accumulate(weights.begin(), weights.end(), 0.0) / weights.size();
  const double threshold = 2 * half * kLeastShareOfMeanWeight * mean_weight;
  for (size_t k = half; k + half < series.size(); ++k) {
    // Summed afresh: the weights span too many magnitudes for a running sum.
    double weight = 0;
    Vector3d sum = Vector3d::Zero();
    for (size_t i = k - half; i < k + half; ++i) {
      weight += weights[i];
      sum += weights[i] * series[i];
    }
    // The strict comparison also rules out a division by zero when all weights are zero. If the
    // very first window is too light, it keeps its block direction, and light windows after it
    // repeat that.
    if (weight > threshold) {
      directions[k] = sum / weight;
    } else if (k > half) {
      directions[k] = directions[k - 1];
    }
  }
  RepeatIntoMargins(directions, half);
}

}  // namespace

bool EstimateGravityDirections(Series& series, int half_window) {
  constexpr int kOrder = 3;
  constexpr double kSampleRate = 33;
  constexpr double kCutoff = 0.05;
  const size_t half = std::max(half_window, 0);
  if (half == 0 || series.size() <= 2 * half) return false;

  const Series means = WindowMeans(series, half);
  Series directions = BlockDirections(means);
  if (directions.empty()) return false;
  std::vector<double> weights(series.size());
  std::ranges::transform(means, directions, weights.begin(), GravityAlignmentWeight);
  TakeWeightedMeans(series, weights, half, directions);

  std::vector<double> a;
  std::vector<double> b;
  // The cutoff is relative to the assumed rate: a series with 66 samples a second would be cut at
  // 0.1 Hz instead of 0.05.
  DesignButterworth(kOrder, kSampleRate, kCutoff, a, b, kLowPass);
  return FiltFilt(b, a, directions, series) == 0;
}

double GravityAlignmentWeight(const Vector3d& accel, const Vector3d& direction) {
  constexpr double kShortest = 0.001;
  const double length = accel.norm();
  const double along = accel.dot(direction) + length * direction.norm();
  if (length <= kShortest || direction.norm() <= kShortest || along <= 0) return 0;
  // The cross product over |a||d| + a.d is sin / (1 + cos), the tangent of half the angle,
  // whatever the lengths. Unit vectors at 90 degrees give 1 and so a weight of exp(-5), about
  // 0.007. A length of 2 or of 1/2 costs the same factor, since length + 1 / length is 2.5 for
  // both.
  const double half_angle_tangent = accel.cross(direction).norm() / along;
  return std::exp(-5 * half_angle_tangent) * std::exp(10 * (2 - (length + 1 / length)));
}

bool DownsampleByAveraging(Series& series, int factor) {
  const size_t block = std::max(factor, 0);
  if (block == 0 || series.size() < 2 * block) return false;
  const size_t blocks = (series.size() - 1) / block;
  // Working in place is possible because block i starts at i * block, never before i, so earlier
  // writes have not touched it.
  for (size_t i = 0; i < blocks; ++i) series[i] = MeanOf({&series[i * block], block});
  series.resize(blocks);
  return true;
}

void SmoothDecimatedVectors(std::vector<Eigen::Vector3f>& vectors, double interval) {
  constexpr double kShortestInterval = 1e-10;
  constexpr double kKnotSpacing = 0.1;
  constexpr int kPasses = 5;
  if (!(interval >= kShortestInterval)) return;
  // An interval of 0.005 s gives a step of 20. Intervals well above the knot spacing round to 0,
  // which the lower bound of 1 keeps from becoming a divisor.
  const size_t step = std::max<size_t>(static_cast<size_t>(kKnotSpacing / interval + 0.5), 1);
  std::vector<Eigen::Vector3f> knots(vectors.size() / step);
  if (knots.size() < 2) return;

  for (size_t i = 0; i < knots.size(); ++i) knots[i] = vectors[i * step];
  for (int pass = 0; pass < kPasses; ++pass) {
    // The copy lets each pass read only values of the pass before. The two end knots are never
    // changed.
    const auto before = knots;
    for (size_t i = 1; i + 1 < knots.size(); ++i)
      knots[i] = (before[i - 1] + before[i] + before[i + 1]) / 3;
  }
  const size_t covered = (knots.size() - 1) * step;
  for (size_t i = 0; i < covered; ++i) {
    const float fraction = static_cast<float>(i % step) / static_cast<float>(step);
    vectors[i] = (1 - fraction) * knots[i / step] + fraction * knots[i / step + 1];
  }
  // Interpolation needs a knot on either side. With 105 vectors and a step of 20 the 5 knots end
  // at index 80, so vectors 80 to 104 repeat vector 79.
  std::fill(vectors.begin() + covered, vectors.end(), vectors[covered - 1]);
}

bool DumpVectors(const std::string& path, const Series& series) {
  std::ofstream file(path);
  // Keeps the decimal separator a point whatever the global locale is.
  file.imbue(std::locale::classic());
  for (const Vector3d& vector : series) file << vector << '\n';
  file << '\n';
  return true;
}

void RepeatIntoMargins(Series& series, size_t margin) {
  // At least one value must remain between the margins: 5 vectors allow a margin of 2, but 4 do
  // not. The test for an empty series comes first because size() - 1 would wrap around.
  if (series.empty() || margin > (series.size() - 1) / 2) return;
  std::fill_n(series.begin(), margin, series[margin]);
  std::fill_n(series.rbegin(), margin, series.rbegin()[margin]);
}

Vector3d MeanOf(std::span<const Vector3d> vectors) {
  Vector3d sum = Vector3d::Zero();
  for (const Vector3d& vector : vectors) sum += vector;
  return sum / static_cast<double>(vectors.size());
}

}  // namespace tvq
