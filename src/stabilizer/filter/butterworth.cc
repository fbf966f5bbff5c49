/*
 * Computes Butterworth coefficients in closed form from the pole angles. A design checks its
 * arguments, multiplies one factor per pole into the denominator, takes a binomial numerator and
 * scales it so that the passband gain is 1. The vector forms do the arithmetic; the array forms
 * run them through AsArray, which turns exceptions and empty lists into null. DesignButterworth
 * builds on the arrays and DesignButterworthVec on the vectors, and both finish in FillDesign.
 */
#include "stabilizer/filter/butterworth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <type_traits>

#include "geometry/angles.h"

namespace tvq {
namespace {

using Complex = std::complex<double>;

// Order 0 and orders above the limit give false, which callers turn into an empty list or -1. A
// negative order throws instead, and AsArray turns that into null.
bool IsUsableOrder(int n) {
  if (n < 0) throw std::length_error("negative filter order");
  return n >= 1 && n <= kMaxButterworthOrder;
}

// For k from 0 to n - 1 the angles lie strictly between 0 and pi, so their sines are positive.
// Indices k and n - 1 - k have equal sines and opposite cosines, which makes the products over all
// k real. For n = 2 the angles are pi/4 and 3 pi/4.
double PoleAngle(int n, int k) { return kPi * (2 * k + 1) / (2 * n); }

// Multiplies the monic polynomial, highest power first, by x^2 + b x + c.
template <typename Polynomial, typename T>
void MultiplyByTrinomial(Polynomial& polynomial, T b, T c) {
  polynomial.resize(polynomial.size() + 2);
  // Runs from the highest index down so that entries j - 1 and j - 2 still hold the old
  // polynomial. With b = 3 and c = 2, {1} is first widened to {1, 0, 0}; the loop sets index 2 to
  // 2 and the addition after it sets index 1 to 3, giving x^2 + 3x + 2.
  for (size_t j = polynomial.size() - 1; j >= 2; --j) {
    polynomial[j] += b * polynomial[j - 1] + c * polynomial[j - 2];
  }
  polynomial[1] += b;
}

// The poles come in conjugate pairs, so their product is real.
std::vector<double> MonicRealPart(const std::vector<Complex>& product) {
  std::vector<double> coefficients = {1};
  for (const Complex& value : product) coefficients.push_back(value.real());
  return coefficients;
}

// `sign` is that of the poles' imaginary parts.
std::vector<double> BandDenominator(int n, double f1, double f2, double sign) {
  if (!IsUsableOrder(n)) return {};
  const double centre = std::cos(kPi * (f1 + f2) * 0.5);
  const double s = std::sin(kPi * (f2 - f1) * 0.5);
  const double c = std::cos(kPi * (f2 - f1) * 0.5);
  // Sine and cosine of the full angle pi (f2 - f1), by the double-angle formulas.
  const double s2 = 2 * s * c;
  const double c2 = 2 * c * c - 1;
  std::vector<Complex> linear;
  std::vector<Complex> constant;
  for (int k = 0; k < n; ++k) {
    const double pole_sine = std::sin(PoleAngle(n, k));
    // Changing `sign` gives factor k the value that factor n - 1 - k had, so the band-pass and
    // band-stop denominators agree up to rounding.
    const double pole_cosine = sign * std::cos(PoleAngle(n, k));
    // For 0 < f2 - f1 < 1 both sines are positive, so q exceeds 1 and the divisions below are well
    // defined.
    const double q = 1 + s2 * pole_sine;
    linear.push_back(-2 * centre * Complex(c + s * pole_sine, s * pole_cosine) / q);
    constant.push_back(Complex(c2, s2 * pole_cosine) / q);
  }
  return MonicRealPart(ComplexTrinomialProductVec(linear, constant));
}

// `passed` is the sine of half the cut-off angle for a low-pass and its cosine for a high-pass.
double EdgeScale(int n, double f, double passed) {
  // The product takes one pole of each conjugate pair. An odd order leaves the middle pole, whose
  // sine is 1 and whose share is the square root of 1 + sin(angle), equal to the sum of the
  // half-angle sine and cosine. For n = 1 and f = 0.5 the product is 1.414 and the low-pass
  // `passed` is 0.707, so the scale is 0.5.
  const double angle = kPi * f;
  double product = 1;
  for (int k = 0; k < n / 2; ++k) product *= 1 + std::sin(angle) * std::sin(PoleAngle(n, k));
  if (n % 2 != 0) product *= std::sin(angle * 0.5) + std::cos(angle * 0.5);
  return std::pow(passed, n) / product;
}

// `u` is the cotangent of half the band width for a band-pass and its tangent for a band-stop. For
// n = 1 the result is 1 / (u + 1), so a width of 0.5 gives u = 1 and a scale of 0.5.
double BandScale(int n, double u) {
  Complex product = 1;
  for (int k = 0; k < n; ++k) {
    product *= Complex(u + std::sin(PoleAngle(n, k)), -std::cos(PoleAngle(n, k)));
  }
  return 1 / product.real();
}

// Runs a vector form and copies its result to the heap. The array carries no length, so the caller
// must derive it from the order or the input size.
template <typename VectorForm, typename... Arguments>
auto AsArray(VectorForm vector_form, Arguments... arguments) {
  using Value = typename std::invoke_result_t<VectorForm, Arguments...>::value_type;
  std::unique_ptr<Value[]> array;
  try {
    const auto values = vector_form(arguments...);
    // An empty result leaves the pointer null, and the copy after it then has nothing to write.
    if (!values.empty()) array = std::make_unique<Value[]>(values.size());
    std::ranges::copy(values, array.get());
  } catch (const std::exception&) {
    array.reset();
  }
  return array;
}

// Appends to `b`, so callers clear it first. `denominator` and `numerator` must each hold order +
// 1 values. The low-pass denominator serves both types, which differ in numerator and scale alone.
void FillDesign(int order, double f, int type, const double* denominator, const int* numerator,
                std::vector<double>& a, std::vector<double>& b) {
  const double scale = type == kLowPass ? LowPassScale(order, f) : HighPassScale(order, f);
  for (int i = 0; i <= order; ++i) b.push_back(numerator[i] * scale);
  a.assign(denominator, denominator + order + 1);
}

// The pre-warped cut-off tan(pi f / 2) is positive and finite only for 0 < f < 1.
bool IsUsableCutoff(double sample_rate, double cutoff) {
  // A sample rate of 0 makes f infinite or not a number, and the range test rejects both. A rate
  // of 1000 with a cut-off of 100 gives f = 0.2.
  const double f = 2 * cutoff / sample_rate;
  return std::isfinite(sample_rate) && sample_rate > 0 && f > 0 && f < 1;
}

}  // namespace

int DesignButterworth(int order, double sample_rate, double cutoff, std::vector<double>& a,
                      std::vector<double>& b, int type) {
  a.clear();
  b.clear();
  if (type != kLowPass && type != kHighPass) return -1;
  if (!IsUsableCutoff(sample_rate, cutoff)) return -1;
  const double f = 2 * cutoff / sample_rate;
  // This is where the order is checked: null covers negative, zero and too large orders alike, so
  // this function returns -1 where the vector design throws.
  const auto denominator = LowPassDenominator(order, f);
  if (!denominator) {
    std::perror("Unable to calculate d coefficients");
    return -1;
  }
  const auto numerator = type == kLowPass ? LowPassNumerator(order) : HighPassNumerator(order);
  if (!numerator) {
    std::perror("Unable to calculate c coefficients");
    return -1;
  }
  FillDesign(order, f, type, denominator.get(), numerator.get(), a, b);
  return 0;
}

int DesignButterworthVec(int order, double sample_rate, double cutoff, std::vector<double>& a,
                         std::vector<double>& b, int type) {
  a.clear();
  b.clear();
  // An unknown type returns before the order is looked at, so a negative order throws only
  // together with a valid type.
  if ((type != kLowPass && type != kHighPass) || !IsUsableOrder(order) ||
      !IsUsableCutoff(sample_rate, cutoff)) {
    return -1;
  }
  const double f = 2 * cutoff / sample_rate;
  const auto numerator =
      type == kLowPass ? LowPassNumeratorVec(order) : HighPassNumeratorVec(order);
  // The temporary denominator list lives until the call returns, so its data pointer stays valid
  // while FillDesign copies from it.
  FillDesign(order, f, type, LowPassDenominatorVec(order, f).data(), numerator.data(), a, b);
  return 0;
}

std::vector<Complex> ComplexBinomialProductVec(std::span<const Complex> p) {
  std::vector<Complex> product(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    // product[j] is the coefficient after j + 1 factors' worth of lowering, with the leading 1
    // left implicit; going down in j keeps product[j - 1] old. For p = {2, 3} the list goes from
    // {2, 0} to {5, 6}, that is x^2 + 5x + 6.
    for (size_t j = i; j >= 1; --j) product[j] += p[i] * product[j - 1];
    product[0] += p[i];
  }
  return product;
}

std::vector<Complex> ComplexTrinomialProductVec(std::span<const Complex> b,
                                                std::span<const Complex> c) {
  std::vector<Complex> product = {1};
  for (size_t i = 0; i < std::min(b.size(), c.size()); ++i)
    MultiplyByTrinomial(product, b[i], c[i]);
  product.erase(product.begin());
  return product;
}

std::vector<double> LowPassDenominatorVec(int n, double f) {
  if (!IsUsableOrder(n)) return {};
  const double s = std::sin(kPi * f);
  const double c = std::cos(kPi * f);
  std::vector<Complex> factors;
  for (int k = 0; k < n; ++k) {
    const double angle = PoleAngle(n, k);
    // Each factor is a pole with its sign changed, because the product is built from (x + p). For
    // 0 < f < 1 the pole's magnitude is below 1, so the filter is stable.
    factors.push_back(Complex(-c, -s * std::cos(angle)) / (1 + s * std::sin(angle)));
  }
  return MonicRealPart(ComplexBinomialProductVec(factors));
}

std::vector<double> HighPassDenominatorVec(int n, double f) { return LowPassDenominatorVec(n, f); }

std::vector<double> BandPassDenominatorVec(int n, double f1, double f2) {
  return BandDenominator(n, f1, f2, 1);
}

std::vector<double> BandStopDenominatorVec(int n, double f1, double f2) {
  return BandDenominator(n, f1, f2, -1);
}

std::vector<int> LowPassNumeratorVec(int n) {
  if (!IsUsableOrder(n)) return {};
  std::vector<int> binomials(n + 1, 1);
  // Multiplying before dividing keeps the integer division exact; n = 4 gives 1, 4, 6, 4, 1. The
  // intermediate product sets the order limit: it peaks at 1085822640 for n = 29, but would reach
  // 2326762800 for n = 30.
  for (int i = 1; i <= n / 2; ++i)
    binomials[i] = binomials[n - i] = (n - i + 1) * binomials[i - 1] / i;
  return binomials;
}

std::vector<int> HighPassNumeratorVec(int n) {
  std::vector<int> numerator = LowPassNumeratorVec(n);
  // Alternating signs turn (x + 1)^n into (x - 1)^n; an empty list for an unusable order passes
  // through unchanged.
  for (size_t i = 1; i < numerator.size(); i += 2) numerator[i] = -numerator[i];
  return numerator;
}

std::vector<int> BandPassNumeratorVec(int n) {
  if (!IsUsableOrder(n)) return {};
  const std::vector<int> high_pass = HighPassNumeratorVec(n);
  std::vector<int> numerator(2 * n + 1);
  // Expands (x^2 - 1)^n, so the odd powers keep their zeros: n = 2 gives 1, 0, -2, 0, 1.
  for (int i = 0; i <= n; ++i) numerator[2 * i] = high_pass[i];
  return numerator;
}

std::deque<double> BandStopNumeratorVec(int n, double f1, double f2) {
  if (!IsUsableOrder(n)) return {};
  // Expands (x^2 + alpha x + 1)^n, whose zeros form the notch. alpha is not an integer in general,
  // hence the floating-point list.
  const double alpha = -2 * std::cos(kPi * (f1 + f2) * 0.5) / std::cos(kPi * (f2 - f1) * 0.5);
  std::deque<double> numerator = {1};
  for (int i = 0; i < n; ++i) MultiplyByTrinomial(numerator, alpha, 1.0);
  return numerator;
}

double LowPassScale(int n, double f) { return EdgeScale(n, f, std::sin(kPi * f * 0.5)); }
double HighPassScale(int n, double f) { return EdgeScale(n, f, std::cos(kPi * f * 0.5)); }

double BandPassScale(int n, double f1, double f2) {
  return BandScale(n, 1 / std::tan(kPi * (f2 - f1) * 0.5));
}

double BandStopScale(int n, double f1, double f2) {
  return BandScale(n, std::tan(kPi * (f2 - f1) * 0.5));
}

std::unique_ptr<Complex[]> ComplexBinomialProduct(std::span<const Complex> p) {
  return AsArray(ComplexBinomialProductVec, p);
}

std::unique_ptr<Complex[]> ComplexTrinomialProduct(std::span<const Complex> b,
                                                   std::span<const Complex> c) {
  return AsArray(ComplexTrinomialProductVec, b, c);
}

std::unique_ptr<double[]> LowPassDenominator(int n, double f) {
  return AsArray(LowPassDenominatorVec, n, f);
}

std::unique_ptr<double[]> HighPassDenominator(int n, double f) {
  return AsArray(HighPassDenominatorVec, n, f);
}

std::unique_ptr<double[]> BandPassDenominator(int n, double f1, double f2) {
  return AsArray(BandPassDenominatorVec, n, f1, f2);
}

std::unique_ptr<double[]> BandStopDenominator(int n, double f1, double f2) {
  return AsArray(BandStopDenominatorVec, n, f1, f2);
}

std::unique_ptr<int[]> LowPassNumerator(int n) { return AsArray(LowPassNumeratorVec, n); }
std::unique_ptr<int[]> HighPassNumerator(int n) { return AsArray(HighPassNumeratorVec, n); }
std::unique_ptr<int[]> BandPassNumerator(int n) { return AsArray(BandPassNumeratorVec, n); }

std::unique_ptr<double[]> BandStopNumerator(int n, double f1, double f2) {
  return AsArray(BandStopNumeratorVec, n, f1, f2);
}

}  // namespace tvq
