#include "viewpath/spline/regression_spline.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <utility>

#include <Eigen/Cholesky>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::MatrixXd;
using Eigen::Vector3d;
using Eigen::VectorXd;
using Triplets = std::vector<Eigen::Triplet<double>>;
// One axis of the unknowns, in a vector of its own or strided through the knots' points.
using Column = Eigen::Ref<VectorXd, 0, Eigen::InnerStride<>>;
using ConstColumn = Eigen::Ref<const VectorXd, 0, Eigen::InnerStride<>>;

constexpr double kEdge = 1e-10;
constexpr int kOrder = 3;
constexpr int kReweightRounds = 12;
constexpr double kRejectedLogWeight = -1.074539710063888;
constexpr double kLogWeightRecovery = 0.12;

// A symmetric matrix of 3 x 3 blocks in which block k meets only blocks k - 2 ... k + 2, the shape
// of every whole-spline system. Column c keeps the 15 rows from 3 (c / 3 - 2) on.
class BlockBand {
 public:
  explicit BlockBand(int size) : size_(size), values_(kRows * size, 0.0) {}

  // `block` at rows and columns 3 b ... 3 b + 8.
  void Add(int b, const Eigen::Matrix<double, 9, 9>& block) {
    for (int c = 0; c < 9; ++c) {
      const int column = 3 * b + c;
      if (column >= size_) break;
      double* values = &values_[kRows * column + 6 - 3 * (c / 3)];
      for (int r = 0; r < 9; ++r) values[r] += block(r, c);
    }
  }

  // Every band position inside the matrix is stored, so that two bands of one size share their
  // pattern and add entry by entry.
  RegressionSpline::SparseMatrix ToSparse() const {
    RegressionSpline::SparseMatrix matrix(size_, size_);
    int count = 0;
    for (int column = 0; column < size_; ++column) {
      const auto [first, end] = Rows(column);
      count += end - first;
    }
    matrix.resizeNonZeros(count);
    int at = 0;
    for (int column = 0; column < size_; ++column) {
      matrix.outerIndexPtr()[column] = at;
      const auto [first, end] = Rows(column);
      const int top = 3 * (column / 3 - 2);
      for (int row = first; row < end; ++row, ++at) {
        matrix.innerIndexPtr()[at] = row;
        matrix.valuePtr()[at] = values_[kRows * column + row - top];
      }
    }
    matrix.outerIndexPtr()[size_] = at;
    return matrix;
  }

 private:
  static constexpr int kRows = 15;
  std::pair<int, int> Rows(int column) const {
    const int top = 3 * (column / 3 - 2);
    return {std::max(top, 0), std::min(top + kRows, size_)};
  }

  int size_;
  std::vector<double> values_;
};

// Factors a symmetric positive definite band in place into L D Lᵀ (L unit lower, D on the
// diagonal); false at a pivot that is not positive, which a system without a unique solution has.
bool FactorBand(RegressionSpline::Band& band) {
  const int n = band.size;
  for (int j = 0; j < n; ++j) {
    double pivot = band.at(j, 0);
    double below = j + 1 < n ? band.at(j, 1) : 0;
    if (j >= 1) {
      const double l1 = band.at(j - 1, 1), d1 = band.at(j - 1, 0);
      pivot -= l1 * l1 * d1;
      if (j >= 2) {
        const double l2 = band.at(j - 2, 2), d2 = band.at(j - 2, 0);
        pivot -= l2 * l2 * d2;
      }
      // L(j + 1, j - 1) L(j, j - 1) d_{j-1}.
      if (j + 1 < n) below -= band.at(j - 1, 2) * l1 * d1;
    }
    if (!(pivot > 0) || !std::isfinite(pivot)) return false;
    band.at(j, 0) = pivot;
    if (j + 1 < n) band.at(j, 1) = below / pivot;
    if (j + 2 < n) band.at(j, 2) /= pivot;
  }
  return true;
}

// A stretch of more unknowns than this without a sample is fixed by the penalty alone, and the
// smallest eigenvalue of the system falls as the fourth power of its length: past it the rounding
// of the band's entries, about 1e-16 of the largest, would leave the band factored far from the
// system, or not positive at all (at about 20,000 knots, a list of captures 20 minutes apart).
constexpr int kLongStretch = 512;

// Rotates a row with entries at columns first ... first + 2 into the upper triangular band R
// (R(j, j), R(j, j + 1), R(j, j + 2) at offsets 0, 1, 2 of column j), so that RᵀR gains the row's
// outer product. Rows come in the order of their first columns, so that no row of R reaches past
// the last column of the rows before it.
void RotateIn(RegressionSpline::Band& r, int first, std::array<double, 3> row) {
  const int n = r.size;
  for (int k = 0; k < 3 && first + k < n; ++k) {
    const int column = first + k;
    if (row[k] == 0) continue;
    if (r.at(column, 0) == 0) {
      for (int e = 0; e < 3; ++e) {
        if (column + e < n) r.at(column, e) = k + e < 3 ? row[k + e] : 0;
      }
      return;
    }
    const double rho = std::hypot(r.at(column, 0), row[k]);
    const double c = r.at(column, 0) / rho, s = row[k] / rho;
    r.at(column, 0) = rho;
    for (int e = 1; e < 3 && column + e < n; ++e) {
      const double mine = r.at(column, e), theirs = k + e < 3 ? row[k + e] : 0;
      r.at(column, e) = c * mine + s * theirs;
      if (k + e < 3) row[k + e] = c * theirs - s * mine;
    }
    row[k] = 0;
  }
}

// The upper triangular band R with RᵀR = N + lambda P, from the rows of N's segment blocks and one
// row per segment of the penalty, whose three entries, its second derivative's coefficients, sum
// to zero as the penalty's do. A matrix summed from the rows is positive semidefinite whatever
// their rounding, and its factor is as far from the system's as the rows are from theirs, the
// square root of how far the band's would be. False where the system has no unique solution, or a
// segment weighs its curvature below zero, which has no row.
bool FactorRows(const std::vector<RegressionSpline::DataBlock>& blocks,
                const std::vector<RegressionSpline::Knot>& knots, double lambda,
                RegressionSpline::Band& r) {
  const int n = r.size;
  const int count = static_cast<int>(knots.size());
  std::fill(r.values.begin(), r.values.end(), 0.0);
  auto block = blocks.begin();
  for (int d = 2; d + 4 <= count && d < n; ++d) {
    const int first = d - 2;
    for (; block != blocks.end() && block->first <= first; ++block) {
      const Eigen::LDLT<Matrix3d> ldlt(block->normal);
      Matrix3d factor = ldlt.matrixL();
      factor = ldlt.transpositionsP().transpose() * factor;
      for (int k = 0; k < 3; ++k) {
        const double scale = std::sqrt(std::max(ldlt.vectorD()[k], 0.0));
        if (!(scale > 0)) continue;
        RotateIn(r, block->first,
                 {scale * factor(0, k), scale * factor(1, k), scale * factor(2, k)});
      }
    }
    const double h = knots[d + 1].time - knots[d].time;
    const double weight = lambda * knots[d].weight;
    if (!(weight >= 0)) return false;
    if (!(h > 0) || weight == 0) continue;
    const double scale = std::sqrt(weight * 4 / (h * h * h));
    const double m0 = knots[d].basis(2, 0), m2 = knots[d].basis(2, 2);
    RotateIn(r, first, {scale * m0, -scale * (m0 + m2), scale * m2});
  }
  for (; block != blocks.end(); ++block) {
    if (block->first < n) return false;
  }
  for (int j = 0; j < n; ++j) {
    if (!(r.at(j, 0) != 0) || !std::isfinite(r.at(j, 0))) return false;
  }
  return true;
}

// Solves RᵀR x = b with the band of FactorRows, in place.
void SolveFactoredRows(const RegressionSpline::Band& r, Column x) {
  const int n = r.size;
  for (int j = 0; j < n; ++j) {
    if (j >= 1) x[j] -= r.at(j - 1, 1) * x[j - 1];
    if (j >= 2) x[j] -= r.at(j - 2, 2) * x[j - 2];
    x[j] /= r.at(j, 0);
  }
  for (int j = n - 1; j >= 0; --j) {
    if (j + 1 < n) x[j] -= r.at(j, 1) * x[j + 1];
    if (j + 2 < n) x[j] -= r.at(j, 2) * x[j + 2];
    x[j] /= r.at(j, 0);
  }
}

// Solves with the factors of FactorBand, in place.
void SolveFactoredBand(const RegressionSpline::Band& factors, Column x) {
  const int n = factors.size;
  for (int j = 1; j < n; ++j) {
    x[j] -= factors.at(j - 1, 1) * x[j - 1];
    if (j >= 2) x[j] -= factors.at(j - 2, 2) * x[j - 2];
  }
  for (int j = 0; j < n; ++j) x[j] /= factors.at(j, 0);
  for (int j = n - 2; j >= 0; --j) {
    x[j] -= factors.at(j, 1) * x[j + 1];
    if (j + 2 < n) x[j] -= factors.at(j, 2) * x[j + 2];
  }
}

// Subtracts lambda P x from r in extended precision, P x coming from each segment's second
// derivative, taken from the differences of its three points: the penalty sees neither a constant
// nor a straight line, and summed from the band, the rounding of its entries would weigh a path by
// how far it lies from zero, so that a path that has turned hundreds of radians would bend across
// each stretch without samples by that rounding times the stretch's weakness.
void SubtractPenalty(const std::vector<RegressionSpline::Knot>& knots, double lambda,
                     const ConstColumn& x, std::vector<long double>& r) {
  using Wide = long double;
  const int n = static_cast<int>(r.size());
  const int count = static_cast<int>(knots.size());
  for (int d = 2; d + 4 <= count && d < n; ++d) {
    const double h = knots[d + 1].time - knots[d].time;
    if (!(h > 0)) continue;
    // The u^2 coefficients of the segment's three basis functions, which sum to 0.
    const Wide m0 = knots[d].basis(2, 0), m2 = knots[d].basis(2, 2);
    const int p = d - 2;
    const Wide middle = x[p + 1];
    const Wide c2 = m0 * (x[p] - middle) + m2 * (x[p + 2] - middle);
    const Wide force = Wide{lambda} * knots[d].weight * 4 / (Wide{h} * h * h) * c2;
    r[p] -= force * m0;
    r[p + 1] += force * (m0 + m2);
    r[p + 2] -= force * m2;
  }
}

VectorXd Narrowed(const std::vector<long double>& r) {
  VectorXd out(std::ssize(r));
  for (Eigen::Index j = 0; j < out.size(); ++j) out[j] = static_cast<double>(r[j]);
  return out;
}

// Fewer unknowns than this are worked on the caller's thread: a refinement's passes over them
// take less than waking threads would.
constexpr int kLeastUnknownsInParallel = 65536;
constexpr int kUnknownsInPiece = 16384;

// `work(from, to)` over the unknowns below `n`, in pieces on many threads or whole on one. An
// arena of one thread works them whole too: there the pieces would only cost the pulls that each
// recomputes at its start.
template <typename Work>
void InPieces(int n, const Work& work) {
  if (n < kLeastUnknownsInParallel || tbb::this_task_arena::max_concurrency() < 2) {
    work(0, n);
    return;
  }
  tbb::parallel_for(
      tbb::blocked_range<int>(0, n, kUnknownsInPiece),
      [&](const tbb::blocked_range<int>& piece) { work(piece.begin(), piece.end()); });
}

// b - (N + lambda P) x in extended precision, so that refinement reaches the solution of the
// system rather than one of its rounding: across a long stretch without samples the curve is fixed
// by the penalty alone, a system far from well posed. N x and b come from their bands. Each entry
// is summed on its own, in the order that SubtractPenalty and a pass over the band's columns take,
// so that no vector of extended sums is held.
VectorXd Residual(const std::vector<RegressionSpline::Knot>& knots,
                  const RegressionSpline::Band& normal, double lambda, const ConstColumn& x,
                  const Eigen::Ref<const VectorXd>& b) {
  using Wide = long double;
  const int n = normal.size;
  const int count = static_cast<int>(knots.size());
  // The segment at unknown p, as SubtractPenalty takes it: its force and the u^2 coefficients.
  struct Pull {
    bool acts = false;
    Wide force = 0, m0 = 0, m2 = 0;
  };
  const auto pull_of = [&](int p) {
    Pull pull;
    const int d = p + 2;
    if (!(d + 4 <= count && d < n)) return pull;
    const double h = knots[d + 1].time - knots[d].time;
    if (!(h > 0)) return pull;
    pull.m0 = knots[d].basis(2, 0);
    pull.m2 = knots[d].basis(2, 2);
    const Wide middle = x[p + 1];
    const Wide c2 = pull.m0 * (x[p] - middle) + pull.m2 * (x[p + 2] - middle);
    pull.force = Wide{lambda} * knots[d].weight * 4 / (Wide{h} * h * h) * c2;
    pull.acts = true;
    return pull;
  };
  VectorXd out(n);
  // Each unknown's row reads its own pull and the two before it alone, so rows are found apart.
  const auto rows = [&](int from, int to) {
    std::array<Pull, 3> pulls;  // Of unknowns j - 2, j - 1 and j, at j % 3.
    for (int j = std::max(0, from - 2); j < from; ++j) pulls[j % 3] = pull_of(j);
    for (int j = from; j < to; ++j) {
      Wide r = b[j];
      if (j >= 2) r -= Wide{normal.at(j - 2, 2)} * x[j - 2];
      if (j >= 1) r -= Wide{normal.at(j - 1, 1)} * x[j - 1];
      r -= Wide{normal.at(j, 0)} * x[j];
      if (j + 1 < n) r -= Wide{normal.at(j, 1)} * x[j + 1];
      if (j + 2 < n) r -= Wide{normal.at(j, 2)} * x[j + 2];
      pulls[j % 3] = pull_of(j);
      if (j >= 2 && pulls[(j - 2) % 3].acts) {
        r -= pulls[(j - 2) % 3].force * pulls[(j - 2) % 3].m2;
      }
      if (j >= 1 && pulls[(j - 1) % 3].acts) {
        const Pull& pull = pulls[(j - 1) % 3];
        r += pull.force * (pull.m0 + pull.m2);
      }
      if (pulls[j % 3].acts) r -= pulls[j % 3].force * pulls[j % 3].m0;
      out[j] = static_cast<double>(r);
    }
  };
  InPieces(n, rows);
  return out;
}

// The same from the runs of samples, each taken relative to its first point: what the samples
// pull is how far the curve lies from them, whatever the size of both.
VectorXd RunsResidual(const std::vector<RegressionSpline::Knot>& knots,
                      const std::vector<RegressionSpline::DataBlock>& blocks, int axis,
                      double lambda, const ConstColumn& x) {
  using Wide = long double;
  const int n = static_cast<int>(x.size());
  std::vector<Wide> r(static_cast<size_t>(n), 0);
  for (const RegressionSpline::DataBlock& block : blocks) {
    Wide from[3];
    for (int c = 0; c < 3; ++c) {
      from[c] = block.first + c < n ? Wide{x[block.first + c]} - block.offset[axis] : 0;
    }
    for (int c = 0; c < 3 && block.first + c < n; ++c) {
      Wide pull = block.rhs(c, axis);
      for (int k = 0; k < 3; ++k) pull -= Wide{block.normal(c, k)} * from[k];
      r[block.first + c] += pull;
    }
  }
  SubtractPenalty(knots, lambda, x, r);
  return Narrowed(r);
}

// Rounds of refinement that a direct solve takes against the rounding of its factors, and the
// correction, relative to the points, below which they have settled.
constexpr int kRefinements = 4;
constexpr double kSettled = 1e-15;

}  // namespace

std::vector<RegressionSpline::Knot>::iterator RegressionSpline::KnotAfter(double time) {
  return std::upper_bound(knots_.begin(), knots_.end(), time,
                          [](double t, const Knot& knot) { return t < knot.time; });
}

void RegressionSpline::SetKnots(const std::vector<double>& times, const Eigen::Matrix3Xd& points) {
  knots_.assign(times.size(), Knot{});
  const bool one_each = static_cast<size_t>(points.cols()) == times.size();
  for (size_t i = 0; i < times.size(); ++i) {
    knots_[i].time = times[i];
    const Eigen::Index column = one_each ? i : static_cast<Eigen::Index>(i) - 2;
    if (column >= 0 && column < points.cols()) knots_[i].point = points.col(column);
  }
  UpdateBasisMatrices();
}

void RegressionSpline::SetKnots(const std::vector<double>& times, const Points& points) {
  Eigen::Matrix3Xd matrix(3, points.size());
  for (size_t i = 0; i < points.size(); ++i) matrix.col(i) = points[i];
  SetKnots(times, matrix);
}

namespace {

// The order-`order` basis matrix of [t_knot, t_knot+1] by the recursion over orders, of `Size`
// rows and columns, or of any order for Eigen::Dynamic. Every entry is a sum of at most two
// products, which no order of evaluation changes, so the fixed size gives the bits of the dynamic
// one without the dozen small allocations a knot that cost a fit of many knots a share of its time.
template <int Size, typename TimeAt>
Eigen::Matrix<double, Size, Size> BlendedBasis(int order, int knot, const TimeAt& time) {
  using Square = Eigen::Matrix<double, Size, Size>;
  if constexpr (Size == 1) {
    return Square::Ones();
  } else {
    if (order <= 1) return Square::Ones(1, 1);
    constexpr int kLower = Size == Eigen::Dynamic ? Eigen::Dynamic : Size - 1;
    using Tall = Eigen::Matrix<double, Size, kLower>;
    using Wide = Eigen::Matrix<double, kLower, Size>;
    const Eigen::Matrix<double, kLower, kLower> lower = BlendedBasis<kLower>(order - 1, knot, time);
    Tall top = Tall::Zero(order, order - 1);
    Tall bottom = Tall::Zero(order, order - 1);
    top.topRows(order - 1) = lower;
    bottom.bottomRows(order - 1) = lower;
    Wide g = Wide::Zero(order - 1, order);
    Wide f = Wide::Zero(order - 1, order);
    for (int r = 0; r < order - 1; ++r) {
      const int j = knot - order + 2 + r;
      const double span = time(j + order - 1) - time(j);
      const double alpha = span > 0 ? (time(knot) - time(j)) / span : 0;
      const double beta = span > 0 ? (time(knot + 1) - time(knot)) / span : 0;
      g(r, r) = 1 - alpha;
      g(r, r + 1) = alpha;
      f(r, r) = -beta;
      f(r, r + 1) = beta;
    }
    return top.lazyProduct(g) + bottom.lazyProduct(f);
  }
}

}  // namespace

MatrixXd RegressionSpline::BasisMatrix(int order, int knot) const {
  // Without a curve, or a knot, there are no segments to blend.
  if (!HasCurve() || knot < 0 || knot >= KnotCount()) {
    return MatrixXd::Zero(std::max(order, 1), std::max(order, 1));
  }
  const auto time = [&](int j) { return knots_[std::clamp(j, 0, KnotCount() - 1)].time; };
  return BlendedBasis<Eigen::Dynamic>(order, knot, time);
}

void RegressionSpline::UpdateBasisMatrices() {
  for (Knot& knot : knots_) knot.basis.setZero();
  UpdateBasisMatrices(2, KnotCount() - 3);
}

void RegressionSpline::UpdateBasisMatrices(int first, int end) {
  first = std::max(first, 2);
  end = std::min(end, KnotCount() - 3);
  if (!HasCurve()) {
    for (int i = first; i < end; ++i) knots_[i].basis.setZero();
    return;
  }
  const auto time = [&](int j) { return knots_[std::clamp(j, 0, KnotCount() - 1)].time; };
  for (int i = first; i < end; ++i) knots_[i].basis = BlendedBasis<kOrder>(kOrder, i, time);
}

RegressionSpline::Segment RegressionSpline::FindSegment(double x) const {
  if (!HasCurve()) return {};
  const int n = KnotCount();
  const double end = knots_[n - 3].time;
  if (std::abs(x - end) < kEdge) x = end;
  if (x > end - kEdge) x = end - kEdge;
  x = std::max(knots_[2].time + kEdge, x);
  int j = n - 3;
  if (x != end) {
    const auto after = std::upper_bound(knots_.begin(), knots_.end(), x,
                                        [](double t, const Knot& knot) { return t < knot.time; });
    j = std::clamp(static_cast<int>(after - knots_.begin()), 3, n - 3);
  }
  return {knots_[j].time - knots_[j - 1].time, j - 1};
}

RegressionSpline::Parameter RegressionSpline::NormalizedParameter(double x) const {
  const Segment segment = FindSegment(x);
  if (segment.index < 0) return {};
  const double u = segment.length > 0 ? (x - knots_[segment.index].time) / segment.length : 0;
  return {u, segment.index};
}

Vector3d RegressionSpline::MonomialVector(double u, int segment, int order) const {
  Vector3d e = Vector3d::Zero();
  if (!HasCurve() || segment < 0 || segment >= KnotCount() - 1 || order >= kOrder || order < 0) {
    return e;
  }
  const double h = knots_[segment + 1].time - knots_[segment].time;
  const double scale = order == 0 ? 1 : (h > 0 ? std::pow(h, -order) : 0);
  for (int i = order; i < kOrder; ++i) {
    double falling = 1;
    for (int k = 0; k < order; ++k) falling *= i - k;
    e[i] = std::pow(u, i - order) * scale * falling;
  }
  return e;
}

Matrix3d RegressionSpline::Coefficients(int segment) const {
  Matrix3d points;
  for (int j = 0; j < kOrder; ++j) points.row(j) = knots_[segment + j].point.transpose();
  return knots_[segment].basis * points;
}

Vector3d RegressionSpline::EvaluateDerivative(double x, int order) const {
  const Parameter at = NormalizedParameter(x);
  if (at.index < 0) return Vector3d::Zero();
  return Coefficients(at.index).transpose() * MonomialVector(at.u, at.index, order);
}

Eigen::Matrix<double, 3, 9> RegressionSpline::BasisRow(double x, int order) const {
  Eigen::Matrix<double, 3, 9> row = Eigen::Matrix<double, 3, 9>::Zero();
  const Parameter at = NormalizedParameter(x);
  if (at.index < 0) return row;
  const Vector3d w = knots_[at.index].basis.transpose() * MonomialVector(at.u, at.index, order);
  for (int j = 0; j < kOrder; ++j) row.block<3, 3>(0, 3 * j) = w[j] * Matrix3d::Identity();
  return row;
}

std::array<int, 9> RegressionSpline::SegmentColumns(double x) const {
  const int segment = std::max(FindSegment(x).index, 2);
  std::array<int, 9> columns;
  for (int k = 0; k < 9; ++k) columns[k] = 3 * segment - 6 + k;
  return columns;
}

RegressionSpline::Segment9 RegressionSpline::SegmentPenalty(int block, const Vector3d& lambdas,
                                                            int order) const {
  if (block < 0 || block > KnotCount() - 6) return Segment9::Zero();
  const int d = block + 2;
  const Matrix3d gram = DerivativeGram(d, order);

  Segment9 to_coefficients = Segment9::Zero();
  Segment9 weights = Segment9::Zero();
  const Matrix3d& basis = knots_[d].basis;
  for (int a = 0; a < 3; ++a) {
    for (int i = 0; i < 3; ++i) {
      for (int c = 0; c < 3; ++c) to_coefficients(3 * a + i, 3 * c + a) = basis(i, c);
    }
    weights.block<3, 3>(3 * a, 3 * a) = lambdas[a] * knots_[d].weight * gram;
  }
  // Products this small are quicker element by element than through the blocked kernels.
  return to_coefficients.transpose().lazyProduct(weights.lazyProduct(to_coefficients));
}

int RegressionSpline::UnknownCount() const { return 3 * (std::max(KnotCount() - 5, 0) + 2); }

RegressionSpline::SparseMatrix RegressionSpline::BuildPenalty(const Vector3d& lambdas,
                                                              int order) const {
  BlockBand penalty(UnknownCount());
  for (int b = 0; b + 6 <= KnotCount(); ++b) penalty.Add(b, SegmentPenalty(b, lambdas, order));
  return penalty.ToSparse();
}

Matrix3d RegressionSpline::DerivativeGram(int d, int order) const {
  const double h = knots_[d + 1].time - knots_[d].time;
  Matrix3d derivative = Matrix3d::Zero();
  if (h > 0) {
    derivative(0, 1) = 1 / h;
    derivative(1, 2) = 2 / h;
  }
  Matrix3d gram;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) gram(i, j) = h / (i + j + 1);
  }
  for (int r = 0; r < order; ++r) gram = derivative.transpose() * gram * derivative;
  return gram;
}

Matrix3d RegressionSpline::AxisSegmentPenalty(int d, int order) const {
  const Matrix3d gram = DerivativeGram(d, order);
  const Matrix3d& basis = knots_[d].basis;
  return basis.transpose() * (knots_[d].weight * gram) * basis;
}

namespace {

Vector3d SampleAt(const Eigen::Matrix3Xd& points, Eigen::Index i) { return points.col(i); }
const Vector3d& SampleAt(const RegressionSpline::Points& points, Eigen::Index i) {
  return points[static_cast<size_t>(i)];
}

}  // namespace

// The three axes of a sample share its basis row, so AᵀA is one axis's band, summed per segment
// as a dense 3 x 3 block, and Aᵀb has a column per axis.
void RegressionSpline::AssembleNormalEquations(const std::vector<double>& times,
                                               const Eigen::Matrix3Xd& points,
                                               const std::vector<double>& weights) {
  AssembleFrom(times, points, points.cols(), weights);
}

template <typename Samples>
void RegressionSpline::AssembleFrom(const std::vector<double>& times, const Samples& points,
                                    Eigen::Index count, const std::vector<double>& weights) {
  const int size = UnknownCount() / 3;
  const Eigen::Index samples = std::min<Eigen::Index>(times.size(), count);
  const bool weighed = std::ssize(weights) == samples;
  normal_ = Band(size);
  normalRhs_ = Eigen::MatrixX3d::Zero(size, 3);
  std::vector<DataBlock>().swap(dataBlocks_);
  // Each run of samples in one segment gives a block of AᵀA. The first pass sums the runs into the
  // band and Aᵀb; where a long stretch of knots holds no sample, a second keeps each run apart,
  // with its Aᵀb relative to its first point.
  const auto for_each_run = [&](bool keep) {
    DataBlock run;
    int run_first = -1;
    const auto flush = [&] {
      if (run_first < 0) return;
      run.first = run_first;
      if (keep) {
        dataBlocks_.push_back(run);
      } else {
        normal_.Add(run_first, run.normal);
      }
      run = DataBlock{};
    };
    for (Eigen::Index i = 0; i < samples; ++i) {
      const Parameter at = NormalizedParameter(times[i]);
      if (at.index < 0) continue;
      const int first = std::max(at.index, 2) - 2;
      if (first != run_first) {
        flush();
        run_first = first;
        run.offset = SampleAt(points, i);
      }
      const Vector3d w = knots_[at.index].basis.transpose() * MonomialVector(at.u, at.index, 0);
      const Vector3d weighted = weighed ? Vector3d(weights[i] * w) : w;
      run.normal.noalias() += weighted * w.transpose();
      if (keep) {
        run.rhs.noalias() += weighted * (SampleAt(points, i) - run.offset).transpose();
        continue;
      }
      for (int c = 0; c < 3 && first + c < size; ++c) {
        normalRhs_.row(first + c) += weighted[c] * SampleAt(points, i).transpose();
      }
    }
    flush();
  };
  for_each_run(false);
  int stretch = 0, longest = 0;
  for (int j = 0; j < size; ++j) {
    stretch = normal_.at(j, 0) == 0 ? stretch + 1 : 0;
    longest = std::max(longest, stretch);
  }
  if (longest <= kLongStretch) return;
  for_each_run(true);
  std::stable_sort(dataBlocks_.begin(), dataBlocks_.end(),
                   [](const DataBlock& a, const DataBlock& b) { return a.first < b.first; });
}

void RegressionSpline::UpdatePenalty(int axis_count) {
  penaltyLambdas_.setZero();
  penaltyLambdas_.head(std::clamp(axis_count, 0, 3)).setConstant(smoothWeight_);
  penaltySize_ = UnknownCount() / 3;
}

void RegressionSpline::AddPenalty(Band& band) const {
  for (int d = 2; d + 4 <= KnotCount(); ++d) band.Add(d - 2, AxisSegmentPenalty(d, 2));
}

RegressionSpline::SparseMatrix RegressionSpline::normalMatrix() const {
  return normal_.Expanded(Vector3d::Ones());
}

RegressionSpline::SparseMatrix RegressionSpline::penaltyMatrix() const {
  Band penalty(penaltySize_);
  if (penaltySize_ == UnknownCount() / 3) AddPenalty(penalty);
  return penalty.Expanded(penaltyLambdas_);
}

void RegressionSpline::Band::Add(int first, const Matrix3d& block) {
  for (int c = 0; c < 3 && first + c < size; ++c) {
    for (int r = c; r < 3 && first + r < size; ++r) at(first + c, r - c) += block(r, c);
  }
}

RegressionSpline::SparseMatrix RegressionSpline::Band::Expanded(const Vector3d& scales) const {
  Triplets triplets;
  for (int j = 0; j < size; ++j) {
    for (int k = 0; k <= 2 && j + k < size; ++k) {
      for (int a = 0; a < 3; ++a) {
        const double value = scales[a] * at(j, k);
        triplets.emplace_back(3 * (j + k) + a, 3 * j + a, value);
        if (k > 0) triplets.emplace_back(3 * j + a, 3 * (j + k) + a, value);
      }
    }
  }
  SparseMatrix matrix(3 * size, 3 * size);
  matrix.setFromTriplets(triplets.begin(), triplets.end());
  return matrix;
}

void RegressionSpline::StorePoints(const VectorXd& solution, int first, int count) {
  for (int k = 0; k < count; ++k) knots_[first + k].point = solution.segment<3>(3 * k);
}

// The axes never meet, so each is solved on its own band; axes of one lambda share its factors.
// A direct solve of the band, refined against its rounding, in place of an iterative one over all
// axes at once: the same solution, to the rounding of a well-posed system.
bool RegressionSpline::Solve() {
  const int size = normal_.size;
  if (size == 0 || penaltySize_ != size || size != UnknownCount() / 3 ||
      normalRhs_.rows() != size) {
    return false;
  }
  // Knots set afresh hold points of +0 only, which a failed solve puts back without a copy: their
  // solution is refined in their points, axis by axis, rather than in a matrix beside them.
  const bool fresh = std::all_of(knots_.begin(), knots_.end(), [](const Knot& knot) {
    return std::all_of(knot.point.begin(), knot.point.end(),
                       [](double v) { return v == 0 && !std::signbit(v); });
  });
  static_assert(sizeof(Knot) % sizeof(double) == 0);
  constexpr Eigen::Index kKnotStride = sizeof(Knot) / sizeof(double);
  Eigen::MatrixX3d solution(fresh ? 0 : size, 3);
  const auto solution_of = [&](int axis) {
    using Strided = Eigen::Map<VectorXd, 0, Eigen::InnerStride<>>;
    return fresh ? Strided(knots_[2].point.data() + axis, size, Eigen::InnerStride<>(kKnotStride))
                 : Strided(solution.col(axis).data(), size, Eigen::InnerStride<>(1));
  };
  const auto fail = [&] {
    if (fresh) {
      for (Knot& knot : knots_) knot.point.setZero();
    }
    return false;
  };
  for (int a = 0; a < 3; ++a) {
    int shared = -1;
    for (int b = 0; b < a; ++b) {
      if (penaltyLambdas_[b] == penaltyLambdas_[a]) shared = b;
    }
    if (shared >= 0) continue;
    // Where a long stretch has no sample the system is factored from its rows, which keep it
    // positive; elsewhere its band, summed, is factored as it stands.
    Band factors(size);
    const bool rows =
        !dataBlocks_.empty() && FactorRows(dataBlocks_, knots_, penaltyLambdas_[a], factors);
    if (!rows) {
      // The penalty is summed in the buffer that it is factored in, rather than held apart.
      AddPenalty(factors);
      for (size_t i = 0; i < factors.values.size(); ++i) {
        factors.values[i] = normal_.values[i] + penaltyLambdas_[a] * factors.values[i];
      }
      if (!FactorBand(factors)) return fail();
    }
    const auto solve = [&](Column x) {
      if (rows) {
        SolveFactoredRows(factors, x);
      } else {
        SolveFactoredBand(factors, x);
      }
    };
    for (int b = a; b < 3; ++b) {
      if (penaltyLambdas_[b] != penaltyLambdas_[a]) continue;
      const auto rhs = normalRhs_.col(b);
      auto x = solution_of(b);
      x = rhs;
      solve(x);
      const auto residual_of = [&](const ConstColumn& at) {
        return rows ? RunsResidual(knots_, dataBlocks_, b, penaltyLambdas_[a], at)
                    : Residual(knots_, normal_, penaltyLambdas_[a], at, rhs);
      };
      // Each round solves for the error that the residual leaves and takes it out, while the
      // corrections shrink: the residual's norm stops falling at the rounding of the points well
      // before the errors that a long stretch bends smoothly are gone.
      double last = std::numeric_limits<double>::infinity();
      for (int round = 0; round < kRefinements; ++round) {
        VectorXd correction = residual_of(x);
        solve(correction);
        const double size = correction.lpNorm<Eigen::Infinity>();
        if (!(size < last)) break;
        // The knots' points lie far apart in memory, so their pass is the round's slowest.
        InPieces(static_cast<int>(x.size()), [&](int from, int to) {
          x.segment(from, to - from) += correction.segment(from, to - from);
        });
        last = size;
        if (!(size > kSettled * x.lpNorm<Eigen::Infinity>())) break;
      }
      if (!x.allFinite()) return fail();
    }
  }
  const int n = KnotCount();
  if (!fresh) {
    for (int k = 0; k < n - 3; ++k) knots_[2 + k].point = solution.row(k).transpose();
  }
  knots_[n - 1].point = knots_[n - 2].point;
  knots_[0].point = knots_[1].point = knots_[2].point;
  return true;
}

bool RegressionSpline::Fit(const std::vector<double>& times, const Points& points,
                           std::vector<double> weights) {
  if (!HasCurve()) return false;
  AssembleFrom(times, points, std::ssize(points), weights);
  // The weights are in the normal equations; the solve needs their memory more.
  std::vector<double>().swap(weights);
  UpdatePenalty(3);
  return Solve();
}

int RegressionSpline::ReweightedFit(const std::vector<double>& times, const Points& /*points*/,
                                    const std::function<bool(double)>& reject) {
  const int n = KnotCount();
  // Without a test no sample is rejected.
  if (!reject || !HasCurve() || normal_.size != UnknownCount() / 3) return 0;
  int rounds = 0;
  for (; rounds < kReweightRounds; ++rounds) {
    std::vector<double> forward(n, 0);
    for (double time : times) {
      if (reject(time)) forward[FindSegment(time).index] = kRejectedLogWeight;
    }
    if (std::find(forward.begin(), forward.end(), kRejectedLogWeight) == forward.end()) break;
    std::vector<double> backward = forward;
    for (int i = 1; i < n; ++i) {
      if (forward[i - 1] < 0 && forward[i] == 0) forward[i] = forward[i - 1] + kLogWeightRecovery;
    }
    for (int i = n - 2; i >= 0; --i) {
      if (backward[i + 1] < 0 && backward[i] == 0) {
        backward[i] = backward[i + 1] + kLogWeightRecovery;
      }
    }
    for (int i = 0; i < n; ++i) {
      const double change = std::min(forward[i], backward[i]);
      if (change < 0) knots_[i].weight *= std::exp(change);
    }
    UpdatePenalty(3);
    Solve();
  }
  return rounds;
}

void RegressionSpline::SetWeights(double a, double b, double value) {
  const int from = FindSegment(a).index;
  const int to = FindSegment(b).index;
  for (int d = std::max(from, 0); d < to; ++d) knots_[d].weight = value;
}

Vector3d RegressionSpline::Integrate(double a, double b) const {
  if (a > b) return -Integrate(b, a);
  const Segment first = FindSegment(a);
  const Segment last = FindSegment(b);
  if (first.index < 0) return Vector3d::Zero();
  const auto partial = [&](const Segment& segment, double x) -> Vector3d {
    const double offset = x - knots_[segment.index].time;
    if (!(offset > 1e-16 && segment.length > 1e-16)) return Vector3d::Zero();
    const double u = offset / segment.length;
    const Vector3d powers(u, u * u / 2, u * u * u / 3);
    return segment.length * Coefficients(segment.index).transpose() * powers;
  };
  Vector3d sum = -partial(first, a);
  const Vector3d whole(1, 0.5, 1.0 / 3);
  for (int d = first.index; d < last.index; ++d) {
    sum += (knots_[d + 1].time - knots_[d].time) * Coefficients(d).transpose() * whole;
  }
  return sum + partial(last, b);
}

int RegressionSpline::AffectedPointCount(double a, double b) const {
  if (!HasCurve()) return 0;
  const int from = FindSegment(std::max(a, knots_[2].time + kEdge)).index;
  const int to = FindSegment(std::min(b, knots_[KnotCount() - 3].time - kEdge)).index;
  return to - from + 3;
}

void RegressionSpline::DumpKnots(const std::string& path) const {
  std::ofstream file(path, std::ios::trunc);
  if (!file) return;
  for (const Knot& knot : knots_) file << knot.time << ' ' << knot.point << '\n';
}

}  // namespace tvq
