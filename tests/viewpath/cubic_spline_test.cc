/*
 * Checks the cubic spline against SciPy, past its end knots, in its straight-line form and on
 * knots it must refuse. Clamped sets both end slopes to zero before it hands over the knots. The
 * random test sends its knots to Python as text and compares the numbers printed there; the other
 * tests use small curves whose answers can be worked out by hand.
 */
#include "viewpath/analysis/cubic_spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "support/process.h"

namespace tvq {
namespace {

using support::ParseNumbers;
using support::RunPython;

std::string Text(const std::vector<double>& values) {
  std::ostringstream text;
  // Seventeen significant digits carry a double through text unchanged, so Python computes on the
  // very same knots.
  text.precision(17);
  for (double value : values) text << value << ' ';
  return text.str();
}

CubicSpline Clamped(const std::vector<double>& x, const std::vector<double>& y) {
  CubicSpline spline;
  spline.SetBoundary(CubicSpline::kFirstDerivative, 0, CubicSpline::kFirstDerivative, 0, false);
  EXPECT_TRUE(spline.SetPoints(x, y));
  return spline;
}

// Inside the knots the values and, at both ends, the curvature that the continuation keeps.
constexpr char kClampedReference[] = R"(
import sys, numpy as np
from scipy.interpolate import CubicSpline
x, y, q = (np.array([float(v) for v in a.split()]) for a in sys.argv[1:4])
s = CubicSpline(x, y, bc_type='clamped')
print(*s(q), s(x[0], 2), s(x[-1], 2))
)";

TEST(CubicSpline, MatchesAClampedReferenceAndContinuesAsItsEndParabolas) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> step(0.05, 0.5), value(-2, 2);
  std::vector<double> x = {0.3}, y = {value(random)};
  for (int i = 1; i < 40; ++i) {
    // The step is at least 0.05, so the knots rise strictly, as SetPoints requires.
    x.push_back(x.back() + step(random));
    y.push_back(value(random));
  }
  std::vector<double> queries;
  for (int i = 0; i <= 500; ++i) queries.push_back(x.front() + (x.back() - x.front()) * i / 500);
  queries.insert(queries.end(), x.begin(), x.end());

  const std::vector<double> reference =
      ParseNumbers(RunPython(kClampedReference, {Text(x), Text(y), Text(queries)}));
  // The two extra numbers are the second derivatives at the first and last knot, printed after the
  // values.
  ASSERT_EQ(reference.size(), queries.size() + 2);
  const CubicSpline spline = Clamped(x, y);
  for (size_t i = 0; i < queries.size(); ++i) {
    EXPECT_NEAR(spline(queries[i]), reference[i], 1e-10) << queries[i];
  }
  for (double d : {0.01, 0.3, 2.0}) {
    const double left_curvature = reference[queries.size()];
    const double right_curvature = reference[queries.size() + 1];
    // The end slope is zero, so the parabola has no linear term: only half the curvature times d
    // squared is added to the end value.
    EXPECT_NEAR(spline(x.front() - d), y.front() + left_curvature / 2 * d * d, 1e-9);
    EXPECT_NEAR(spline(x.back() + d), y.back() + right_curvature / 2 * d * d, 1e-9);
  }
}

TEST(CubicSpline, ThreeKnotHumpIsSymmetricAndFlatAtItsEnds) {
  const CubicSpline spline = Clamped({0, 1, 2}, {0, 1, 0});
  for (double x : {0.0, 1.0, 2.0}) EXPECT_NEAR(spline(x), x == 1 ? 1 : 0, 1e-15);
  for (double d : {0.1, 0.37, 0.9}) EXPECT_NEAR(spline(1 - d), spline(1 + d), 1e-14);
  constexpr double kStep = 1e-6;
  // On the first piece the hump is 3x² - 2x³, so this quotient is about 3 * kStep = 3e-6, within
  // the tolerance although not exactly zero.
  EXPECT_NEAR((spline(kStep) - spline(0)) / kStep, 0, 1e-5);
  EXPECT_NEAR((spline(2) - spline(2 - kStep)) / kStep, 0, 1e-5);
}

TEST(CubicSpline, LinearFormIsThePolyline) {
  CubicSpline spline;
  spline.SetBoundary(CubicSpline::kFirstDerivative, 0, CubicSpline::kFirstDerivative, 0, false);
  ASSERT_TRUE(spline.SetPoints({0, 1, 3}, {1, 3, 2}, false));
  // The end segments run on with their own slopes, 2 and -0.5, not the zero slopes set above: at
  // -1 the value is 1 - 2 = -1, at 5 it is 2 - 0.5 * 2 = 1.
  const struct { double x, y; } cases[] = {{0.5, 2}, {2, 2.5}, {-1, -1}, {5, 1}, {3, 2}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(spline(c.x), c.y) << c.x;
}

TEST(CubicSpline, RefusesKnotsThatDoNotRise) {
  const struct {
    const char* fault;
    std::vector<double> x, y;
  } cases[] = {
      {"one knot", {1}, {1}},
      {"fewer values", {0, 1, 2}, {0, 1}},
      {"equal knots", {0, 1, 1}, {0, 1, 2}},
      {"falling knots", {0, 2, 1}, {0, 1, 2}},
      {"NaN knot", {0, NAN, 2}, {0, 1, 2}},
      {"infinite last knot", {0, 1, INFINITY}, {0, 1, 2}},
      {"infinite first knot", {-INFINITY, 1, 2}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    CubicSpline spline;
    EXPECT_FALSE(spline.SetPoints(c.x, c.y));
    // A refused spline answers NaN rather than a plausible number.
    EXPECT_TRUE(std::isnan(spline(0.5)));
  }
}

}  // namespace
}  // namespace tvq
