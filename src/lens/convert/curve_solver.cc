// The one file that includes Ceres, whose logging macros clash with those of base/log.h.
#include "lens/convert/curve_solver.h"

#include <ceres/autodiff_cost_function.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "lens/convert/cost_functors.h"

namespace tvq::OffsetConvert {
namespace {

// Ceres reports half the sum of the squared residuals, so this allows a sum of 2e-5 over the
// samples.
constexpr double kMaxXiCost = 1e-5;
constexpr double kMaxStitcherCost = 0.001;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The problem takes ownership of the result.
template <int... BlockSizes, typename Functor>
ceres::CostFunction* NewCost(const Functor& functor) {
  return new ceres::AutoDiffCostFunction<Functor, 1, BlockSizes...>(new Functor(functor));
}

// Ceres writes to standard error about residuals that are not finite, however silent it is set.
bool CanSolve(const RadiusCurve& curve, double start_focal) {
  // The omnidirectional and polynomial residuals divide by the focal length, and isnormal rules
  // out zero as well as infinity and NaN. An empty curve passes.
  return std::isnormal(start_focal) &&
         std::ranges::all_of(curve, [](RadiusSample s) { return std::isfinite(s.radius); });
}

ceres::Solver::Summary Solve(ceres::Problem& problem) {
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_QR;
  options.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  return summary;
}

bool SolveBelow(ceres::Problem& problem, double max_cost) {
  const ceres::Solver::Summary summary = Solve(problem);
  // Stopping at the iteration limit counts as failure, however low the cost.
  return summary.termination_type == ceres::CONVERGENCE && summary.final_cost < max_cost;
}

OmniFit SolveOmniIn(ceres::Problem& problem, const RadiusCurve& curve, double xi, double focal) {
  OmniFit fit{.xi = xi, .focal = focal};
  // Without samples xi would never enter the problem, and Ceres aborts when told to hold an
  // unknown block constant.
  if (curve.empty()) return fit;
  for (const auto [theta, r] : curve) {
    // The problem keeps pointers into `fit`, a local, so it must not be solved again after this
    // function returns.
    problem.AddResidualBlock(NewCost<1, 1, 3>(EquiToOmniCostFun2{theta, r}), nullptr, &fit.xi,
                             &fit.focal, fit.k.data());
  }
  problem.SetParameterBlockConstant(&fit.xi);
  fit.cost = Solve(problem).final_cost;
  return fit;
}

}  // namespace

OmniFit SolveOmni(const RadiusCurve& curve, double xi, double start_focal) {
  // From xi = -1 down, the model has no radius even on the axis.
  if (!CanSolve(curve, start_focal) || !std::isfinite(xi) || xi <= -1) {
    // xi comes back as given; NaN in the rest marks the failure.
    return {xi, kNaN, {kNaN, kNaN, kNaN}, kNaN};
  }
  ceres::Problem problem;
  return SolveOmniIn(problem, curve, xi, start_focal);
}

std::optional<OmniFit> SolveOmniAndXi(const RadiusCurve& curve, double start_focal) {
  constexpr size_t kUnknowns = 5;
  if (!CanSolve(curve, start_focal) || curve.size() < kUnknowns) return std::nullopt;
  double p[] = {1, start_focal, 0, 0, 0};
  ceres::Problem problem;
  for (const auto [theta, r] : curve) {
    problem.AddResidualBlock(NewCost<5>(EquiToOmniCostFun1{theta, r}), nullptr, p);
  }
  if (!SolveBelow(problem, kMaxXiCost)) return std::nullopt;
  // Only xi and the focal length carry over from the first pass; the coefficients start from
  // OmniFit's defaults. The first pass's blocks are still in the problem, so the reported cost
  // includes theirs.
  return SolveOmniIn(problem, curve, p[0], p[1]);
}

PolynomialFit SolvePolynomial(const RadiusCurve& curve, const PolynomialFit& start) {
  if (!CanSolve(curve, start.focal)) return {kNaN, {1, kNaN, kNaN, kNaN}};
  double p[] = {start.focal, start.k[1], start.k[2], start.k[3]};
  ceres::Problem problem;
  for (const auto [theta, r] : curve) {
    // Omini2EquidCostFunc declares r before theta, unlike the other functors.
    problem.AddResidualBlock(NewCost<4>(Omini2EquidCostFunc{r, theta}), nullptr, p);
  }
  Solve(problem);
  // The leading 1 is the fixed coefficient of theta itself; the solver sees only the higher ones.
  return {p[0], {1, p[1], p[2], p[3]}};
}

std::optional<StitcherFit> SolveStitcherLens(const RadiusCurve& curve, double focal, double unit) {
  constexpr size_t kUnknowns = 4;
  if (!CanSolve(curve, focal) || curve.size() < kUnknowns) return std::nullopt;
  // With a, b and c at 0 the model starts as the plain equidistant lens, unit * x = focal * theta.
  double p[] = {0, 0, 0, focal};
  ceres::Problem problem;
  for (const auto [theta, r] : curve) {
    // Here a sample's radius is the polynomial's value, which the functor multiplies by `focal`
    // before comparing.
    problem.AddResidualBlock(NewCost<4>(StitcherLensCostFun{unit, theta, r, focal}), nullptr, p);
  }
  if (!SolveBelow(problem, kMaxStitcherCost)) return std::nullopt;
  return StitcherFit{p[0], p[1], p[2], p[3]};
}

}  // namespace tvq::OffsetConvert
