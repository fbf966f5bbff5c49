// Digital Butterworth filters: the bilinear transform with a pre-warped cut-off. Coefficients
// describe H(z) = (b0 + b1/z + ...) / (a0 + a1/z + ...) with a0 = 1. All functions are pure.
#pragma once

#include <complex>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace tvq {

enum ButterworthType : int { kLowPass = 0, kHighPass = 1 };

// Beyond this the binomial numerators overflow their integers.
inline constexpr int kMaxButterworthOrder = 29;

// Fills the denominator `a` and the numerator `b` with order + 1 values each; mind that FiltFilt
// takes them the other way round. Returns 0, or -1 with both lists empty: for an unknown type, for
// a cut-off that does not lie strictly between 0 and half a positive, finite sample rate, and for
// an order outside 1 to kMaxButterworthOrder, which it also reports on standard error.
int DesignButterworth(int order, double sample_rate, double cutoff, std::vector<double>& a,
                      std::vector<double>& b, int type);

// The same without messages. A negative order throws, as in the vector forms below.
int DesignButterworthVec(int order, double sample_rate, double cutoff, std::vector<double>& a,
                         std::vector<double>& b, int type);

// The parts of a design --------------------------------------------------------------------------
//
// `n` is the order, and frequencies are fractions of the Nyquist frequency, f1 < f2. A low- or
// high-pass has n + 1 coefficients and a band filter 2n + 1; numerators are still to be multiplied
// by their scale. For an order out of range the vector forms give an empty list, or throw
// std::length_error when it is negative.

// The coefficients, after the leading 1, of the product of all (x + p[k]), and of all
// (x^2 + b[k] x + c[k]).
std::vector<std::complex<double>> ComplexBinomialProductVec(
    std::span<const std::complex<double>> p);
std::vector<std::complex<double>> ComplexTrinomialProductVec(
    std::span<const std::complex<double>> b, std::span<const std::complex<double>> c);

std::vector<double> LowPassDenominatorVec(int n, double f);
std::vector<double> HighPassDenominatorVec(int n, double f);
std::vector<double> BandPassDenominatorVec(int n, double f1, double f2);
std::vector<double> BandStopDenominatorVec(int n, double f1, double f2);

std::vector<int> LowPassNumeratorVec(int n);
std::vector<int> HighPassNumeratorVec(int n);
std::vector<int> BandPassNumeratorVec(int n);
std::deque<double> BandStopNumeratorVec(int n, double f1, double f2);

double LowPassScale(int n, double f);
double HighPassScale(int n, double f);
double BandPassScale(int n, double f1, double f2);
double BandStopScale(int n, double f1, double f2);

// The same values as arrays. These never throw: every failure gives null.
std::unique_ptr<std::complex<double>[]> ComplexBinomialProduct(
    std::span<const std::complex<double>> p);
std::unique_ptr<std::complex<double>[]> ComplexTrinomialProduct(
    std::span<const std::complex<double>> b, std::span<const std::complex<double>> c);
std::unique_ptr<double[]> LowPassDenominator(int n, double f);
std::unique_ptr<double[]> HighPassDenominator(int n, double f);
std::unique_ptr<double[]> BandPassDenominator(int n, double f1, double f2);
std::unique_ptr<double[]> BandStopDenominator(int n, double f1, double f2);
std::unique_ptr<int[]> LowPassNumerator(int n);
std::unique_ptr<int[]> HighPassNumerator(int n);
std::unique_ptr<int[]> BandPassNumerator(int n);
std::unique_ptr<double[]> BandStopNumerator(int n, double f1, double f2);

}  // namespace tvq
