// The regression spline's whole fit of a ten-minute clip, beside a sparse Cholesky solve of the
// same system.
#include <Eigen/SparseCholesky>
#include <cmath>

#include "support/compare.h"
#include "viewpath/spline/regression_spline.h"

namespace {

using Eigen::Vector3d;

// Fits a spline to three smooth curves of 18000 / 30 = 600 seconds, timed beside a factorisation
// of the matrix that the fit builds. One untimed fit has to come first, because the peer's system
// is read from the fitted spline.
constexpr int kSamples = 18000;
constexpr double kRate = 30;
// The spline filter's own knot spacing.
constexpr double kKnotInterval = 0.066;

void Fit(benchmark::State& state) {
  std::vector<double> times;
  tvq::RegressionSpline::Points points;
  for (int i = 0; i < kSamples; ++i) {
    const double t = i / kRate;
    times.push_back(t);
    points.emplace_back(0.3 * std::sin(0.2 * t) + 0.01 * std::sin(31 * t), 0.1 * std::cos(t),
                        0.05 * t);
  }
  // Knots step by 0.066 up to the last sample time, 17999 / 30 = 599.967, which is then added
  // itself and closes a shorter last interval.
  std::vector<double> knots;
  for (double t = times.front(); t < times.back(); t += kKnotInterval) knots.push_back(t);
  knots.push_back(times.back());

  tvq::RegressionSpline spline;
  const auto fit = [&] {
    // Zeros for every knot, so that a run does not start from the previous result.
    spline.SetKnots(knots, Eigen::Matrix3Xd::Zero(3, knots.size()));
    if (!spline.Fit(times, points)) state.SkipWithError("the fit failed");
  };
  fit();
  const tvq::RegressionSpline::SparseMatrix system = spline.normalMatrix() + spline.penaltyMatrix();
  Eigen::VectorXd rhs = Eigen::VectorXd::Ones(system.rows());
  support::Compare(state, fit, [&] {
    Eigen::SimplicialLDLT<tvq::RegressionSpline::SparseMatrix> solver(system);
    benchmark::DoNotOptimize(solver.solve(rhs));
  });
  state.counters["unknowns"] = static_cast<double>(system.rows());
}
BENCHMARK(Fit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
