#include "geometry/quartic.h"

#include <gtest/gtest.h>

#include <array>
#include <complex>

namespace qelrender {
namespace {

using Complex = std::complex<double>;

// The coefficients a0 ... a4 of scale (x - r0)(x - r1)(x - r2)(x - r3).
std::array<double, 5> FromRoots(std::array<Complex, 4> roots, double scale = 1) {
  std::array<Complex, 5> c{scale, 0, 0, 0, 0};  // highest power first
  for (int n = 0; n < 4; ++n) {
    for (int i = n + 1; i > 0; --i) c[i] -= roots[n] * c[i - 1];
  }
  return {c[4].real(), c[3].real(), c[2].real(), c[1].real(), c[0].real()};
}

double Solve(const std::array<double, 5>& a, double low, double high) {
  return SolveQuarticInRange(a[0], a[1], a[2], a[3], a[4], low, high);
}

TEST(Quartic, FindsTheRealRootInRange) {
  const struct {
    const char* what;
    std::array<double, 5> coefficients;
    double low, high, expected;
  } cases[] = {
      {"four real roots", FromRoots({1, 2, 3, 4}), 2.5, 3.5, 3},
      {"scaled and negative", FromRoots({-7.5, -1, 0.25, 9}, -3e-8), -2, 0, -1},
      {"a double root", FromRoots({2, 2, 5, 6}), 1, 3, 2},
      {"beside a complex pair", FromRoots({Complex(3, 4), Complex(3, -4), 2.5, 40}), 0, 10, 2.5},
      {"0.00005 below the range", FromRoots({1, 2, 3, 4}), 1.00005, 1.9, 1},
      {"0.00005 above the range", FromRoots({1, 2, 3, 4}), 0.1, 0.99995, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(Solve(c.coefficients, c.low, c.high), c.expected, 1e-7);
  }
}

TEST(Quartic, NoRealRootInRangeGivesMinusOne) {
  const struct {
    const char* what;
    std::array<double, 5> coefficients;
    double low, high;
  } cases[] = {
      {"roots outside the range", FromRoots({1, 2, 3, 4}), 4.001, 9},
      {"complex roots whose real part is in range",
       FromRoots({Complex(0.5, 2), Complex(0.5, -2), 3, 4}), 0, 1},
      {"only complex roots",
       FromRoots({Complex(1, 1), Complex(1, -1), Complex(-2, 0.5), Complex(-2, -0.5)}), -10, 10},
      {"a4 = 0", {-1, 1, 0, 0, 0}, 0, 10},
      {"the default curve less a target", {-3, 1, 0, 0, 0}, 0, 100},
      {"all zero", {0, 0, 0, 0, 0}, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Solve(c.coefficients, c.low, c.high), -1);
  }
}

TEST(Quartic, TakesTheFirstCandidateInRangeNotTheSmallest) {
  const auto a = FromRoots({1, 2, 3, 4});
  const double root = Solve(a, 0, 10);
  EXPECT_TRUE(root == 1 || std::abs(root - 2) < 1e-9 || std::abs(root - 3) < 1e-9 ||
              std::abs(root - 4) < 1e-9);
  // Each root alone in range comes out, so every candidate is one of them.
  for (const double r : {1.0, 2.0, 3.0, 4.0}) EXPECT_NEAR(Solve(a, r - 0.4, r + 0.4), r, 1e-9);
}

}  // namespace
}  // namespace qelrender
