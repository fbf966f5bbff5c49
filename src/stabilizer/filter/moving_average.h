// Means over centred windows, which shrink symmetrically towards both ends of a series: a ramp
// stays as it is. The cost does not depend on the window.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace tvq {

inline bool IsFiniteTerm(double term) { return std::isfinite(term); }

template <typename Derived>
bool IsFiniteTerm(const Eigen::DenseBase<Derived>& term) {
  return term.allFinite();
}

// Calls `emit(centre, sum, count)` for each of the `size` indices in turn, with the sum of
// `term(i)` over the `count` indices of its window. `sum` starts as the type's zero. A non-finite
// term is kept out of the running sum, which it would poison for good, and every window that holds
// one gets a sum of NaN.
template <typename Sum, typename Term, typename Emit>
void ForEachCentredSum(size_t size, int half_width, Sum sum, Term term, Emit emit) {
  const size_t widest = std::max(half_width, 0);
  size_t begin = 0;
  size_t end = 0;
  size_t non_finite = 0;
  for (size_t centre = 0; centre < size; ++centre) {
    const size_t reach = std::min({widest, centre, size - 1 - centre});
    for (; end <= centre + reach; ++end) {
      const Sum entering = term(end);
      if (IsFiniteTerm(entering)) {
        sum += entering;
      } else {
        ++non_finite;
      }
    }
    for (; begin < centre - reach; ++begin) {
      const Sum leaving = term(begin);
      if (IsFiniteTerm(leaving)) {
        sum -= leaving;
      } else {
        --non_finite;
      }
    }
    const auto count = static_cast<double>(end - begin);
    if (non_finite == 0) {
      emit(centre, sum, count);
    } else {
      emit(centre, Sum(sum * std::numeric_limits<double>::quiet_NaN()), count);
    }
  }
}

void MovingAverageScalars(std::vector<double>& series, int half_width);

// These reach window / 2 to either side. The destination may be the source; an empty source leaves
// it untouched.
void MovingAverageVectors(const std::vector<Eigen::Vector3d>& source,
                          std::vector<Eigen::Vector3d>& destination, int window);
void MovingAverageTrack(const Eigen::Matrix3Xd& source, Eigen::Matrix3Xd& destination, int window);

}  // namespace tvq
