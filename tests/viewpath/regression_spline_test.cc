#include "viewpath/spline/regression_spline.h"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>
#include <Eigen/Dense>
#include <Eigen/IterativeLinearSolvers>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <utility>

#include "support/files.h"
#include "support/process.h"

namespace tvq {
namespace {

using Eigen::Vector3d;
using support::ParseNumbers;
using support::RunPython;
using Points = RegressionSpline::Points;

// Fits by a dense solve of the same objective on the library's own B-splines, or evaluates and
// integrates the B-spline of given control points.
constexpr char kReference[] = R"(
import sys, numpy as np
from scipy.interpolate import BSpline
def arr(i): return np.array([float(v) for v in sys.argv[i].split()])
mode, t = sys.argv[1], arr(2)
n, nb = len(t), len(t) - 3
if mode == 'fit':
    w, x, X, q = arr(3), arr(4), arr(5).reshape(-1, 3), arr(6)
    A = BSpline.design_matrix(x, t, 2).toarray()
    P = np.zeros((nb, nb))
    for d in range(2, n - 3):
        h = t[d + 1] - t[d]
        if h <= 0: continue
        g = np.array([BSpline(t, np.eye(nb)[j], 2).derivative(2)((t[d] + t[d + 1]) / 2)
                      for j in range(nb)])
        P += w[d] * h * np.outer(g, g)
    c = np.linalg.solve(A.T @ A + P, A.T @ X)
else:
    c, q, bounds = arr(3).reshape(-1, 3)[2:n - 1], arr(4), arr(5).reshape(-1, 2)
s = BSpline(t, c, 2)
print(*s(q).ravel())
if mode == 'curve':
    for a, b in bounds: print(*s.integrate(a, b))
)";

std::string Text(const std::vector<double>& values) {
  std::ostringstream text;
  text.precision(17);
  for (double value : values) text << value << ' ';
  return text.str();
}

std::string Text(const Points& points) {
  std::vector<double> flat;
  for (const Vector3d& p : points) flat.insert(flat.end(), p.data(), p.data() + 3);
  return Text(flat);
}

std::vector<double> KnotTimes(const RegressionSpline& spline) {
  std::vector<double> times;
  for (const auto& knot : spline.knots()) times.push_back(knot.time);
  return times;
}

Points KnotPoints(const RegressionSpline& spline) {
  Points points;
  for (const auto& knot : spline.knots()) points.push_back(knot.point);
  return points;
}

std::vector<double> RisingTimes(int count, unsigned seed, double low = 0.2, double high = 1.0) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> step(low, high);
  std::vector<double> times = {0};
  while (static_cast<int>(times.size()) < count) times.push_back(times.back() + step(random));
  return times;
}

// Samples of a wavy curve with noise, between the spline's ends.
struct Samples {
  std::vector<double> times;
  Points points;
};

Samples Wavy(double from, double to, int count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 0.05);
  Samples samples;
  for (int i = 0; i < count; ++i) {
    const double t = from + (to - from) * (i + 0.5) / count;
    samples.times.push_back(t);
    samples.points.emplace_back(std::sin(t) + noise(random), std::cos(0.7 * t) + noise(random),
                                0.1 * t + noise(random));
  }
  return samples;
}

RegressionSpline SplineOn(const std::vector<double>& knots) {
  RegressionSpline spline;
  spline.SetKnots(knots, Points(knots.size(), Vector3d::Zero()));
  return spline;
}

// The curve and the integrals of the spline's control points, as an outside B-spline gives them.
void ExpectIsTheBSplineOfItsPoints(const RegressionSpline& spline) {
  const std::vector<double> knots = KnotTimes(spline);
  const double start = knots[2], end = knots[knots.size() - 3];
  std::vector<double> queries;
  for (int i = 0; i <= 400; ++i) queries.push_back(start + (end - start) * i / 400);
  const std::vector<double> bounds = {start, end, start + 0.3, end - 1.1, end - 0.5, start + 0.7};
  const std::vector<double> reference = ParseNumbers(RunPython(
      kReference, {"curve", Text(knots), Text(KnotPoints(spline)), Text(queries), Text(bounds)}));
  ASSERT_EQ(reference.size(), 3 * queries.size() + 3 * bounds.size() / 2);
  for (size_t i = 0; i < queries.size(); ++i) {
    const Vector3d expected(&reference[3 * i]);
    EXPECT_LT((spline.Evaluate(queries[i]) - expected).norm(), 1e-10) << queries[i];
  }
  for (size_t i = 0; i < bounds.size() / 2; ++i) {
    const Vector3d expected(&reference[3 * queries.size() + 3 * i]);
    EXPECT_LT((spline.Integrate(bounds[2 * i], bounds[2 * i + 1]) - expected).norm(), 1e-9);
  }
}

TEST(RegressionSpline, EvenKnotsGiveTheUniformQuadraticBasis) {
  std::vector<double> knots;
  for (int i = 0; i < 10; ++i) knots.push_back(0.5 * i);
  Points points;
  for (int i = 0; i < 10; ++i) points.emplace_back(i, i * i, -i);
  RegressionSpline spline;
  spline.SetKnots(knots, points);
  Eigen::Matrix3d uniform;
  uniform << 1, 1, 0, -2, 2, 0, 1, -2, 1;
  uniform /= 2;
  for (int i = 0; i < 10; ++i) {
    const bool segment = i >= 2 && i <= 6;
    EXPECT_TRUE(spline.knots()[i].basis.isApprox(segment ? uniform : Eigen::Matrix3d::Zero())) << i;
  }
  for (int d = 2; d <= 6; ++d) {
    EXPECT_TRUE(spline.Evaluate(knots[d]).isApprox((points[d] + points[d + 1]) / 2)) << d;
  }
  EXPECT_EQ(spline.EvaluateDerivative(2.2, 3), Vector3d::Zero());
  EXPECT_EQ(spline.FindSegment(knots[7] - 1e-11).index, 6);
  EXPECT_EQ(spline.FindSegment(-5).index, 2);
  EXPECT_EQ(spline.AffectedPointCount(1.2, 1.3), 3);
  EXPECT_EQ(spline.Integrate(1.5, 1.5), Vector3d::Zero());
  EXPECT_TRUE(spline.Integrate(2.7, 1.1).isApprox(-spline.Integrate(1.1, 2.7)));
  ExpectIsTheBSplineOfItsPoints(spline);
}

TEST(RegressionSpline, FitSolvesThePenalisedLeastSquares) {
  const std::vector<double> knots = RisingTimes(30, 3);
  const Samples samples = Wavy(knots[2], knots[27], 300, 4);
  RegressionSpline spline = SplineOn(knots);
  spline.SetWeights(knots[8], knots[15], 0.2);
  ASSERT_TRUE(spline.Fit(samples.times, samples.points));

  std::vector<double> weights;
  for (const auto& knot : spline.knots()) weights.push_back(knot.weight);
  const std::vector<double> reference =
      ParseNumbers(RunPython(kReference, {"fit", Text(knots), Text(weights), Text(samples.times),
                                          Text(samples.points), Text(samples.times)}));
  ASSERT_EQ(reference.size(), 3 * samples.times.size());
  for (size_t i = 0; i < samples.times.size(); ++i) {
    EXPECT_LT((spline.Evaluate(samples.times[i]) - Vector3d(&reference[3 * i])).norm(), 1e-8);
  }
  const auto& fitted = spline.knots();
  EXPECT_EQ(fitted[0].point, fitted[2].point);
  EXPECT_EQ(fitted[1].point, fitted[2].point);
  EXPECT_EQ(fitted[29].point, fitted[28].point);
}

// A whole clip of `seconds`: knots 66 ms apart and 30 wavy samples a second between its ends.
struct WholeClip {
  RegressionSpline spline;
  Samples samples;
};
WholeClip WholeClipOf(double seconds) {
  std::vector<double> knots;
  for (double t = 0; t < seconds; t += 0.066) knots.push_back(t);
  knots.push_back(seconds);
  return {SplineOn(knots),
          Wavy(knots[2], knots[knots.size() - 3], static_cast<int>(30 * seconds), 13)};
}

TEST(RegressionSpline, SolverReachesMachinePrecisionOnWholeClips) {
  for (const double seconds : {1.0, 60.0, 600.0}) {
    SCOPED_TRACE(seconds);
    auto [spline, samples] = WholeClipOf(seconds);
    EXPECT_TRUE(spline.Fit(samples.times, samples.points));
  }
}

// The fit as one iterative solve over all 3 (n - 3) unknowns, the three axes together: the
// system built from the spline's own rows and penalty, solved by BiCGSTAB preconditioned by an
// incomplete LU to machine precision. Empty when that solve fails.
struct IterativeFit {
  Eigen::VectorXd points;
  Eigen::SparseMatrix<double> system;
  Eigen::VectorXd rhs;
};
// The system alone, without its solve.
IterativeFit NormalSystem(const RegressionSpline& spline, const Samples& samples) {
  const int unknowns = 3 * (static_cast<int>(spline.knots().size()) - 3);
  std::vector<Eigen::Triplet<double>> rows;
  Eigen::VectorXd values(3 * samples.times.size());
  for (size_t i = 0; i < samples.times.size(); ++i) {
    const auto columns = spline.SegmentColumns(samples.times[i]);
    const auto row = spline.BasisRow(samples.times[i], 0);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 9; ++c) rows.emplace_back(3 * i + r, columns[c], row(r, c));
      values[3 * i + r] = samples.points[i][r];
    }
  }
  Eigen::SparseMatrix<double> a(3 * samples.times.size(), unknowns);
  a.setFromTriplets(rows.begin(), rows.end());
  IterativeFit fit;
  fit.system = Eigen::SparseMatrix<double>(a.transpose() * a) +
               spline.BuildPenalty(Vector3d::Constant(1), 2);
  fit.rhs = a.transpose() * values;
  return fit;
}

IterativeFit FitIteratively(const RegressionSpline& spline, const Samples& samples) {
  IterativeFit fit = NormalSystem(spline, samples);
  const int unknowns = static_cast<int>(fit.rhs.size());
  Eigen::BiCGSTAB<Eigen::SparseMatrix<double>, Eigen::IncompleteLUT<double>> solver;
  solver.setTolerance(Eigen::NumTraits<double>::epsilon());
  solver.setMaxIterations(2 * unknowns);
  solver.compute(fit.system);
  if (solver.info() != Eigen::Success) return fit;
  const Eigen::VectorXd x = solver.solve(fit.rhs);
  if (solver.info() == Eigen::Success) fit.points = x;
  return fit;
}

// The refinement of a fit works the unknowns of an axis in pieces on many threads from this many
// on, and whole below it or in an arena of one thread.
constexpr int kLeastUnknownsInPieces = 65536;
constexpr int kUnknownsInPiece = 16384;

// A clip of knots and samples drawn for the refinement's pieces, as the spline filter lays them:
// `unknowns` unknowns per axis; knots jittered or even, with long knotless stretches where a
// thinned grid jumps; the penalty lowered over drawn stretches; a few samples per segment, with
// gaps, one of them (with `long_gap`) across so many knots that the fit is factored from its rows
// and takes its residual from its runs of samples, leaving only the add of each correction in
// pieces; the samples' weights as those beside left-out steps have them; and a path turned far
// from zero.
struct DrawnClip {
  RegressionSpline spline;
  Samples samples;
  std::vector<double> weights;
};
DrawnClip DrawnClipOf(int unknowns, bool long_gap, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double interval = 0.03 + 0.1 * unit(random);
  const bool even = unit(random) < 0.3;
  std::vector<double> knots = {0};
  while (std::ssize(knots) < unknowns + 3) {
    double step = interval * (even ? 1 : 0.5 + unit(random));
    if (unit(random) < 0.001) step *= 20 + 400 * unit(random);
    knots.push_back(knots.back() + step);
  }
  const int segments = static_cast<int>(knots.size()) - 5;
  const int gap_at = long_gap ? static_cast<int>(segments * (0.1 + 0.8 * unit(random))) : -1;
  const int gap_length = 600 + static_cast<int>(3000 * unit(random));
  const double per_segment = std::exp(std::log(0.4) + std::log(10.0) * unit(random));
  std::poisson_distribution<int> in_segment(per_segment);
  std::normal_distribution<double> noise(0, 0.02);
  const bool weighed = unit(random) < 0.5;
  DrawnClip clip{SplineOn(knots), {}, {}};
  for (int d = 2; d < segments + 2; ++d) {
    if (d == gap_at) d += gap_length;
    if (unit(random) < 0.002) d += 1 + static_cast<int>(40 * unit(random));
    if (d >= segments + 2) break;
    const int count = in_segment(random);
    for (int k = 0; k < count; ++k) {
      const double t = knots[d] + (knots[d + 1] - knots[d]) * (k + unit(random)) / count;
      clip.samples.times.push_back(t);
      clip.samples.points.emplace_back(std::sin(0.8 * t) + noise(random),
                                       3 * std::cos(0.3 * t) + 0.002 * t, 0.01 * t + noise(random));
      if (weighed) clip.weights.push_back(unit(random) < 0.05 ? 1 + 50 * unit(random) : 1);
    }
  }
  const double start = knots[2], span = knots[segments + 2] - start;
  for (int w = unit(random) < 0.5 ? 0 : 20; w < 20; ++w) {
    const double a = start + span * unit(random);
    clip.spline.SetWeights(a, a + span * 0.01 * unit(random), std::exp(-6 * unit(random)));
  }
  return clip;
}

bool SamePoints(const RegressionSpline& a, const RegressionSpline& b) {
  if (a.knots().size() != b.knots().size()) return false;
  for (size_t k = 0; k < a.knots().size(); ++k) {
    if (std::memcmp(a.knots()[k].point.data(), b.knots()[k].point.data(), sizeof(Vector3d)) != 0) {
      return false;
    }
  }
  return true;
}

// Refused for the samples in a few drawn windows in the first round, so that the refit
// starts from points of a fit rather than from fresh knots, on weights as reweighting leaves them.
std::function<bool(double)> RejectOnceIn(std::vector<std::pair<double, double>> windows,
                                         size_t samples) {
  return [windows = std::move(windows), samples, asked = size_t{0}](double t) mutable {
    if (asked++ >= samples) return false;
    return std::any_of(windows.begin(), windows.end(),
                       [t](const auto& w) { return t >= w.first && t < w.second; });
  };
}

// Whole clips whose unknowns fall below, at, just above and across several multiples of the
// pieces, fitted and refitted on many threads, where their refinement works in pieces, give the
// bits of the same fits on one thread: each residual row and each correction is summed on its own
// in the same order, whichever piece holds it. A clip of 600 s refined whole, and one of 5,000 s,
// whose 75,758 knots are refined in pieces, meet the system built from their samples to the
// rounding of the solve.
TEST(RegressionSpline, WholeClipsRefinedInPiecesGiveTheBitsOfOneThreadAndMeetTheirSystem) {
  // An arena of four works in pieces whatever the cores of the machine.
  tbb::task_arena one(1), many(4);
  const auto fit_both = [&](RegressionSpline& alone, RegressionSpline& together,
                            const Samples& samples, const std::vector<double>& weights) {
    bool fitted = false, fitted_together = false;
    one.execute([&] { fitted = alone.Fit(samples.times, samples.points, weights); });
    many.execute([&] { fitted_together = together.Fit(samples.times, samples.points, weights); });
    EXPECT_TRUE(fitted);
    EXPECT_EQ(fitted_together, fitted);
    EXPECT_TRUE(SamePoints(together, alone));
  };
  for (const double seconds : {600.0, 5000.0}) {
    SCOPED_TRACE(seconds);
    auto [spline, samples] = WholeClipOf(seconds);
    RegressionSpline alone = spline;
    fit_both(alone, spline, samples, {});
    const IterativeFit system = NormalSystem(spline, samples);
    Eigen::VectorXd points(system.rhs.size());
    for (Eigen::Index k = 0; k < points.size() / 3; ++k) {
      points.segment<3>(3 * k) = spline.knots()[2 + k].point;
    }
    EXPECT_LT((system.system * points - system.rhs).lpNorm<Eigen::Infinity>(),
              1e-10 * system.rhs.lpNorm<Eigen::Infinity>());
  }
  std::mt19937 random(71);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 10; ++trial) {
    // Below, at and just above the least count in pieces, then across several pieces.
    int unknowns = kLeastUnknownsInPieces - 1 + std::min(trial, 2);
    if (trial == 2) unknowns += static_cast<int>(40 * unit(random));
    if (trial > 2) {
      unknowns += kUnknownsInPiece * static_cast<int>(1 + 6 * unit(random)) +
                  (trial % 2 == 0 ? static_cast<int>(7 * unit(random)) - 3
                                  : static_cast<int>(kUnknownsInPiece * unit(random)));
    }
    const bool long_gap = trial % 3 == 1;
    SCOPED_TRACE(testing::Message()
                 << trial << ": " << unknowns << " unknowns" << (long_gap ? ", a long gap" : ""));
    auto [together, samples, weights] = DrawnClipOf(unknowns, long_gap, random);
    RegressionSpline alone = together;
    fit_both(alone, together, samples, weights);
    const double start = samples.times.front(), span = samples.times.back() - start;
    std::vector<std::pair<double, double>> windows;
    for (int w = 0; w < 3; ++w) {
      const double from = start + span * unit(random);
      windows.emplace_back(from, from + span * 0.02 * unit(random));
    }
    int rounds = 0, rounds_together = 0;
    one.execute([&] {
      rounds = alone.ReweightedFit(samples.times, samples.points,
                                   RejectOnceIn(windows, samples.times.size()));
    });
    many.execute([&] {
      rounds_together = together.ReweightedFit(samples.times, samples.points,
                                               RejectOnceIn(windows, samples.times.size()));
    });
    EXPECT_EQ(rounds, 1);
    EXPECT_EQ(rounds_together, rounds);
    EXPECT_TRUE(SamePoints(together, alone));
  }
}

// A constant move of every sample, far from their size.
const Vector3d kShift(40, -25, 60);

// Over drawn knot grids (even, jittered, with long gaps as a thinned grid has), drawn sample
// spacings, gaps and spans, and drawn segment weights as reweighting leaves them: the fit's
// points are those of the iterative solve over all unknowns to 1e-9 of their size, and where
// the two differ more than rounding the direct solve moves with the samples, as the solution does.
TEST(RegressionSpline, FitMatchesTheIterativeSolveOfAllAxesTogether) {
  std::mt19937 random(71);
  std::uniform_real_distribution<double> unit(0, 1);
  int compared = 0, differing = 0;
  double max_differ = 0;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    const double interval = 0.02 + 0.2 * unit(random);
    const int knot_count = 8 + static_cast<int>(3000 * unit(random) * unit(random));
    std::vector<double> knots = {0};
    for (int k = 1; k < knot_count; ++k) {
      double step = interval * (trial % 3 == 0 ? 1 : 0.5 + unit(random));
      if (unit(random) < 0.01) step *= 1 + 40 * unit(random);  // A stretch without knots.
      knots.push_back(knots.back() + step);
    }
    const double start = knots[2], end = knots[knots.size() - 3];
    // Sample spacing from well below the knots' to well above it, with gaps.
    const double spacing = interval * std::exp(std::log(0.05) + std::log(400.0) * unit(random));
    Samples samples;
    std::normal_distribution<double> noise(0, 0.02);
    for (double t = start - 0.5 * spacing * unit(random); t < end + spacing;
         t += spacing * (0.5 + unit(random))) {
      if (unit(random) < 0.002) t += 50 * spacing * unit(random);
      samples.times.push_back(t);
      samples.points.emplace_back(std::sin(0.8 * t) + noise(random), 3 * std::cos(0.3 * t),
                                  0.2 * t + noise(random));
    }
    if (samples.times.size() < 3) continue;
    RegressionSpline spline = SplineOn(knots);
    if (trial % 2 == 1) {
      for (int w = 0; w < 5; ++w) {
        const double a = start + (end - start) * unit(random);
        spline.SetWeights(a, a + (end - start) * 0.1 * unit(random), std::exp(-6 * unit(random)));
      }
    }
    const IterativeFit reference = FitIteratively(spline, samples);
    const bool fitted = spline.Fit(samples.times, samples.points);
    if (reference.points.size() == 0) continue;
    ASSERT_TRUE(fitted);
    Eigen::VectorXd direct(reference.points.size());
    for (int j = 0; j < direct.size() / 3; ++j) {
      direct.segment<3>(3 * j) = spline.knots()[j + 2].point;
    }
    const double scale = reference.points.cwiseAbs().maxCoeff();
    const double differ = (direct - reference.points).cwiseAbs().maxCoeff() / scale;
    max_differ = std::max(max_differ, differ);
    if (differ > 1e-9) {
      // The rounding of the system's entries weighs the points by how far they lie from zero,
      // which the penalty does not see: of the two, the solution is the one that the samples
      // moved by a constant move by as much.
      ++differing;
      Samples moved = samples;
      for (Vector3d& p : moved.points) p += kShift;
      RegressionSpline again = spline;
      ASSERT_TRUE(again.Fit(moved.times, moved.points));
      const IterativeFit moved_reference = FitIteratively(spline, moved);
      ASSERT_EQ(moved_reference.points.size(), reference.points.size());
      double direct_off = 0, reference_off = 0;
      for (int j = 0; j < direct.size() / 3; ++j) {
        direct_off = std::max(
            direct_off, (again.knots()[j + 2].point - kShift - direct.segment<3>(3 * j)).norm());
        reference_off = std::max(reference_off, (moved_reference.points.segment<3>(3 * j) - kShift -
                                                 reference.points.segment<3>(3 * j))
                                                    .norm());
      }
      EXPECT_LT(direct_off, reference_off) << differ;
    }
    for (double t : samples.times) {
      if (differ > 1e-9) break;
      const Vector3d expected =
          spline.BasisRow(t, 0) * reference.points.segment<9>(spline.SegmentColumns(t)[0]);
      EXPECT_LT((spline.Evaluate(t) - expected).norm(), 1e-9 * scale) << t;
    }
    ++compared;
  }
  EXPECT_GT(compared, 40);
  RecordProperty("differing", differing);
  std::ostringstream largest;
  largest << max_differ << " of " << compared;
  RecordProperty("largest_difference", largest.str());
}

// The solution of one axis's system, by a banded LDLT in long double refined in long double,
// with the matrix entries as the spline's normal equations and penalty give them.
std::vector<long double> ExactAxisSolution(const RegressionSpline& spline, const Samples& samples,
                                           int axis) {
  const Eigen::SparseMatrix<double> normal = spline.normalMatrix(),
                                    penalty = spline.penaltyMatrix();
  const int m = static_cast<int>(normal.rows()) / 3;
  const auto k = [&](int i, int j) -> long double {
    return static_cast<long double>(normal.coeff(3 * i + axis, 3 * j + axis)) +
           static_cast<long double>(penalty.coeff(3 * i + axis, 3 * j + axis));
  };
  std::vector<long double> rhs(m, 0);
  for (size_t i = 0; i < samples.times.size(); ++i) {
    const auto columns = spline.SegmentColumns(samples.times[i]);
    const auto row = spline.BasisRow(samples.times[i], 0);
    for (int c = axis; c < 9; c += 3) {
      rhs[columns[c] / 3] += static_cast<long double>(row(axis, c)) * samples.points[i][axis];
    }
  }
  std::vector<long double> d(m), l1(m, 0), l2(m, 0);
  for (int j = 0; j < m; ++j) {
    long double pivot = k(j, j), below = j + 1 < m ? k(j + 1, j) : 0;
    if (j >= 1) {
      pivot -= l1[j - 1] * l1[j - 1] * d[j - 1];
      below -= l2[j - 1] * l1[j - 1] * d[j - 1];
    }
    if (j >= 2) pivot -= l2[j - 2] * l2[j - 2] * d[j - 2];
    d[j] = pivot;
    if (j + 1 < m) l1[j] = below / pivot;
    if (j + 2 < m) l2[j] = k(j + 2, j) / pivot;
  }
  const auto solve = [&](std::vector<long double>& y) {
    for (int j = 1; j < m; ++j) y[j] -= l1[j - 1] * y[j - 1] + (j >= 2 ? l2[j - 2] * y[j - 2] : 0);
    for (int j = 0; j < m; ++j) y[j] /= d[j];
    for (int j = m - 2; j >= 0; --j) y[j] -= l1[j] * y[j + 1] + (j + 2 < m ? l2[j] * y[j + 2] : 0);
  };
  std::vector<long double> x = rhs;
  solve(x);
  for (int round = 0; round < 6; ++round) {
    std::vector<long double> r = rhs;
    for (int j = 0; j < m; ++j) {
      for (int i = std::max(0, j - 2); i <= std::min(m - 1, j + 2); ++i) r[j] -= k(j, i) * x[i];
    }
    solve(r);
    for (int j = 0; j < m; ++j) x[j] += r[j];
  }
  return x;
}

// Across a long stretch of knots without samples only the penalty holds the curve, a system far
// from well posed: the fit still reaches its solution, not one of its rounding. The knots stand a
// sixteenth of a second apart, where every entry of the band is exact, so that the band solved in
// long double is the system's own solution.
TEST(RegressionSpline, FitReachesTheSolutionAcrossLongStretchesWithoutSamples) {
  // Knots without samples, and how near the fit comes to the solution, relative to its size.
  const struct {
    int empty;
    double near;
  } cases[] = {{500, 1e-10}, {3000, 1e-8}, {12000, 1e-6}};
  for (const auto [empty, near] : cases) {
    SCOPED_TRACE(empty);
    std::vector<double> knots;
    for (int k = 0; k < 2 * 300 + empty; ++k) knots.push_back(0.0625 * k);
    const double gap_from = knots[300], gap_to = knots[300 + empty];
    Samples samples;
    for (double t = knots[2]; t < knots[knots.size() - 3]; t += 0.05) {
      if (t > gap_from && t < gap_to) continue;
      samples.times.push_back(t);
      samples.points.emplace_back(std::sin(3 * t) + 0.2 * t, 2 * std::cos(0.9 * t), 0.01 * t * t);
    }
    RegressionSpline spline = SplineOn(knots);
    ASSERT_TRUE(spline.Fit(samples.times, samples.points));
    for (int axis = 0; axis < 3; ++axis) {
      const std::vector<long double> exact = ExactAxisSolution(spline, samples, axis);
      long double scale = 0, worst = 0;
      for (size_t j = 0; j < exact.size(); ++j) {
        scale = std::max(scale, std::abs(exact[j]));
        worst = std::max(worst, std::abs(exact[j] - spline.knots()[j + 2].point[axis]));
      }
      EXPECT_LT(static_cast<double>(worst / scale), near) << axis;
    }
  }
}

// Samples far apart over a knot every 0.066 s, as the captures of a long time-lapse are fitted:
// between them only the penalty holds the curve, and it sees no constant and no straight line.
// The fit of the samples moved far from zero is the fit moved, and two runs of samples on one line
// an hour apart give that line across the hour. (Summed and factored as a band, the system
// weighed the points by how far they lay from zero, 1e-4 at captures 75 s apart, and found no
// factor for captures 25 minutes apart and more.)
TEST(RegressionSpline, SamplesFarApartFitAsTheyWouldNearZero) {
  const auto knots_over = [](double seconds) {
    std::vector<double> knots = {0};
    while (knots.back() < seconds) knots.push_back(knots.back() + 0.066);
    return knots;
  };
  for (const double apart : {75.3, 1500.0, 3600.0}) {
    SCOPED_TRACE(apart);
    constexpr int kCaptures = 6;
    RegressionSpline spline = SplineOn(knots_over(1 + apart * (kCaptures - 1) + 1));
    Samples samples;
    for (int i = 0; i < kCaptures; ++i) {
      samples.times.push_back(1 + i * apart);
      samples.points.emplace_back(0.3 * std::sin(i), 0.2 * std::cos(2 * i), 1.3 * i + 0.1 * i * i);
    }
    Samples moved = samples;
    for (Vector3d& p : moved.points) p += kShift;
    RegressionSpline again = spline;
    ASSERT_TRUE(spline.Fit(samples.times, samples.points));
    ASSERT_TRUE(again.Fit(moved.times, moved.points));
    double worst = 0;
    for (double t = 1; t <= samples.times.back(); t += apart / 64) {
      worst = std::max(worst, (again.Evaluate(t) - kShift - spline.Evaluate(t)).norm());
    }
    EXPECT_LT(worst, 1e-9);
  }
  const auto line = [](double t) { return Vector3d(0.5 + 1e-4 * t, -2 - 3e-4 * t, 40 + 0.02 * t); };
  RegressionSpline spline = SplineOn(knots_over(3603));
  Samples runs;
  for (const double from : {1.0, 3601.0}) {
    for (int i = 0; i <= 20; ++i) {
      runs.times.push_back(from + 0.05 * i);
      runs.points.push_back(line(runs.times.back()));
    }
  }
  ASSERT_TRUE(spline.Fit(runs.times, runs.points));
  for (double t = 1; t <= 3602; t += 7.3) {
    EXPECT_LT((spline.Evaluate(t) - line(t)).norm(), 1e-9) << t;
  }
}

TEST(RegressionSpline, FitReproducesAStraightLine) {
  const std::vector<double> knots = RisingTimes(40, 5, 0.01, 2);
  Samples line;
  for (int i = 0; i < 500; ++i) {
    const double t = knots[2] + (knots[37] - knots[2]) * i / 499;
    line.times.push_back(t);
    line.points.emplace_back(1 + 2 * t, -3 * t, 0.5);
  }
  RegressionSpline spline = SplineOn(knots);
  ASSERT_TRUE(spline.Fit(line.times, line.points));
  for (size_t i = 0; i < line.times.size(); ++i) {
    EXPECT_LT((spline.Evaluate(line.times[i]) - line.points[i]).norm(), 1e-8) << line.times[i];
  }
}

TEST(RegressionSpline, ReweightingLowersTheRejectedSegmentsAndTheirNeighbours) {
  std::vector<double> knots;
  for (int i = 0; i < 40; ++i) knots.push_back(i);
  const Samples samples = Wavy(2, 37, 400, 6);
  constexpr int kRejected = 18;

  RegressionSpline spline = SplineOn(knots);
  ASSERT_TRUE(spline.Fit(samples.times, samples.points));
  // A test that never rejects, or none at all, changes no weight.
  EXPECT_EQ(spline.ReweightedFit(samples.times, samples.points, [](double) { return false; }), 0);
  EXPECT_EQ(spline.ReweightedFit(samples.times, samples.points, {}), 0);
  for (const auto& knot : spline.knots()) EXPECT_EQ(knot.weight, 1);

  const auto once = [&](double t) {
    return spline.FindSegment(t).index == kRejected && spline.knots()[kRejected].weight == 1;
  };
  EXPECT_EQ(spline.ReweightedFit(samples.times, samples.points, once), 1);
  for (int i = 0; i < 40; ++i) {
    const int distance = std::abs(i - kRejected);
    const double expected = distance <= 8 ? std::exp(-1.074539710063888 + 0.12 * distance) : 1;
    EXPECT_NEAR(spline.knots()[i].weight, expected, 1e-12) << i;
  }
  EXPECT_EQ(spline.ReweightedFit(samples.times, samples.points, [](double) { return true; }), 12);
}

TEST(RegressionSpline, EditsKeepEverySegmentOnItsOwnBasis) {
  const std::vector<double> knots = RisingTimes(24, 8);
  const Samples samples = Wavy(knots[2], knots[21], 200, 9);
  RegressionSpline spline = SplineOn(knots);
  ASSERT_TRUE(spline.Fit(samples.times, samples.points));

  spline.InsertKnot((knots[9] + knots[10]) / 2, Vector3d(0.3, 0.2, 0.1));
  spline.InsertKnot(knots[22] + 0.1, Vector3d(1, 1, 1));
  spline.InsertKnots({knots[5], knots[14] + 0.05, knots[16] + 0.2},
                     (Eigen::Matrix3Xd(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9).finished());
  EXPECT_EQ(spline.knots()[6].time, knots[5]);
  EXPECT_EQ(spline.knots()[6].point, Vector3d(1, 4, 7));
  const size_t before = spline.knots().size();
  const double middle = (spline.knots()[12].time + spline.knots()[13].time) / 2;
  spline.RefineKnots(middle, middle);
  EXPECT_EQ(spline.knots().size(), before + 4);

  const double next = spline.knots()[11].time;
  spline.MoveKnot(10, next);
  EXPECT_EQ(spline.knots()[10].time, next);
  spline.MoveKnot(9, next + 1);
  EXPECT_LT(spline.knots()[9].time, next);
  ExpectIsTheBSplineOfItsPoints(spline);

  // A quadratic B-spline is continuous in value and slope at every single knot. Each piece is a
  // quadratic, so its value and slope at its end follow exactly from any point inside it.
  const auto& edited = spline.knots();
  for (size_t k = 3; k + 3 < edited.size(); ++k) {
    const double t = edited[k].time;
    const double gap = std::min(t - edited[k - 1].time, edited[k + 1].time - t);
    if (gap == 0) continue;
    const double back = gap / 2;
    const Vector3d slope = spline.EvaluateDerivative(t - back, 1);
    const Vector3d curvature = spline.EvaluateDerivative(t - back, 2);
    const Vector3d value_from_left =
        spline.Evaluate(t - back) + back * slope + back * back / 2 * curvature;
    EXPECT_LT((value_from_left - spline.Evaluate(t)).norm(), 1e-9) << k;
    EXPECT_LT((slope + back * curvature - spline.EvaluateDerivative(t, 1)).norm(), 1e-8) << k;
  }
}

// A knot at a time that is no number has no place in the order: it is left out, and the knots
// inserted beside it get their bases as they would alone.
TEST(RegressionSpline, KnotsAtNoTimeAreLeftOut) {
  std::vector<double> knots;
  for (int i = 0; i < 12; ++i) knots.push_back(i);
  RegressionSpline spline = SplineOn(knots);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  spline.InsertKnot(nan, Vector3d::Ones());
  spline.InsertOrMoveKnot(nan, Vector3d::Ones(), 0.5);
  EXPECT_EQ(KnotTimes(spline), knots);
  spline.InsertKnots({nan, 5.5, nan}, Eigen::Matrix3Xd::Ones(3, 3));
  knots.insert(knots.begin() + 6, 5.5);
  EXPECT_EQ(KnotTimes(spline), knots);
  const auto& edited = spline.knots();
  for (size_t i = 2; i + 3 < edited.size(); ++i) {
    EXPECT_EQ(edited[i].basis, Eigen::Matrix3d(spline.BasisMatrix(3, static_cast<int>(i)))) << i;
  }
}

// The basis matrices a grid stores are the bits of the general recursion over orders, on grids
// drawn from a seed: spacings from a thousandth of a second to hours, repeated times, runs of
// equal spacing, and times far from zero.
TEST(RegressionSpline, StoredBasisMatricesAreThoseOfTheRecursionOverOrders) {
  std::mt19937 random(151);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  for (int grid = 0; grid < 200; ++grid) {
    SCOPED_TRACE(grid);
    std::vector<double> knots = {uniform(-1, 1) * std::pow(10, uniform(0, 9))};
    const int count = 6 + static_cast<int>(uniform(0, 60));
    while (static_cast<int>(knots.size()) < count) {
      const double draw = uniform(0, 1);
      const double spacing = draw < 0.15 ? 0 : draw < 0.4 ? 0.066 : std::pow(10, uniform(-3, 4));
      knots.push_back(knots.back() + spacing);
    }
    const RegressionSpline spline = SplineOn(knots);
    const auto& stored = spline.knots();
    for (size_t i = 2; i + 3 < stored.size(); ++i) {
      ASSERT_EQ(stored[i].basis, Eigen::Matrix3d(spline.BasisMatrix(3, static_cast<int>(i)))) << i;
    }
  }
}

TEST(RegressionSpline, LocalRefitMovesOnlyTheWindow) {
  std::vector<double> knots;
  for (int i = 0; i < 30; ++i) knots.push_back(i);
  const Samples samples = Wavy(2, 27, 250, 10);
  constexpr int kSegment = 12;
  std::vector<int> inside;
  for (int i = 0; i < 250; ++i) {
    if (samples.times[i] > kSegment && samples.times[i] < kSegment + 1) inside.push_back(i);
  }
  for (const bool keep_ends : {false, true}) {
    SCOPED_TRACE(keep_ends);
    RegressionSpline spline = SplineOn(knots);
    for (int i = 0; i < 30; ++i) spline.SetKnotPoint(i, Vector3d(i, 1, -1));
    const Points before = KnotPoints(spline);
    spline.LocalRefit(samples.times, samples.points, inside.front(), inside.back(), keep_ends);
    for (int j = 0; j < 30; ++j) {
      const bool free = keep_ends ? j == kSegment + 1 : j >= kSegment - 3 && j <= kSegment + 5;
      EXPECT_EQ(spline.knots()[j].point != before[j], free) << j;
    }
  }
  RegressionSpline spline = SplineOn(knots);
  spline.LocalRefit(samples.times, samples.points, 100.0, 200.0, true);
  spline.LocalRefit(samples.times, samples.points, -5.0, 100.0, false);
  spline.LocalRefit(samples.times, samples.points, 10, 300, false);
}

TEST(RegressionSpline, FixedUnknownsLeaveTheLeastSquaresOfTheRest) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> value(-1, 1);
  Eigen::MatrixXd dense(6, 6);
  for (double& v : dense.reshaped()) v = value(random);
  dense = dense * dense.transpose() + 6 * Eigen::MatrixXd::Identity(6, 6);
  Eigen::VectorXd rhs(6);
  for (double& v : rhs) v = value(random);
  const std::vector<int> fixed = {1, 4};
  const std::vector<double> values = {0.5, -2};

  Eigen::MatrixXd free(6, 4);
  free << dense.col(0), dense.col(2), dense.col(3), dense.col(5);
  const Eigen::VectorXd rest = rhs - dense.col(1) * values[0] - dense.col(4) * values[1];
  const Eigen::VectorXd expected = free.colPivHouseholderQr().solve(rest);
  const Eigen::VectorXd solved = RegressionSpline::SolveWithFixedUnknowns(
      dense.sparseView(), Eigen::MatrixXd(rhs).sparseView(), fixed, values);
  EXPECT_LT((solved - expected).norm(), 1e-7);

  const Eigen::VectorXd partitioned = RegressionSpline::SolveByPartition(dense, rhs, {0, 1, 2});
  const Eigen::VectorXd whole = dense.ldlt().solve(rhs);
  EXPECT_LT((partitioned - whole.tail(3)).norm(), 1e-10);
  EXPECT_EQ(RegressionSpline::SolveByPartition(dense, rhs, {0, 1}).size(), 0);
  // A right-hand side of another length, or more than one, has no solution to give.
  EXPECT_EQ(RegressionSpline::SolveWithFixedUnknowns(
                dense.sparseView(), Eigen::MatrixXd(rhs.head(4)).sparseView(), fixed, values)
                .size(),
            0);
  EXPECT_EQ(RegressionSpline::SolveWithFixedUnknowns(
                dense.sparseView(), Eigen::MatrixXd(dense.leftCols(2)).sparseView(), fixed, values)
                .size(),
            0);
}

// A system with nothing left to solve, or an unknown that nothing constrains, has no solution to
// give: every unknown fixed, a free one whose row and column are zero, a singular listed block.
TEST(RegressionSpline, SystemsWithoutASolutionAnswerEmpty) {
  Eigen::MatrixXd dense = Eigen::MatrixXd::Identity(6, 6) * 2;
  dense(0, 1) = dense(1, 0) = 0.5;
  const Eigen::VectorXd rhs = Eigen::VectorXd::Ones(6);
  const RegressionSpline::SparseMatrix g = Eigen::MatrixXd(rhs).sparseView();
  EXPECT_EQ(RegressionSpline::SolveWithFixedUnknowns(dense.sparseView(), g, {0, 1, 2, 3, 4, 5},
                                                     std::vector<double>(6, 1.0))
                .size(),
            0);
  Eigen::MatrixXd unconstrained = dense;
  unconstrained.row(3).setZero();
  unconstrained.col(3).setZero();
  EXPECT_EQ(
      RegressionSpline::SolveWithFixedUnknowns(unconstrained.sparseView(), g, {1, 4}, {0.5, -2})
          .size(),
      0);
  EXPECT_EQ(RegressionSpline::SolveByPartition(Eigen::MatrixXd::Zero(6, 6), rhs, {0, 1, 2}).size(),
            0);
  // The same systems with the unknown constrained are solved.
  EXPECT_EQ(
      RegressionSpline::SolveWithFixedUnknowns(dense.sparseView(), g, {1, 4}, {0.5, -2}).size(), 4);
  EXPECT_EQ(RegressionSpline::SolveByPartition(dense, rhs, {0, 1, 2}).size(), 3);
}

// Indices as far from the knots as an int reaches name no knot, segment or block: the answers are
// zero and nothing moves.
TEST(RegressionSpline, IndicesFarOutsideTheKnotsChangeNothing) {
  std::vector<double> knots;
  for (int i = 0; i < 10; ++i) knots.push_back(i);
  RegressionSpline spline = SplineOn(knots);
  const int lowest = std::numeric_limits<int>::min(), highest = std::numeric_limits<int>::max();
  for (const int index : {highest, lowest}) {
    SCOPED_TRACE(index);
    spline.MoveKnot(index, 3.5);
    EXPECT_EQ(KnotTimes(spline), knots);
    EXPECT_EQ(spline.SegmentPenalty(index, Vector3d::Ones(), 2),
              RegressionSpline::Segment9::Zero());
    EXPECT_EQ(spline.MonomialVector(0.5, index, 0), Vector3d::Zero());
    EXPECT_EQ(spline.BasisMatrix(3, index), Eigen::MatrixXd::Zero(3, 3));
  }
  const auto penalty = [&](const std::map<int, int>& blocks) {
    return Eigen::MatrixXd(spline.BuildPenalty(Vector3d::Ones(), 2, blocks));
  };
  EXPECT_EQ(penalty({{lowest, 0}, {lowest + 2, 1}}), Eigen::MatrixXd::Zero(6, 6));
  // A block placed before the matrix or past any int keeps only what falls inside.
  const RegressionSpline::Segment9 block = spline.SegmentPenalty(2, Vector3d::Ones(), 2);
  EXPECT_EQ(penalty({{4, -1}, {6, 0}}), Eigen::MatrixXd(block.bottomRightCorner(6, 6)));
  EXPECT_EQ(penalty({{4, highest}, {6, 0}}), Eigen::MatrixXd::Zero(6, 6));
  // A window of blocks as wide as an int reaches has no matrix; one that starts before the spline
  // holds the penalty of the blocks that are segments, where they are.
  EXPECT_EQ(spline.BuildPenalty(Vector3d::Ones(), 2, lowest, highest).size(), 0);
  const Eigen::MatrixXd from_zero(spline.BuildPenalty(Vector3d::Ones(), 2, 0, 6));
  const Eigen::MatrixXd before_zero(spline.BuildPenalty(Vector3d::Ones(), 2, -2, 6));
  ASSERT_EQ(before_zero.rows(), 27);
  EXPECT_EQ(before_zero.bottomRightCorner(21, 21), from_zero);
  EXPECT_EQ(before_zero.leftCols(6), Eigen::MatrixXd::Zero(27, 6));
}

// A fit whose last axis has no solution changes no point, over knots set afresh, whose axes are
// solved in their points, as over the points of an earlier fit.
TEST(RegressionSpline, AFailedFitLeavesEveryPointAsItWas) {
  std::vector<double> knots;
  for (int i = 0; i < 12; ++i) knots.push_back(i);
  const Samples sound = Wavy(2, 9, 60, 31);
  Samples damaged = sound;
  damaged.points[30].z() = std::numeric_limits<double>::quiet_NaN();
  const auto points_of = [](const RegressionSpline& spline) {
    Points points;
    for (const auto& knot : spline.knots()) points.push_back(knot.point);
    return points;
  };
  RegressionSpline fresh = SplineOn(knots);
  EXPECT_FALSE(fresh.Fit(damaged.times, damaged.points));
  for (const Vector3d& point : points_of(fresh)) {
    for (const double v : point) EXPECT_TRUE(v == 0 && !std::signbit(v));
  }
  RegressionSpline fitted = SplineOn(knots);
  ASSERT_TRUE(fitted.Fit(sound.times, sound.points));
  const Points before = points_of(fitted);
  EXPECT_FALSE(fitted.Fit(damaged.times, damaged.points));
  EXPECT_EQ(points_of(fitted), before);
}

TEST(RegressionSpline, TooFewKnotsAnswerZeroAndRefuseFits) {
  RegressionSpline spline = SplineOn({0, 1, 2, 3, 4});
  const Samples samples = Wavy(0, 4, 20, 12);
  EXPECT_FALSE(spline.Fit(samples.times, samples.points));
  EXPECT_EQ(spline.ReweightedFit(samples.times, samples.points, [](double) { return true; }), 0);
  EXPECT_EQ(spline.Evaluate(1.5), Vector3d::Zero());
  EXPECT_EQ(spline.Integrate(0, 4), Vector3d::Zero());
  for (const int order : {0, 1, 2}) {
    SCOPED_TRACE(order);
    EXPECT_EQ(spline.MonomialVector(0.5, 0, order), Vector3d::Zero());
    EXPECT_EQ(spline.MonomialVector(0.5, 2, order), Vector3d::Zero());
  }
  for (const int order : {1, 2, 3}) {
    for (const int knot : {0, 2}) {
      EXPECT_EQ(spline.BasisMatrix(order, knot), Eigen::MatrixXd::Zero(order, order))
          << order << " " << knot;
    }
  }
  EXPECT_EQ(spline.FindSegment(1).index, -1);
  EXPECT_EQ(spline.AffectedPointCount(0, 4), 0);
  spline.RefineKnots(0, 4);
  spline.LocalRefit(samples.times, samples.points, 0, 19, true);
  spline.SetWeights(0, 4, 0.5);
  EXPECT_EQ(spline.knots().size(), 5u);
}

// A spline without knots is the first one a caller holds: it answers zero and takes edits.
TEST(RegressionSpline, AnEmptySplineAnswersZero) {
  RegressionSpline spline;
  EXPECT_EQ(spline.BasisMatrix(3, 0), Eigen::MatrixXd::Zero(3, 3));
  EXPECT_EQ(spline.BasisMatrix(3, 7), Eigen::MatrixXd::Zero(3, 3));
  spline.UpdateBasisMatrices();
  EXPECT_EQ(spline.Evaluate(1), Vector3d::Zero());
  EXPECT_EQ(spline.BasisRow(1, 0), (Eigen::Matrix<double, 3, 9>::Zero()));
  EXPECT_EQ(spline.SegmentPenalty(0, Vector3d::Ones(), 2), RegressionSpline::Segment9::Zero());
  EXPECT_EQ(spline.MonomialVector(0.5, 0, 0), Vector3d::Zero());
  spline.MoveKnot(0, 1);
  spline.SetKnotPoint(0, Vector3d::Ones());
  spline.InsertOrMoveKnot(1, Vector3d::Ones(), 0.1);
  EXPECT_EQ(spline.knots().size(), 1u);
}

TEST(RegressionSpline, DumpListsEachKnotWithItsPoint) {
  RegressionSpline spline;
  spline.SetKnots({0, 1.5, 2, 3, 4, 5}, Points(6, Vector3d(1, 20, 3)));
  support::TempDir folder;
  spline.DumpKnots(folder / "knots.txt");
  const std::string dump = support::ReadFile(folder / "knots.txt");
  EXPECT_EQ(dump.substr(0, 22), "0  1\n20\n 3\n1.5  1\n20\n ");
  spline.DumpKnots(folder / "missing/knots.txt");
}

}  // namespace
}  // namespace tvq
