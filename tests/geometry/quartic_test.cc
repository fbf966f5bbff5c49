/*
 * Tests a closed-form quartic solver that returns one real root inside a given range, or -1 when
 * it finds none. Polynomials are mostly built from chosen roots, so the answer is known without a
 * second solver. Where several roots lie in range, the result depends on the order in which the
 * solver tries its four candidates, and the last test takes that order from a numpy model of the
 * formula.
 */
#include "geometry/quartic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <vector>

#include "support/process.h"

namespace qelrender {
namespace {

using Complex = std::complex<double>;

// The coefficients a0 ... a4 of scale (x - r0)(x - r1)(x - r2)(x - r3).
std::array<double, 5> FromRoots(std::array<Complex, 4> roots, double scale = 1) {
  std::array<Complex, 5> c{scale, 0, 0, 0, 0};  // highest power first
  for (int n = 0; n < 4; ++n) {
    // Multiplies by (x - root) in place; i runs downwards so that c[i - 1] is still the old value.
    // Roots 1 and 2 turn 1 into 1, -1 and then into 1, -3, 2.
    for (int i = n + 1; i > 0; --i) c[i] -= roots[n] * c[i - 1];
  }
  // Dropping the imaginary parts is right only if complex roots come in conjugate pairs, as they
  // do in the tables below. The order is reversed to put a0 first.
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
    // In the last two rows a root 0.00005 outside the range still counts, and the root itself
    // comes back, not the nearer bound.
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
    // With a4 = 0 the answer is -1 although x - 1 has its root 1 in range: there is no fallback to
    // a lower degree. The first row, 4 against a bound of 4.001, keeps the tolerance at the ends
    // below 0.001.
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

TEST(Quartic, TriesTheCandidatesInTheirFixedOrder) {
  // numpy's model of the closed form names the first of the four candidates, in the sign order
  // (-, +), (+, -), (+, +), (-, -), that is a real root in range. With four real roots spread
  // over the range the first candidate wins even where it is not the smallest root.
  std::ostringstream cases;
  // 17 significant digits carry a double through text unchanged.
  cases.precision(17);
  std::mt19937 random(17);
  std::uniform_real_distribution<double> root(0.5, 9.5);
  std::uniform_real_distribution<double> scale(-3, 3);
  std::vector<double> ours, smallest;
  for (int i = 0; i < 200; ++i) {
    // Roots stay 0.5 inside the range 0 to 10, so the tolerance at its ends plays no part.
    const std::array<Complex, 4> roots{root(random), root(random), root(random), root(random)};
    smallest.push_back(
        std::min({roots[0].real(), roots[1].real(), roots[2].real(), roots[3].real()}));
    const auto a = FromRoots(roots, std::pow(10.0, scale(random)));
    ours.push_back(Solve(a, 0, 10));
    for (const double c : a) cases << c << ' ';
    cases << '\n';
  }
  // A row a0 ... a4 goes in per case and one number comes out. The script keeps its divisors
  // large: w is the larger of s + u and s - u, and f, which divides g, the larger of two square
  // roots. s1 is the sign of f and s2 that of the inner root, so the pair (-1, 1) means -f and
  // +sqrt(d - g).
  const std::vector<double> first = support::ParseNumbers(support::RunPython(R"(
import sys
import numpy as np
for row in np.loadtxt(sys.stdin, ndmin=2):
    a0, a1, a2, a3, a4 = row
    t = (12 * a4 * a0 + a2 ** 2 - 3 * a3 * a1) / 9
    s = (2 * a2 ** 3 + 27 * a4 * a1 ** 2 + 27 * a3 ** 2 * a0 - 72 * a4 * a2 * a0
         - 9 * a3 * a2 * a1) / 54
    u = np.sqrt(complex(s * s - t ** 3))
    w = s + u if abs(s + u) > abs(s - u) else s - u
    q = w ** (1 / 3)
    big_t = t / q if abs(q) != 0 else 0
    omega = np.exp(2j * np.pi / 3)
    base = a3 ** 2 - 8 / 3 * a4 * a2
    k0 = base + 4 * a4 * (q + big_t)
    k1 = base + 4 * a4 * (q * omega + big_t * omega ** 2)
    k = 1 if abs(np.sqrt(k1)) > abs(np.sqrt(k0)) else 0
    f = np.sqrt(k1) if k else np.sqrt(k0)
    d = 2 * a3 ** 2 - 16 / 3 * a4 * a2 - 4 * a4 * (q * omega ** k + big_t * omega ** (3 - k))
    g = (8 * a4 * a3 * a2 - 16 * a4 ** 2 * a1 - 2 * a3 ** 3) / f
    chosen = -1
    for s1, s2 in ((-1, 1), (1, -1), (1, 1), (-1, -1)):
        z = (s2 * np.sqrt(d + s1 * g) + s1 * f - a3) / (4 * a4)
        if abs(z.imag) <= 1e-6 * max(1, abs(z)) and 0 <= z.real <= 10:
            chosen = z.real
            break
    print(chosen)
)",
                                                                             {}, cases.str()));
  ASSERT_EQ(first.size(), ours.size());
  int not_smallest = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(ours[i], first[i], 1e-6);
    not_smallest += std::abs(first[i] - smallest[i]) > 1e-3;
  }
  // With too few draws where the first and the smallest root differ, a solver that returned the
  // smallest would nearly pass the comparison above.
  EXPECT_GT(not_smallest, 20) << "the order decides, not the size";
}

}  // namespace
}  // namespace qelrender
