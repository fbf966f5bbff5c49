#include "viewpath/spline/regression_spline.h"

#include <Eigen/IterativeLinearSolvers>
#include <algorithm>
#include <cmath>
#include <fstream>

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::MatrixXd;
using Eigen::Vector3d;
using Eigen::VectorXd;
using Triplets = std::vector<Eigen::Triplet<double>>;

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

// a + b, entry by entry when both have the same pattern.
RegressionSpline::SparseMatrix Sum(const RegressionSpline::SparseMatrix& a,
                                   const RegressionSpline::SparseMatrix& b) {
  const bool same_pattern =
      a.isCompressed() && b.isCompressed() && a.rows() == b.rows() && a.cols() == b.cols() &&
      a.nonZeros() == b.nonZeros() &&
      std::equal(a.outerIndexPtr(), a.outerIndexPtr() + a.outerSize() + 1, b.outerIndexPtr()) &&
      std::equal(a.innerIndexPtr(), a.innerIndexPtr() + a.nonZeros(), b.innerIndexPtr());
  if (!same_pattern) return a + b;
  RegressionSpline::SparseMatrix sum = a;
  Eigen::Map<VectorXd>(sum.valuePtr(), sum.nonZeros()) +=
      Eigen::Map<const VectorXd>(b.valuePtr(), b.nonZeros());
  return sum;
}

// The incomplete LU factorisation without its fill-reducing reordering. The whole-spline systems
// are banded already, so the reordering only costs time; with the same drop tolerance and fill the
// factors differ by rounding alone.
class BandedIncompleteLUT : public Eigen::IncompleteLUT<double> {
 public:
  template <typename Matrix>
  void analyzePattern(const Matrix& matrix) {
    m_P.setIdentity(matrix.rows());
    m_Pinv.setIdentity(matrix.rows());
    m_analysisIsOk = true;
    m_factorizationIsOk = false;
    m_isInitialized = true;
  }

  template <typename Matrix>
  BandedIncompleteLUT& compute(const Matrix& matrix) {
    analyzePattern(matrix);
    factorize(matrix);
    return *this;
  }
};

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

MatrixXd RegressionSpline::BasisMatrix(int order, int knot) const {
  // Without a curve there are no segments to blend.
  if (!HasCurve()) return MatrixXd::Zero(std::max(order, 1), std::max(order, 1));
  if (order <= 1) return MatrixXd::Ones(1, 1);
  const MatrixXd lower = BasisMatrix(order - 1, knot);
  MatrixXd top = MatrixXd::Zero(order, order - 1);
  MatrixXd bottom = MatrixXd::Zero(order, order - 1);
  top.topRows(order - 1) = lower;
  bottom.bottomRows(order - 1) = lower;
  MatrixXd g = MatrixXd::Zero(order - 1, order);
  MatrixXd f = MatrixXd::Zero(order - 1, order);
  const auto time = [&](int j) { return knots_[std::clamp(j, 0, KnotCount() - 1)].time; };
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

void RegressionSpline::UpdateBasisMatrices() {
  for (Knot& knot : knots_) knot.basis.setZero();
  UpdateBasisMatrices(2, KnotCount() - 3);
}

void RegressionSpline::UpdateBasisMatrices(int first, int end) {
  first = std::max(first, 2);
  end = std::min(end, KnotCount() - 3);
  for (int i = first; i < end; ++i) knots_[i].basis = BasisMatrix(kOrder, i);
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
  if (!HasCurve() || segment < 0 || segment + 1 >= KnotCount() || order >= kOrder || order < 0) {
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
  const int d = block + 2;
  if (block < 0 || d > KnotCount() - 4) return Segment9::Zero();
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

// Samples of one segment share their nine columns, so AᵀA and Aᵀb are summed per segment as dense
// blocks and only then spread into the sparse matrices.
void RegressionSpline::AssembleNormalEquations(const std::vector<double>& times,
                                               const Eigen::Matrix3Xd& points) {
  const int size = UnknownCount();
  const Eigen::Index samples = std::min<Eigen::Index>(times.size(), points.cols());
  BlockBand normal(size);
  VectorXd rhs = VectorXd::Zero(size);
  Segment9 block = Segment9::Zero();
  Eigen::Vector<double, 9> block_rhs = Eigen::Vector<double, 9>::Zero();
  int block_column = -1;
  const auto flush = [&] {
    if (block_column < 0) return;
    normal.Add(block_column / 3, block);
    rhs.segment<9>(block_column) += block_rhs;
    block.setZero();
    block_rhs.setZero();
  };
  for (Eigen::Index i = 0; i < samples; ++i) {
    const int column = SegmentColumns(times[i])[0];
    if (column != block_column) {
      flush();
      block_column = column;
    }
    const Eigen::Matrix<double, 3, 9> row = BasisRow(times[i], 0);
    block.noalias() += row.transpose().lazyProduct(row);
    block_rhs.noalias() += row.transpose() * points.col(i);
  }
  flush();
  normalMatrix_ = normal.ToSparse();
  normalRhs_ = rhs.sparseView();
}

void RegressionSpline::UpdatePenalty(int axis_count) {
  Vector3d lambdas = Vector3d::Zero();
  lambdas.head(std::clamp(axis_count, 0, 3)).setConstant(smoothWeight_);
  penaltyMatrix_ = BuildPenalty(lambdas, 2);
}

void RegressionSpline::StorePoints(const VectorXd& solution, int first, int count) {
  for (int k = 0; k < count; ++k) knots_[first + k].point = solution.segment<3>(3 * k);
}

bool RegressionSpline::Solve() {
  const SparseMatrix system = Sum(normalMatrix_, penaltyMatrix_);
  Eigen::BiCGSTAB<SparseMatrix, BandedIncompleteLUT> solver;
  solver.setTolerance(Eigen::NumTraits<double>::epsilon());
  solver.setMaxIterations(2 * system.cols());
  solver.compute(system);
  if (solver.info() != Eigen::Success) return false;
  const VectorXd solution = solver.solve(VectorXd(normalRhs_));
  if (solver.info() != Eigen::Success) return false;
  const int n = KnotCount();
  StorePoints(solution, 2, n - 3);
  knots_[n - 1].point = knots_[n - 2].point;
  knots_[0].point = knots_[1].point = knots_[2].point;
  return true;
}

bool RegressionSpline::Fit(const std::vector<double>& times, const Points& points) {
  if (!HasCurve()) return false;
  Eigen::Matrix3Xd matrix(3, points.size());
  for (size_t i = 0; i < points.size(); ++i) matrix.col(i) = points[i];
  AssembleNormalEquations(times, matrix);
  UpdatePenalty(3);
  return Solve();
}

int RegressionSpline::ReweightedFit(const std::vector<double>& times, const Points& /*points*/,
                                    const std::function<bool(double)>& reject) {
  const int n = KnotCount();
  // Without a test no sample is rejected.
  if (!reject || !HasCurve() || normalMatrix_.rows() != UnknownCount()) return 0;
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
