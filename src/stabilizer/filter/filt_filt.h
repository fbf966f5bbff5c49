// IIR filtering of whole series with the numerator `b` and the denominator `a`. The output may be
// the input itself, and is untouched after a failure. All functions are re-entrant.
#pragma once

#include <Eigen/Core>
#include <vector>

namespace tvq {

// One sample a row.
using Series3 = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;

// Filters forwards and then backwards, which squares the gain and cancels the delay. The series is
// extended by odd reflection and each pass starts in its steady state, so the ends have no
// transient. Returns 0; -1 unless the series is longer than three times the order; -2 or -3 when
// IirFilter refuses the forward or the backward pass; -2 also for coefficients that are not
// finite once divided by a[0], or a denominator that adds up to 0, which have no steady state;
// -4 for fewer than two coefficients.
int FiltFilt(const std::vector<double>& b, const std::vector<double>& a,
             const std::vector<double>& x, std::vector<double>& y);
int FiltFilt(const std::vector<double>& b, const std::vector<double>& a,
             const std::vector<Eigen::Vector3d>& x, std::vector<Eigen::Vector3d>& y);
int FiltFilt(const std::vector<double>& b, const std::vector<double>& a, const Series3& x,
             Series3& y);
// One sample a column.
int FiltFilt(const std::vector<double>& b, const std::vector<double>& a, const Eigen::Matrix3Xd& x,
             Eigen::Matrix3Xd& y);

// One forward pass from the initial state `zi` of the transposed direct form II. It divides both
// coefficient lists by a[0] and pads them to one length, in place; the scalar form also leaves its
// working state in `zi`. Returns 0; -1 when `a` is empty, -2 when it is all zeros, -3 when a[0] is
// zero, -4 when the state has more entries than the order.
int IirFilter(std::vector<double>& b, std::vector<double>& a, const std::vector<double>& x,
              std::vector<double>& y, std::vector<double>& zi);
int IirFilter(std::vector<double>& b, std::vector<double>& a, const Series3& x, Series3& y,
              const Series3& zi);

}  // namespace tvq
