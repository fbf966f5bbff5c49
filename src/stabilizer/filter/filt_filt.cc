/*
 * Runs recursive filters over scalar or 3-vector series. The matrix overloads convert to lists,
 * call the shared templates and convert back on success. FilterForward makes a single pass;
 * FilterBothWays extends the series, runs that pass, reverses the series, runs it again and cuts
 * the extension off. Results go to a separate list first, so input and output may be one object.
 */
#include "stabilizer/filter/filt_filt.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "stabilizer/filter/sequences.h"

namespace tvq {
namespace {

using Eigen::Vector3d;

template <typename T>
T Zero() {
  // A default-constructed Eigen vector is uninitialised, so vectors need their own explicit zero.
  if constexpr (std::is_arithmetic_v<T>) {
    return 0;
  } else {
    return T::Zero();
  }
}

// Both matrix layouts hold their samples one after the other.
template <typename Matrix>
std::vector<Vector3d> ToList(const Matrix& samples) {
  const auto columns = Eigen::Matrix3Xd::Map(samples.data(), 3, samples.size() / 3).colwise();
  return {columns.begin(), columns.end()};
}

Eigen::Matrix3Xd ToColumns(const std::vector<Vector3d>& list) {
  Eigen::Matrix3Xd columns(3, list.size());
  for (size_t i = 0; i < list.size(); ++i) columns.col(i) = list[i];
  return columns;
}

size_t PadToOneLength(std::vector<double>& b, std::vector<double>& a) {
  const size_t length = std::max(a.size(), b.size());
  a.resize(length);
  b.resize(length);
  return length;
}

template <typename T>
int FilterForward(std::vector<double>& b, std::vector<double>& a, const std::vector<T>& x,
                  std::vector<T>& y, std::vector<T>& state) {
  if (a.empty()) return -1;
  if (std::ranges::all_of(a, [](double value) { return value == 0; })) return -2;
  if (a[0] == 0) return -3;
  // The state may hold at most `order` entries, which leaves room for the extra zero slot added
  // below.
  if (state.size() >= std::max(a.size(), b.size())) return -4;

  // Copied first, because the loop overwrites a[0] itself.
  const double lead = a[0];
  for (double& value : a) value /= lead;
  for (double& value : b) value /= lead;
  const size_t length = PadToOneLength(b, a);

  // Missing entries start at zero. The slot at length - 1 is never written, so the highest lag
  // always adds zero from it.
  state.resize(length, Zero<T>());
  std::vector<T> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    // Accumulates the past terms from the oldest lag down, so state[0] ends as their full sum.
    // While i is below the order, the sum starts from the initial state[i], which no earlier
    // sample has overwritten. With b = {0.5, 0.5}, a = {1, 0}, a zero state and x = {2, 4}, the
    // output is {1, 3}.
    for (size_t lag = std::min(i, length - 1); lag >= 1; --lag) {
      state[lag - 1] = b[lag] * x[i - lag] - a[lag] * out[i - lag] + state[lag];
    }
    out[i] = b[0] * x[i] + state[0];
  }
  state.pop_back();
  y = std::move(out);
  return 0;
}

// The state in which a constant input of 1 leaves the filter.
Eigen::VectorXd SteadyState(const std::vector<double>& b, const std::vector<double>& a) {
  const int order = static_cast<int>(a.size()) - 1;
  // Its first column, then its diagonal, then the diagonal above.
  std::vector<int> rows;
  AppendIndexRange(rows, 0, order - 1, 1);
  AppendIndexRange(rows, 1, order - 1, 1);
  AppendIndexRange(rows, 0, order - 2, 1);
  std::vector<int> columns;
  AppendIndexRepeat(columns, 0, order);
  AppendIndexRange(columns, 1, order - 1, 1);
  AppendIndexRange(columns, 1, order - 1, 1);
  std::vector<double> values(a.begin() + 1, a.end());
  // Needs a[0] = 1 and an order of at least 1. The determinant of this system is the sum of `a`,
  // so a denominator adding up to 0 makes it singular. For b = {0.5, 0.5} and a = {1, 0} it is 1 *
  // state = 0.5, and a constant 1 then gives 0.5 + 0.5 = 1.
  values[0] += 1;
  values.insert(values.end(), order - 1, 1.0);
  values.insert(values.end(), order - 1, -1.0);

  Eigen::MatrixXd system = Eigen::MatrixXd::Zero(order, order);
  for (size_t i = 0; i < values.size(); ++i) system(rows[i], columns[i]) = values[i];
  const auto tail = [order](const auto& list) { return Eigen::VectorXd::Map(&list[1], order); };
  return system.partialPivLu().solve(tail(b) - b[0] * tail(a));
}

template <typename T>
std::vector<T> ExtendByOddReflection(const std::vector<T>& x, size_t edge) {
  // Mirrors the neighbours of each end through the end value, which continues both level and
  // slope. For x = {1, 2, 4} and edge = 1 the result is {0, 1, 2, 4, 6}. The series must be longer
  // than `edge`.
  std::vector<T> extended = ReversedRange(x, edge, 1);
  std::vector<T> tail = ReversedRange(x, x.size() - 2, x.size() - 1 - edge);
  for (T& value : extended) value = 2 * x.front() - value;
  for (T& value : tail) value = 2 * x.back() - value;
  extended.reserve(x.size() + 2 * edge);
  AppendSequence(extended, x);
  AppendSequence(extended, tail);
  return extended;
}

template <typename T>
int FilterBothWays(std::vector<double> b, std::vector<double> a, const std::vector<T>& x,
                   std::vector<T>& y) {
  const size_t length = PadToOneLength(b, a);
  if (length < 2) return -4;
  // Three times the order: three coefficients give an edge of 6, so at least 7 samples are needed.
  const size_t edge = 3 * (length - 1);
  if (x.size() <= edge) return -1;
  // The steady state is that of the filter whose denominator leads with 1, which the passes run.
  if (a[0] == 0) return -2;
  const double lead = a[0];
  for (double& value : a) value /= lead;
  for (double& value : b) value /= lead;

  const Eigen::VectorXd steady = SteadyState(b, a);
  // Coefficients that are no numbers, or a pole at 1 (a denominator that adds up to 0), leave no
  // steady state, and every sample of the result would be no number.
  const auto finite = [](const std::vector<double>& list) {
    return std::ranges::all_of(list, [](double value) { return std::isfinite(value); });
  };
  if (!finite(b) || !finite(a) || !steady.allFinite()) return -2;
  std::vector<T> series = ExtendByOddReflection(x, edge);
  const auto run_pass = [&] {
    std::vector<T> state;
    // Scales the unit steady state by the first sample of the current pass. After the reversal
    // that is the other end of the series, so the state must be rebuilt for each pass.
    for (const double weight : steady) state.push_back(weight * series.front());
    return FilterForward(b, a, series, series, state) == 0;
  };
  if (!run_pass()) return -2;
  std::ranges::reverse(series);
  if (!run_pass()) return -3;
  // Undoes the reversal and drops `edge` samples at both ends, which restores the length of `x`.
  y = ReversedRange(series, series.size() - edge - 1, edge);
  return 0;
}

}  // namespace

int FiltFilt(const std::vector<double>& b, const std::vector<double>& a,
             const std::vector<double>& x, std::vector<double>& y) {
  return FilterBothWays(b, a, x, y);
}

int FiltFilt(const std::vector<double>& b, const std::vector<double>& a,
             const std::vector<Vector3d>& x, std::vector<Vector3d>& y) {
  return FilterBothWays(b, a, x, y);
}

int FiltFilt(const std::vector<double>& b, const std::vector<double>& a, const Series3& x,
             Series3& y) {
  std::vector<Vector3d> list = ToList(x);
  const int result = FilterBothWays(b, a, list, list);
  if (result == 0) y = ToColumns(list).transpose();
  return result;
}

int FiltFilt(const std::vector<double>& b, const std::vector<double>& a, const Eigen::Matrix3Xd& x,
             Eigen::Matrix3Xd& y) {
  std::vector<Vector3d> list = ToList(x);
  const int result = FilterBothWays(b, a, list, list);
  if (result == 0) y = ToColumns(list);
  return result;
}

int IirFilter(std::vector<double>& b, std::vector<double>& a, const std::vector<double>& x,
              std::vector<double>& y, std::vector<double>& zi) {
  return FilterForward(b, a, x, y, zi);
}

int IirFilter(std::vector<double>& b, std::vector<double>& a, const Series3& x, Series3& y,
              const Series3& zi) {
  std::vector<Vector3d> list = ToList(x);
  std::vector<Vector3d> state = ToList(zi);
  // The final state stays in the local copy, but `b` and `a` are normalised and padded in the
  // caller's lists.
  const int result = FilterForward(b, a, list, list, state);
  if (result == 0) y = ToColumns(list).transpose();
  return result;
}

}  // namespace tvq
