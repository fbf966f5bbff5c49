#include "geometry/quartic.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace qelrender {
namespace {

using Complex = std::complex<double>;

constexpr double kRangeTolerance = 1e-4;
constexpr double kImaginaryTolerance = 1e-6;

// The powers of the cube root of unity, taken in polar form as the formula has them, so that
// omega^3 may differ from 1 in its last bits.
Complex OmegaPower(int k) {
  const Complex omega(-0.5, std::sqrt(3.0) * 0.5);
  return std::exp(static_cast<double>(k) * std::log(omega));
}

bool InRange(double x, double low, double high) {
  return (x > low || std::abs(x - low) < kRangeTolerance) &&
         (x < high || std::abs(x - high) < kRangeTolerance);
}

bool IsReal(const Complex& z) {
  return std::abs(z.imag()) <= kImaginaryTolerance * std::max(1.0, std::abs(z));
}

}  // namespace

// Ferrari's method through the resolvent cubic, whose root is Q + T with Q a cube root.
double SolveQuarticInRange(double a0, double a1, double a2, double a3, double a4, double low,
                           double high) {
  const double t = (12 * a4 * a0 + a2 * a2 - 3 * a3 * a1) / 9;
  const double s = (2 * a2 * a2 * a2 + 27 * a4 * a1 * a1 + 27 * a3 * a3 * a0 - 72 * a4 * a2 * a0 -
                    9 * a3 * a2 * a1) /
                   54;
  const Complex u = std::sqrt(Complex(s * s - t * t * t));
  const Complex w = std::abs(s + u) > std::abs(s - u) ? s + u : s - u;
  const Complex q = std::pow(w, 1.0 / 3);
  const Complex cubic_t = std::norm(q) != 0 ? t / q : Complex(0);

  const double base = a3 * a3 - 8.0 / 3 * a4 * a2;
  const Complex k0 = base + 4 * a4 * (q + cubic_t * OmegaPower(3));
  const Complex k1 = base + 4 * a4 * (q * OmegaPower(1) + cubic_t * OmegaPower(2));
  const bool second = std::abs(std::sqrt(k1)) > std::abs(std::sqrt(k0));
  const Complex f = second ? std::sqrt(k1) : std::sqrt(k0);
  const int k = second ? 1 : 0;

  Complex d, g;
  if (std::norm(f) != 0) {
    d = 2 * a3 * a3 - 16.0 / 3 * a4 * a2 -
        4 * a4 * (q * OmegaPower(k) + cubic_t * OmegaPower(3 - k));
    g = (8 * a4 * a3 * a2 - 16 * a4 * a4 * a1 - 2 * a3 * a3 * a3) / f;
  } else {
    d = a3 * a3 - 8 * a4 * a2 / 3;
    g = 0;
  }

  constexpr int kSigns[][2] = {{-1, 1}, {1, -1}, {1, 1}, {-1, -1}};
  for (const auto& [s1, s2] : kSigns) {
    const Complex r = std::sqrt(d + static_cast<double>(s1) * g);
    const Complex z = (static_cast<double>(s2) * r + static_cast<double>(s1) * f - a3) / (4 * a4);
    if (IsReal(z) && InRange(z.real(), low, high)) return z.real();
  }
  return -1;
}

}  // namespace qelrender
