// A penalised least-squares quadratic B-spline through 3-vectors sampled at rising times.
//
// Knots t_0 <= t_1 <= ... <= t_{n-1} each carry a control point P_j. Segment d = 2 ... n-4 spans
// [t_d, t_{d+1}] and blends P_d, P_{d+1}, P_{d+2}: with u = (x - t_d) / h_d, h_d = t_{d+1} - t_d,
// the curve is [1 u u^2] M_d [P_d; P_{d+1}; P_{d+2}], M_d being the segment's basis matrix, stored
// in knot d. The curve lives on [t_2, t_{n-3}] and needs at least six knots; with fewer, every
// query answers zero and every fit is refused. Outside that range the end segments go on.
//
// A fit solves for P_2 ... P_{n-2} (unknown 3(j - 2) + axis) and minimises
//   sum_i |p(t_i) - X_i|^2 + sum_d lambda w_d integral over segment d of |p''(x)|^2 dx,
// then copies P_2 into P_0 and P_1, and P_{n-2} into P_{n-1}.
//
// Not thread-safe.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tvq {

class RegressionSpline {
 public:
  using SparseMatrix = Eigen::SparseMatrix<double>;
  using Points = std::vector<Eigen::Vector3d>;
  using Segment9 = Eigen::Matrix<double, 9, 9>;

  struct Knot {
    double time = 0;
    Eigen::Vector3d point = Eigen::Vector3d::Zero();
    // Of the segment that starts here; zero where none does.
    Eigen::Matrix3d basis = Eigen::Matrix3d::Zero();
    // Of that segment's curvature penalty.
    double weight = 1;
  };
  struct Segment {
    double length = 0;
    int index = -1;  // -1 for a spline with too few knots.
  };
  struct Parameter {
    double u = 0;
    int index = -1;
  };

  static constexpr int kMinKnots = 6;

  const std::vector<Knot>& knots() const { return knots_; }
  bool HasCurve() const { return knots_.size() >= kMinKnots; }

  // With as many points as times, knot i has time i and point i. Otherwise knots 0 and 1 get zero
  // points and knot k >= 2 gets point k - 2. Every weight is 1 again.
  void SetKnots(const std::vector<double>& times, const Eigen::Matrix3Xd& points);
  void SetKnots(const std::vector<double>& times, const Points& points);

  // The order-`order` basis matrix of [t_knot, t_knot+1]; rows are the monomial coefficients and
  // columns the blended points.
  Eigen::MatrixXd BasisMatrix(int order, int knot) const;
  void UpdateBasisMatrices();
  // Segments first ... end - 1, which must lie in 2 ... n - 4.
  void UpdateBasisMatrices(int first, int end);

  // The segment that holds x, with x brought into the curve's range.
  Segment FindSegment(double x) const;
  // u of x in its segment, not clamped: outside the range the end segments extrapolate.
  Parameter NormalizedParameter(double x) const;
  // The `order`-th derivative by x of (1, u, u^2) in that segment.
  Eigen::Vector3d MonomialVector(double u, int segment, int order) const;

  Eigen::Vector3d Evaluate(double x) const { return EvaluateDerivative(x, 0); }
  Eigen::Vector3d EvaluateDerivative(double x, int order) const;
  // Times the stacked points of the three knots that SegmentColumns names, the derivative at x.
  Eigen::Matrix<double, 3, 9> BasisRow(double x, int order) const;
  std::array<int, 9> SegmentColumns(double x) const;

  // The 9 x 9 Gram matrix of the `order`-th derivative over segment block + 2, weighted by the
  // axes' lambdas and the segment's weight; zero for a block that is no segment.
  Segment9 SegmentPenalty(int block, const Eigen::Vector3d& lambdas, int order) const;
  SparseMatrix BuildPenalty(const Eigen::Vector3d& lambdas, int order) const;

  // `weights`, when it has one per sample, weighs each sample's square in the sum; else each
  // weighs 1.
  void AssembleNormalEquations(const std::vector<double>& times, const Eigen::Matrix3Xd& points,
                               const std::vector<double>& weights = {});
  void UpdatePenalty(int axis_count);

  // False, with every point as it was, when the solver fails or the spline has too few knots. A
  // sample may stand for several, with its weight: `weights` as for AssembleNormalEquations.
  bool Fit(const std::vector<double>& times, const Points& points,
           std::vector<double> weights = {});
  // Lowers the weights around the segments of the samples that `reject` refuses and refits from
  // the last Fit's normal equations, up to 12 rounds. Returns the rounds run; an empty `reject`
  // refuses no sample.
  int ReweightedFit(const std::vector<double>& times, const Points& points,
                    const std::function<bool(double)>& reject);
  // The weights of the segments from that of a to the one before that of b.
  void SetWeights(double a, double b, double value);

  // The integral of the curve from a to b, per axis.
  Eigen::Vector3d Integrate(double a, double b) const;
  // How many control points shape the curve on [a, b].
  int AffectedPointCount(double a, double b) const;
  // Each knot's time and point as text; nothing when the file cannot be opened.
  void DumpKnots(const std::string& path) const;

  // Local edits. Knots stay in time order; a new knot goes after any of equal time, and one at a
  // time that is no number is left out.
  void InsertKnot(double time, const Eigen::Vector3d& point);
  void InsertKnots(const std::vector<double>& times, const Eigen::Matrix3Xd& points);
  // Halves the knot intervals around the segments from that of a to that of b.
  void RefineKnots(double a, double b);
  // Refused unless t_{index-1} <= time <= t_{index+1}.
  void MoveKnot(int index, double time);
  void SetKnotPoint(int index, const Eigen::Vector3d& point);
  // Moves the nearest knot onto `time` and gives it `point` when it lies within `tolerance`;
  // otherwise inserts a knot there.
  void InsertOrMoveKnot(double time, const Eigen::Vector3d& point, double tolerance);

  // Refits only the points near samples first ... last. With `keep_ends` the outer four knots on
  // each side of the window stay as they are, except on a side where an end of the spline cuts it.
  void LocalRefit(const std::vector<double>& times, const Points& points, int first, int last,
                  bool keep_ends);
  // The same for the samples from the first after t0 to the second after t1.
  void LocalRefit(const std::vector<double>& times, const Points& points, double t0, double t1,
                  bool keep_ends);

  // The penalty of the segments of blocks first + 2 ... last, numbered from `first`; empty for a
  // window wider than an int can index.
  SparseMatrix BuildPenalty(const Eigen::Vector3d& lambdas, int order, int first, int last) const;
  // Keys are blocks, values their positions; a segment whose second block before is a key counts.
  SparseMatrix BuildPenalty(const Eigen::Vector3d& lambdas, int order,
                            const std::map<int, int>& blocks) const;
  // The segment of each listed block, at the list position.
  SparseMatrix BuildPenalty(const Eigen::Vector3d& lambdas, int order,
                            const std::vector<int>& blocks) const;

  // Solves K x = g for the unknowns not in `fixed` (sorted), the others having `values`. Empty
  // when g is not one column as long as K, when every unknown is fixed, and when a free unknown is
  // left without a constraint.
  static Eigen::VectorXd SolveWithFixedUnknowns(const SparseMatrix& k, const SparseMatrix& g,
                                                const std::vector<int>& fixed,
                                                const std::vector<double>& values);
  // Eliminates the `listed` rows of a symmetric 2t x 2t system and solves the rest; empty when the
  // sizes do not fit that form, or the listed block or the rest cannot be factored.
  static Eigen::VectorXd SolveByPartition(const Eigen::MatrixXd& k, const Eigen::VectorXd& b,
                                          const std::vector<int>& listed);

  // The last Fit's AᵀA, and its penalty over the knots and weights as they stand, over all
  // 3 (n - 3) unknowns, as BuildPenalty numbers them.
  SparseMatrix normalMatrix() const;
  SparseMatrix penaltyMatrix() const;

  // A symmetric matrix over one axis's points in which point j meets only points j - 2 ... j + 2:
  // the three axes of a whole-spline system each have one of these and never meet. Column j keeps
  // the entries of rows j, j + 1 and j + 2.
  struct Band {
    int size = 0;
    std::vector<double> values;
    explicit Band(int n = 0) : size(n), values(3 * static_cast<size_t>(n), 0.0) {}
    double& at(int column, int offset) { return values[3 * static_cast<size_t>(column) + offset]; }
    double at(int column, int offset) const {
      return values[3 * static_cast<size_t>(column) + offset];
    }
    // The lower triangle of a symmetric 3 x 3 block at rows and columns first ... first + 2,
    // leaving out what falls outside.
    void Add(int first, const Eigen::Matrix3d& block);
    // Over all axes, axis a's entries scaled by scales[a].
    SparseMatrix Expanded(const Eigen::Vector3d& scales) const;
  };
  // A run of samples in one segment: its AᵀA block at its first unknown, the run's first point,
  // and its Aᵀb taken from that point, a column per axis.
  struct DataBlock {
    int first = 0;
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d offset = Eigen::Vector3d::Zero();
    Eigen::Matrix3d rhs = Eigen::Matrix3d::Zero();
  };

 private:
  int KnotCount() const { return static_cast<int>(knots_.size()); }
  // The first knot later than `time`.
  std::vector<Knot>::iterator KnotAfter(double time);
  int UnknownCount() const;
  // Row i holds the monomial coefficient i of each axis.
  Eigen::Matrix3d Coefficients(int segment) const;
  // The point of each knot from solution block j at knot `first` + j.
  void StorePoints(const Eigen::VectorXd& solution, int first, int count);
  bool Solve();
  // AssembleNormalEquations over the first `count` of `points`, read in place.
  template <typename Samples>
  void AssembleFrom(const std::vector<double>& times, const Samples& points, Eigen::Index count,
                    const std::vector<double>& weights);
  // The Gram matrix of the `order`-th derivative by x of (1, u, u^2) over segment d.
  Eigen::Matrix3d DerivativeGram(int d, int order) const;
  // The 3 x 3 penalty of segment d over its three points on one axis, with its weight, without
  // the axis's lambda.
  Eigen::Matrix3d AxisSegmentPenalty(int d, int order) const;
  // One axis's curvature penalty, without its lambda, added into `band`.
  void AddPenalty(Band& band) const;
  void ZeroTail();
  // After knots first ... last have been added or moved.
  void UpdateAround(int first, int last);

  std::vector<Knot> knots_;
  double smoothWeight_ = 1;
  // Of the last Fit: AᵀA of one axis, Aᵀb with a column per axis, each axis's lambda and the size
  // of one axis's penalty, which is summed from the knots where it is needed rather than kept.
  Band normal_;
  Eigen::MatrixX3d normalRhs_;
  Eigen::Vector3d penaltyLambdas_ = Eigen::Vector3d::Zero();
  int penaltySize_ = 0;
  // Of the last Fit, where a long stretch of knots has no sample. The solve factors the system
  // from these rather than from its band, and takes its residual from each run's points relative
  // to its own, not from sums of points far from zero.
  std::vector<DataBlock> dataBlocks_;
};

}  // namespace tvq
