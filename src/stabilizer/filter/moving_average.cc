/*
 * Smooths series with centred means, dividing each sum by the count supplied with it. The track
 * form goes through the vector form.
 */
#include "stabilizer/filter/moving_average.h"

#include <utility>

namespace tvq {

using Eigen::Vector3d;

void MovingAverageScalars(std::vector<double>& series, int half_width) {
  if (half_width < 1) return;
  // Sums must read the original values while `series` is being overwritten.
  const std::vector<double> source = series;
  ForEachCentredSum(
      source.size(), half_width, 0.0, [&](size_t i) { return source[i]; },
      [&](size_t i, double sum, double count) { series[i] = sum / count; });
}

void MovingAverageVectors(const std::vector<Vector3d>& source, std::vector<Vector3d>& destination,
                          int window) {
  if (source.empty()) return;
  // Collecting into a copy lets source and destination be the same list, and a window of 1 or less
  // simply copies.
  std::vector<Vector3d> means = source;
  if (window > 1) {
    ForEachCentredSum<Vector3d>(
        source.size(), window / 2, Vector3d::Zero(), [&](size_t i) { return source[i]; },
        [&](size_t i, const Vector3d& sum, double count) { means[i] = sum / count; });
  }
  destination = std::move(means);
}

void MovingAverageTrack(const Eigen::Matrix3Xd& source, Eigen::Matrix3Xd& destination, int window) {
  if (source.cols() == 0) return;
  std::vector<Vector3d> means(source.colwise().begin(), source.colwise().end());
  MovingAverageVectors(means, means, window);
  destination = Eigen::Matrix3Xd::Map(means.front().data(), 3, source.cols());
}

}  // namespace tvq
