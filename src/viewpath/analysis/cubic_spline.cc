/*
 * Interpolates values over strictly rising knots, either by straight lines or by cubic pieces
 * whose slope and curvature run on across the knots. SetBoundary only stores the end conditions,
 * so it has to come before SetPoints, which computes the coefficients and the extrapolation. Piece
 * i is ((a d + b) d + c) d + y, with d counted from knot i.
 */
#include "viewpath/analysis/cubic_spline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tvq {
namespace {

// A tridiagonal matrix: below[i], diagonal[i] and above[i] are the entries of row i.
struct BandMatrix {
  explicit BandMatrix(size_t n) : below(n), diagonal(n), above(n) {}
  std::vector<double> below, diagonal, above;

  // Each row is scaled to a unit diagonal first; the elimination takes no pivots.
  std::vector<double> Solve(std::vector<double> rhs) {
    // Overwrites the bands, so a matrix serves for one solution. Doing without pivots is sound
    // because in each row that SolveCubic builds the diagonal outweighs its neighbours.
    const size_t n = diagonal.size();
    for (size_t i = 0; i < n; ++i) {
      const double scale = 1 / diagonal[i];
      below[i] *= scale;
      above[i] *= scale;
      rhs[i] *= scale;
      diagonal[i] = 1;
    }
    for (size_t i = 1; i < n; ++i) {
      const double factor = below[i] / diagonal[i - 1];
      diagonal[i] -= factor * above[i - 1];
      rhs[i] -= factor * rhs[i - 1];
    }
    rhs[n - 1] /= diagonal[n - 1];
    for (size_t i = n - 1; i-- > 0;) rhs[i] = (rhs[i] - above[i] * rhs[i + 1]) / diagonal[i];
    return rhs;
  }
};

}  // namespace

void CubicSpline::SetBoundary(EndCondition left, double left_value, EndCondition right,
                              double right_value, bool force_linear) {
  left_ = left;
  leftValue_ = left_value;
  right_ = right;
  rightValue_ = right_value;
  forceLinear_ = force_linear;
}

bool CubicSpline::SetPoints(const std::vector<double>& x, const std::vector<double>& y,
                            bool cubic) {
  if (x.size() < 2 || x.size() != y.size()) return false;
  // Knots that rise strictly between finite ends are all finite.
  if (!std::isfinite(x.front()) || !std::isfinite(x.back())) return false;
  // Written as a negation so that a NaN knot fails too. The checks come before any assignment, so
  // a refused call leaves the earlier spline in place.
  for (size_t i = 1; i < x.size(); ++i) {
    if (!(x[i] > x[i - 1])) return false;
  }
  x_ = x;
  y_ = y;
  const size_t n = x.size();
  a_.assign(n, 0);
  b_.assign(n, 0);
  c_.assign(n, 0);
  if (cubic) {
    SolveCubic();
  } else {
    for (size_t i = 0; i + 1 < n; ++i) c_[i] = (y_[i + 1] - y_[i]) / (x_[i + 1] - x_[i]);
  }
  SetExtrapolation();
  return true;
}

void CubicSpline::SolveCubic() {
  const size_t n = x_.size();
  BandMatrix matrix(n);
  std::vector<double> rhs(n);
  const auto h = [&](size_t i) { return x_[i + 1] - x_[i]; };
  const auto slope = [&](size_t i) { return (y_[i + 1] - y_[i]) / h(i); };
  // The unknowns are the b, half the second derivative at each knot; an inner row makes the slopes
  // of two neighbouring pieces agree at their common knot.
  for (size_t i = 1; i + 1 < n; ++i) {
    matrix.below[i] = h(i - 1) / 3;
    matrix.diagonal[i] = 2 * (h(i - 1) + h(i)) / 3;
    matrix.above[i] = h(i) / 3;
    rhs[i] = slope(i) - slope(i - 1);
  }
  if (left_ == kSecondDerivative) {
    matrix.diagonal[0] = 2;
    rhs[0] = leftValue_;
  } else {
    matrix.diagonal[0] = 2 * h(0);
    matrix.above[0] = h(0);
    rhs[0] = 3 * (slope(0) - leftValue_);
  }
  if (right_ == kSecondDerivative) {
    matrix.diagonal[n - 1] = 2;
    rhs[n - 1] = rightValue_;
  } else {
    matrix.diagonal[n - 1] = 2 * h(n - 2);
    matrix.below[n - 1] = h(n - 2);
    rhs[n - 1] = 3 * (rightValue_ - slope(n - 2));
  }
  b_ = matrix.Solve(std::move(rhs));
  for (size_t i = 0; i + 1 < n; ++i) {
    a_[i] = (b_[i + 1] - b_[i]) / (3 * h(i));
    c_[i] = slope(i) - (2 * b_[i] + b_[i + 1]) * h(i) / 3;
  }
}

void CubicSpline::SetExtrapolation() {
  const size_t n = x_.size();
  // The first piece still needs b_[0], so the left extrapolation has its own copy. The last knot
  // starts no piece, and its b can be cleared.
  b0_ = forceLinear_ ? 0 : b_[0];
  c0_ = c_[0];
  const double h = x_[n - 1] - x_[n - 2];
  a_[n - 1] = 0;
  // The slope at the end of the last piece, where the extrapolation takes over: a = 1, b = 2, c =
  // 3 and h = 2 give 23.
  c_[n - 1] = (3 * a_[n - 2] * h + 2 * b_[n - 2]) * h + c_[n - 2];
  if (forceLinear_) b_[n - 1] = 0;
}

double CubicSpline::operator()(double x) const {
  if (x_.empty()) return std::numeric_limits<double>::quiet_NaN();
  const size_t n = x_.size();
  if (x < x_[0]) {
    const double d = x - x_[0];
    return (b0_ * d + c0_) * d + y_[0];
  }
  if (x > x_[n - 1]) {
    const double d = x - x_[n - 1];
    return (b_[n - 1] * d + c_[n - 1]) * d + y_[n - 1];
  }
  // At a knot this picks the piece that ends there: with knots 0, 1, 2, x = 1 uses piece 0 with d
  // = 1, and x = 1.5 uses piece 1 with d = 0.5.
  const size_t first_not_below = std::lower_bound(x_.begin(), x_.end(), x) - x_.begin();
  const size_t i = first_not_below == 0 ? 0 : first_not_below - 1;
  const double d = x - x_[i];
  return ((a_[i] * d + b_[i]) * d + c_[i]) * d + y_[i];
}

}  // namespace tvq
