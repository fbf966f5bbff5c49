// The local edits of RegressionSpline: knots inserted or moved, and refits of a window of points.

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseLU>
#include <Eigen/SparseQR>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "viewpath/spline/regression_spline.h"

namespace tvq {
namespace {

using Eigen::MatrixXd;
using Eigen::Vector3d;
using Eigen::VectorXd;
using SparseMatrix = RegressionSpline::SparseMatrix;
using Triplets = std::vector<Eigen::Triplet<double>>;

// A sample time at or beyond an end of the curve is looked up this far inside it, so that
// LocalRefit searches for a segment strictly between knots 2 and n - 3.
constexpr double kEdge = 1e-10;
// Smaller entries of a constrained system are taken for rounding noise.
constexpr double kNegligible = 1e-11;
// Knots held on each side of a window refitted with its ends kept.
constexpr int kKeptKnots = 4;
// Segments beyond the samples' own that a local refit frees.
constexpr int kWindowMargin = 3;

// Adds `block` at (offset, offset), leaving out what falls outside a size x size matrix.
void AddBlock(Triplets& triplets, const RegressionSpline::Segment9& block, int64_t offset,
              int size) {
  // The test runs on the 64-bit sum, before the cast to int, so an offset that is negative or too
  // large is dropped instead of wrapping to a valid index.
  const auto inside = [&](int k) { return offset + k >= 0 && offset + k < size; };
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 9; ++c) {
      if (inside(r) && inside(c)) {
        triplets.emplace_back(static_cast<int>(offset + r), static_cast<int>(offset + c),
                              block(r, c));
      }
    }
  }
}

// Eigen sums triplets that share a position. The penalty builders rely on this: blocks of
// neighbouring segments overlap and must add up, not replace each other.
SparseMatrix FromTriplets(const Triplets& triplets, int rows, int cols) {
  SparseMatrix matrix(rows, cols);
  matrix.setFromTriplets(triplets.begin(), triplets.end());
  return matrix;
}

}  // namespace

// No segment starts at the last three knots, so their matrices stay zero. With 8 knots this clears
// 5, 6 and 7; the lower bound of 0 covers a spline of fewer than three knots.
void RegressionSpline::ZeroTail() {
  for (int i = std::max(KnotCount() - 3, 0); i < KnotCount(); ++i) knots_[i].basis.setZero();
}

// Changing a knot's time alters the basis of segments on both sides of it, hence the wider range.
// ZeroTail comes second, so the last three knots end up zero even where that range reaches them.
void RegressionSpline::UpdateAround(int first, int last) {
  UpdateBasisMatrices(first - 2, last + 3);
  ZeroTail();
}

void RegressionSpline::InsertKnot(double time, const Vector3d& point) {
  // A time that is no number has no place in the order.
  if (std::isnan(time)) return;
  const int index = static_cast<int>(
      knots_.insert(KnotAfter(time), Knot{.time = time, .point = point}) - knots_.begin());
  UpdateAround(index, index);
}

// The knots go in one at a time, each placed among those already inserted, so `times` need not be
// sorted. The basis matrices are stale until the single UpdateAround at the end, which spans from
// the earliest to the latest new knot.
void RegressionSpline::InsertKnots(const std::vector<double>& times,
                                   const Eigen::Matrix3Xd& points) {
  // Surplus times or columns without a partner are ignored.
  const size_t count = std::min<size_t>(times.size(), points.cols());
  // Times that are no number have no place in the order and are left out.
  double earliest = std::numeric_limits<double>::infinity(), latest = -earliest;
  // The flag is needed because the bounds can't tell: a batch holding just +infinity leaves
  // `earliest` at its starting value although a knot went in.
  bool inserted = false;
  for (size_t i = 0; i < count; ++i) {
    if (std::isnan(times[i])) continue;
    knots_.insert(KnotAfter(times[i]), Knot{.time = times[i], .point = points.col(i)});
    earliest = std::min(earliest, times[i]);
    latest = std::max(latest, times[i]);
    inserted = true;
  }
  if (!inserted) return;
  // Both positions are looked up after the last insertion, since every insertion shifts the knots
  // behind it and an index taken earlier would be out of date.
  const int first = static_cast<int>(KnotAfter(earliest) - knots_.begin()) - 1;
  const int last = static_cast<int>(KnotAfter(latest) - knots_.begin()) - 1;
  UpdateAround(first, last);
}

// Halves the knot intervals around the segments of a and b, with each new point midway between its
// neighbours. If both lie in segment 5, k runs from 4 to 7 and the intervals 3-4, 4-5, 5-6 and 6-7
// are split. Knots from two before a's segment index to two after b's are read, so both must
// exist.
void RegressionSpline::RefineKnots(double a, double b) {
  if (!HasCurve()) return;
  const int from = FindSegment(a).index - 1;
  const int to = FindSegment(b).index + 3;
  if (from >= to) return;
  // The midpoints are collected before any is inserted, because an insertion would shift the
  // indexes this loop reads.
  std::vector<double> times;
  Eigen::Matrix3Xd points(3, to - from);
  for (int k = from; k < to; ++k) {
    times.push_back((knots_[k - 1].time + knots_[k].time) / 2);
    points.col(k - from) = (knots_[k - 1].point + knots_[k].point) / 2;
  }
  InsertKnots(times, points);
}

// The first and last knots stay put, and a new time may reach a neighbour's but not pass it, so
// the order holds and the index remains valid. The point is left alone. A refused move is silent,
// so a caller has to compare the time afterwards.
void RegressionSpline::MoveKnot(int index, double time) {
  if (index < 1 || index >= KnotCount() - 1) return;
  // Written as a negated range test so that a time that is no number fails it and is refused.
  if (!(knots_[index - 1].time <= time && time <= knots_[index + 1].time)) return;
  knots_[index].time = time;
  UpdateAround(index, index);
}

// Points don't enter the basis matrices, so nothing is recomputed here. An index out of range is
// ignored.
void RegressionSpline::SetKnotPoint(int index, const Vector3d& point) {
  if (index >= 0 && index < KnotCount()) knots_[index].point = point;
}

// Reuses the nearest inner knot when it lies within `tolerance`, otherwise adds one. With knots at
// 0, 1, 2 and 3, time 1.1 and tolerance 0.2 move knot 1 to 1.1; tolerance 0.05 inserts a fifth
// knot. On a tie the lower index wins.
void RegressionSpline::InsertOrMoveKnot(double time, const Vector3d& point, double tolerance) {
  int nearest = -1;
  for (int i = 1; i + 1 < KnotCount(); ++i) {
    if (nearest < 0 || std::abs(knots_[i].time - time) < std::abs(knots_[nearest].time - time)) {
      nearest = i;
    }
  }
  if (nearest >= 0 && std::abs(knots_[nearest].time - time) <= tolerance) {
    MoveKnot(nearest, time);
    // Tells whether MoveKnot accepted the time. With knots at 0, 1, 2 and 3, time -0.1 and
    // tolerance 2 pick knot 1, but the move would pass knot 0 and is refused, so the point goes in
    // as a new knot.
    if (knots_[nearest].time == time) {
      SetKnotPoint(nearest, point);
      return;
    }
  }
  InsertKnot(time, point);
}

// Solves again for the points of the window u..v, by smoothed least squares over samples
// first..last, and leaves the knot times as they are. Each early return leaves the spline
// unchanged, because points are written only after a successful solve.
void RegressionSpline::LocalRefit(const std::vector<double>& times, const Points& points, int first,
                                  int last, bool keep_ends) {
  const int samples = static_cast<int>(std::min(times.size(), points.size()));
  if (!HasCurve() || first < 0 || last < first || last >= samples) return;
  const int n = KnotCount();
  const int segment_a = FindSegment(std::max(times[first], knots_[2].time + kEdge)).index;
  const int segment_b = FindSegment(std::min(times[last], knots_[n - 3].time - kEdge)).index;
  // Segments run from 2 to n - 4, so the margin is cut there. With n = 20 and samples in segments
  // 8 to 10, u is 5 and v is 13.
  const int u = std::max(segment_a - kWindowMargin, 2);
  const int v = std::min(segment_b + kWindowMargin, n - 4);
  if (v < u) return;
  // A run of segments needs two points more than it has segments, each with three coordinates. For
  // u = 5 and v = 13 that is 11 points and 33 unknowns; the shift of 9 turns column 9 of the whole
  // spline into column 0 of the window.
  const int unknowns = 3 * (v - u + 3);
  const int shift = 3 * u - 6;

  Triplets design, values;
  for (int i = first; i <= last; ++i) {
    const std::array<int, 9> columns = SegmentColumns(times[i]);
    const Eigen::Matrix<double, 3, 9> row = BasisRow(times[i], 0);
    for (int r = 0; r < 3; ++r) {
      const int at = 3 * (i - first) + r;
      for (int c = 0; c < 9; ++c) {
        const int column = columns[c] - shift;
        if (column >= 0 && column < unknowns) design.emplace_back(at, column, row(r, c));
      }
      values.emplace_back(at, 0, points[i][r]);
    }
  }
  const int rows = 3 * (last - first + 1);
  const SparseMatrix a = FromTriplets(design, rows, unknowns);
  const SparseMatrix transposed = a.transpose();
  const SparseMatrix g = transposed * FromTriplets(values, rows, 1);
  // Normal equations plus smoothing. The block range u - 2 to v holds v - u + 3 blocks, so the
  // penalty has the size and numbering of the unknowns.
  const SparseMatrix k =
      SparseMatrix(transposed * a) + BuildPenalty(Vector3d::Constant(smoothWeight_), 2, u - 2, v);

  if (!keep_ends) {
    // A rank-revealing factorisation, since few samples in a window can leave some of its points
    // undetermined.
    Eigen::SparseQR<SparseMatrix, Eigen::COLAMDOrdering<int>> qr;
    qr.compute(k);
    if (qr.info() != Eigen::Success) return;
    const VectorXd solution = qr.solve(VectorXd(g));
    if (qr.info() != Eigen::Success) return;
    StorePoints(solution, u, v - u + 3);
    return;
  }

  // An end of the spline that cuts the window leaves that side free.
  std::vector<bool> kept(v - u + 3, false);
  // With n = 20, u = 5 and v = 13, knots 5 to 8 and 12 to 15 are held and 9 to 11 are solved. The
  // minimum keeps both fills inside a window of fewer than four points.
  const int side = std::min<int>(kKeptKnots, kept.size());
  if (u == segment_a - kWindowMargin) std::fill_n(kept.begin(), side, true);
  if (v == segment_b + kWindowMargin) std::fill_n(kept.end() - side, side, true);
  // Built in ascending order, which SolveWithFixedUnknowns needs to match the list against the
  // columns.
  std::vector<int> fixed;
  std::vector<double> fixed_values;
  for (int j = u; j <= v + 2; ++j) {
    if (!kept[j - u]) continue;
    for (int axis = 0; axis < 3; ++axis) {
      fixed.push_back(3 * (j - u) + axis);
      fixed_values.push_back(knots_[j].point[axis]);
    }
  }
  if (static_cast<int>(fixed.size()) == unknowns) return;
  const VectorXd solution = SolveWithFixedUnknowns(k, g, fixed, fixed_values);
  // An empty result from a failed solve is caught by its length, before any point is overwritten.
  if (solution.size() != unknowns - static_cast<int>(fixed.size())) return;
  // The solution holds free points only, so its block counter advances just for those and not with
  // j.
  int block = 0;
  for (int j = u; j <= v + 2; ++j) {
    if (!kept[j - u]) knots_[j].point = solution.segment<3>(3 * block++);
  }
}

// Turns a time span into sample indexes and needs sorted times. Samples at 0, 1, ..., 6 with t0 =
// 1.5 and t1 = 3 give counts 2 and 4, hence samples 2 to 5. Both ends are clamped to the last
// sample.
void RegressionSpline::LocalRefit(const std::vector<double>& times, const Points& points, double t0,
                                  double t1, bool keep_ends) {
  const int samples = static_cast<int>(std::min(times.size(), points.size()));
  if (samples == 0) return;
  const auto count_up_to = [&](double t) {
    return static_cast<int>(std::upper_bound(times.begin(), times.begin() + samples, t) -
                            times.begin());
  };
  const int first = std::min(count_up_to(t0), samples - 1);
  const int after = std::min(count_up_to(t1), samples - 1);
  const int last = after < samples - 1 ? after + 1 : after;
  LocalRefit(times, points, first, last, keep_ends);
}

// Window block k stands for block first + k of the spline, and a segment's penalty covers three
// blocks from its own. With 10 knots, first = -1 and last = 5, the matrix is 21 wide and k runs
// from 1 to 4, placing segments 0 to 3. The sums are 64-bit because extreme bounds would overflow
// an int.
SparseMatrix RegressionSpline::BuildPenalty(const Vector3d& lambdas, int order, int first,
                                            int last) const {
  const int64_t blocks = std::max<int64_t>(int64_t{last} - first + 1, 0);
  // No matrix that an int indexes is that wide.
  if (3 * blocks > std::numeric_limits<int>::max()) return SparseMatrix();
  const int size = static_cast<int>(3 * blocks);
  Triplets triplets;
  // Of the window's blocks, only those that start a segment of the spline have a penalty.
  const int64_t from = std::max<int64_t>(0, -int64_t{first});
  const int64_t to = std::min<int64_t>(blocks - 3, int64_t{KnotCount()} - 6 - first);
  for (int64_t k = from; k <= to; ++k) {
    AddBlock(triplets, SegmentPenalty(static_cast<int>(first + k), lambdas, order), 3 * k, size);
  }
  return FromTriplets(triplets, size, size);
}

// `blocks` maps a block to its position in the matrix. A segment is added when its third block
// finds its first one, two below: for 4, 5 and 6 at positions 0, 1 and 2, only 6 does, and segment
// 4 lands at offset 0. The three blocks need consecutive positions.
SparseMatrix RegressionSpline::BuildPenalty(const Vector3d& lambdas, int order,
                                            const std::map<int, int>& blocks) const {
  const int size = 3 * static_cast<int>(blocks.size());
  Triplets triplets;
  for (const auto& [block, position] : blocks) {
    const auto before =
        block >= std::numeric_limits<int>::min() + 2 ? blocks.find(block - 2) : blocks.end();
    if (before == blocks.end() || block - 2 >= KnotCount() - 5) continue;
    AddBlock(triplets, SegmentPenalty(block - 2, lambdas, order), 3 * int64_t{before->second},
             size);
  }
  return FromTriplets(triplets, size, size);
}

// Segments are packed in list order, each one block after the previous. For segments 4 and 5 the
// matrix is 12 wide, and their penalties fill 0 to 8 and 3 to 11, adding up where they overlap.
SparseMatrix RegressionSpline::BuildPenalty(const Vector3d& lambdas, int order,
                                            const std::vector<int>& blocks) const {
  // Each segment reaches two blocks past its own.
  const int size = 3 * (static_cast<int>(blocks.size()) + 2);
  Triplets triplets;
  for (size_t k = 0; k < blocks.size(); ++k) {
    AddBlock(triplets, SegmentPenalty(blocks[k], lambdas, order), 3 * static_cast<int>(k), size);
  }
  return FromTriplets(triplets, size, size);
}

// Moves the known columns to the right-hand side and solves for the rest by least squares over all
// rows. `fixed` must ascend without duplicates. The result holds the free unknowns only, in their
// original order; an empty vector means nothing was solved.
VectorXd RegressionSpline::SolveWithFixedUnknowns(const SparseMatrix& k, const SparseMatrix& g,
                                                  const std::vector<int>& fixed,
                                                  const std::vector<double>& values) {
  if (g.rows() != k.rows() || g.cols() != 1) return {};
  const int count = static_cast<int>(k.cols());
  std::vector<int> number(count);
  std::vector<bool> is_fixed(count, false);
  int fixed_count = 0, free_count = 0;
  size_t cursor = 0;
  // Fixed and free columns are numbered separately. With 4 unknowns and 0 and 2 fixed, the numbers
  // are 0, 0, 1, 1, and is_fixed tells which of the two matrices each one refers to.
  for (int i = 0; i < count; ++i) {
    if (cursor < fixed.size() && fixed[cursor] == i) {
      is_fixed[i] = true;
      number[i] = fixed_count++;
      ++cursor;
    } else {
      number[i] = free_count++;
    }
  }
  Triplets fixed_part, free_part;
  for (int col = 0; col < count; ++col) {
    for (SparseMatrix::InnerIterator it(k, col); it; ++it) {
      if (std::abs(it.value()) <= kNegligible) continue;
      (is_fixed[col] ? fixed_part : free_part).emplace_back(it.row(), number[col], it.value());
    }
  }
  // With every unknown fixed there is nothing to solve, which the factors would divide by.
  if (free_count == 0) return VectorXd();
  const SparseMatrix k_fixed = FromTriplets(fixed_part, k.rows(), fixed_count);
  const SparseMatrix k_free = FromTriplets(free_part, k.rows(), free_count);
  VectorXd known = VectorXd::Zero(fixed_count);
  // Fixed unknowns without a value count as zero.
  for (int i = 0; i < fixed_count && i < static_cast<int>(values.size()); ++i) known[i] = values[i];
  const VectorXd rest = VectorXd(g) - k_fixed * known;

  const SparseMatrix free_transposed = k_free.transpose();
  const SparseMatrix normal = free_transposed * k_free;
  Eigen::BiCGSTAB<SparseMatrix, Eigen::IncompleteLUT<double>> solver;
  solver.preconditioner().setDroptol(1e-12);
  solver.preconditioner().setFillfactor(10);
  solver.setTolerance(1e-8);
  solver.compute(normal);
  // A free unknown that nothing constrains leaves a zero row, which the factors cannot solve with.
  if (solver.info() != Eigen::Success) return {};
  return solver.solve(free_transposed * rest);
}

// Eliminates the first t unknowns and returns only the last t. The left half of the unlisted rows
// is never read: it is taken to be the transpose of k12. For rows (2, 1) and (1, 3), b = (4, 7)
// and row 0 listed, the reduced system is 2.5 x = 5, so the result is 2.
VectorXd RegressionSpline::SolveByPartition(const MatrixXd& k, const VectorXd& b,
                                            const std::vector<int>& listed) {
  const int t = static_cast<int>(listed.size());
  if (t == 0 || k.rows() != 2 * t || k.cols() < 2 * t || b.size() != k.rows()) return {};
  MatrixXd k11(t, t), k12(t, t), k22(t, t);
  VectorXd b1(t), b2(t);
  int listed_row = 0, other_row = 0;
  size_t cursor = 0;
  for (int i = 0; i < k.rows(); ++i) {
    if (cursor < listed.size() && listed[cursor] == i) {
      ++cursor;
      k11.row(listed_row) = k.row(i).head(t);
      k12.row(listed_row) = k.row(i).segment(t, t);
      b1[listed_row++] = b[i];
    } else {
      // A list that is out of order or has duplicates leaves more than t rows unmatched; without
      // this stop they would be written past the end of k22.
      if (other_row == t) return {};
      k22.row(other_row) = k.row(i).segment(t, t);
      b2[other_row++] = b[i];
    }
  }
  if (listed_row != t) return {};
  Eigen::SparseLU<SparseMatrix, Eigen::COLAMDOrdering<int>> lu;
  lu.compute(k11.sparseView());
  if (lu.info() != Eigen::Success) return {};
  const MatrixXd inverse = lu.solve(MatrixXd::Identity(t, t));
  const MatrixXd reduced = k22 - k12.transpose() * inverse * k12;
  const VectorXd reduced_rhs = b2 - k12.transpose() * inverse * b1;
  Eigen::SparseQR<SparseMatrix, Eigen::COLAMDOrdering<int>> qr;
  SparseMatrix reduced_sparse = reduced.sparseView();
  // SparseQR accepts only a matrix in compressed storage.
  reduced_sparse.makeCompressed();
  qr.compute(reduced_sparse);
  if (qr.info() != Eigen::Success) return {};
  return qr.solve(reduced_rhs);
}

}  // namespace tvq
