// Means over centred windows, which shrink symmetrically towards both ends of a series: a ramp
// stays as it is. The cost does not depend on the window.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cstddef>
#include <vector>

namespace tvq {

// Calls `emit(centre, sum, count)` for each of the `size` indices in turn, with the sum of
// `term(i)` over the `count` indices of its window. `sum` starts as the type's zero.
template <typename Sum, typename Term, typename Emit>
void ForEachCentredSum(size_t size, int half_width, Sum sum, Term term, Emit emit) {
  const size_t widest = std::max(half_width, 0);
  size_t begin = 0;
  size_t end = 0;
  for (size_t centre = 0; centre < size; ++centre) {
    const size_t reach = std::min({widest, centre, size - 1 - centre});
    while (end <= centre + reach) sum += term(end++);
    while (begin < centre - reach) sum -= term(begin++);
    emit(centre, sum, static_cast<double>(end - begin));
  }
}

void MovingAverageScalars(std::vector<double>& series, int half_width);

// These reach window / 2 to either side. The destination may be the source; an empty source leaves
// it untouched.
void MovingAverageVectors(const std::vector<Eigen::Vector3d>& source,
                          std::vector<Eigen::Vector3d>& destination, int window);
void MovingAverageTrack(const Eigen::Matrix3Xd& source, Eigen::Matrix3Xd& destination, int window);

}  // namespace tvq
