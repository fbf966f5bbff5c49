/*
 * Checks the filter designs and the code that applies them against closed formulas, slow direct
 * computations and OpenCV. A Butterworth design yields a numerator b and a denominator a, and most
 * tests of FiltFilt, IirFilter and Vector3IirFilter pass such a pair on. Gain() judges a design by
 * its frequency response, FilterFromRest() serves as the plain reference for filtering in time.
 * The FIR filters, moving averages and the FFT are tested on inputs small or regular enough to
 * work out the result by hand or with a second library.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <random>

#include "geometry/angles.h"
#include "stabilizer/filter/butterworth.h"
#include "stabilizer/filter/fft.h"
#include "stabilizer/filter/filt_filt.h"
#include "stabilizer/filter/fir.h"
#include "stabilizer/filter/moving_average.h"
#include "stabilizer/filter/vector3_iir_filter.h"

namespace tvq {
namespace {

using Eigen::Vector3d;
using testing::ElementsAre;
using List = std::vector<double>;

// Pointwise also compares the lengths, so a result with too many or too few values fails. The
// tolerance is absolute.
auto Near(const List& expected, double tolerance = 1e-12) {
  return testing::Pointwise(testing::DoubleNear(tolerance), expected);
}

// The seed is fixed, so each call gives the same values and a shorter list is the beginning of a
// longer one.
List Noise(size_t count) {
  std::mt19937 random(5);
  List values(count);
  for (double& value : values) value = std::uniform_real_distribution<double>(-1, 1)(random);
  return values;
}

// |H| at a fraction of the Nyquist frequency.
template <typename Numerator>
double Gain(const Numerator* b, const double* a, int count, double f) {
  std::complex<double> top;
  std::complex<double> bottom;
  for (int k = 0; k < count; ++k) {
    // Evaluates both polynomials at z = exp(i * pi * f). The cast admits numerators whose elements
    // are not doubles.
    top += static_cast<double>(b[k]) * std::polar(1.0, -kPi * f * k);
    bottom += a[k] * std::polar(1.0, -kPi * f * k);
  }
  return std::abs(top / bottom);
}

// The difference equation, after a long run on the first value.
List FilterFromRest(const List& b, const List& a, List x) {
  // Long enough for the start from zero to die away with the filters used here. The lead-in is cut
  // off again at the end, so the result has the length of x.
  constexpr size_t kLeadIn = 2000;
  x.insert(x.begin(), kLeadIn, x.front());
  List y(x.size());
  // Starting at b.size() keeps i - k from running below 0. The sum expects a[0] to be 1 and a to
  // be as long as b.
  for (size_t i = b.size(); i < x.size(); ++i) {
    for (size_t k = 0; k < b.size(); ++k) y[i] += b[k] * x[i - k] - (k > 0 ? a[k] * y[i - k] : 0);
  }
  return {y.begin() + kLeadIn, y.end()};
}

TEST(Butterworth, AllFourKindsHaveTheAnalyticResponse) {
  // The bilinear transform bends the frequency axis by this tangent. A cut-off of 5 at a rate of
  // 50 is 0.2 of the Nyquist frequency, and there both ratios are 1 and the gain is 1 / sqrt(2)
  // for every order.
  const auto warp = [](double f) { return std::tan(kPi * f / 2); };
  for (int n = 1; n <= 5; ++n) {
    const auto prototype = [n](double omega) { return 1 / std::sqrt(1 + std::pow(omega, 2 * n)); };
    for (const double f : {0.03, 0.2, 0.31, 0.4, 0.9}) {
      SCOPED_TRACE(testing::Message() << "order " << n << " at " << f);
      List a, b;
      ASSERT_EQ(DesignButterworth(n, 50, 5, a, b, kLowPass), 0);
      EXPECT_NEAR(Gain(b.data(), a.data(), n + 1, f), prototype(warp(f) / warp(0.2)), 1e-10);
      ASSERT_EQ(DesignButterworthVec(n, 50, 5, a, b, kHighPass), 0);
      EXPECT_NEAR(Gain(b.data(), a.data(), n + 1, f), prototype(warp(0.2) / warp(f)), 1e-10);

      // Maps the band onto the low-pass prototype: its edges 0.2 and 0.4 become -1 and 1, and the
      // even power drops the sign. It is 0 near f = 0.288, which is not among the frequencies, so
      // 1 / band below stays finite.
      const double band = (warp(f) - warp(0.2) * warp(0.4) / warp(f)) / (warp(0.4) - warp(0.2));
      // The band designs come in three parts, with the scale apart from the numerator, and have 2n
      // + 1 coefficients where low-pass and high-pass have n + 1.
      EXPECT_NEAR(
          BandPassScale(n, 0.2, 0.4) * Gain(BandPassNumerator(n).get(),
                                            BandPassDenominator(n, 0.2, 0.4).get(), 2 * n + 1, f),
          prototype(band), 1e-10);
      EXPECT_NEAR(
          BandStopScale(n, 0.2, 0.4) * Gain(BandStopNumerator(n, 0.2, 0.4).get(),
                                            BandStopDenominator(n, 0.2, 0.4).get(), 2 * n + 1, f),
          prototype(1 / band), 1e-10);
    }
  }
}

TEST(Butterworth, KnownCoefficientsAndRefusedArguments) {
  List a, b;
  ASSERT_EQ(DesignButterworth(2, 50, 5, a, b, kHighPass), 0);
  EXPECT_THAT(a, Near({1, -1.142980502539901, 0.41280159809618855}));
  EXPECT_THAT(b, Near({0.6389455251590223, -1.2778910503180445, 0.6389455251590223}));
  // The binomial coefficient 29 over 14, the largest of its row. Order 30 is refused below.
  EXPECT_EQ(LowPassNumeratorVec(29)[14], 77558760);
  for (const auto& [order, type] :
       {std::pair(2, 2), std::pair(0, 0), std::pair(30, 1), std::pair(-1, 0)}) {
    // Filled beforehand, so that the check for empty lists shows that a refusal clears them.
    a = b = {1};
    EXPECT_EQ(DesignButterworth(order, 50, 5, a, b, type), -1);
    EXPECT_TRUE(a.empty() && b.empty());
  }
  EXPECT_EQ(DesignButterworthVec(0, 50, 5, a, b, kLowPass), -1);
  // Order 0 is reported by the result, a negative order by an exception. Callers of this form have
  // to be ready for both.
  EXPECT_THROW(DesignButterworthVec(-1, 50, 5, a, b, kLowPass), std::length_error);

  // No filter has its cut-off at or beyond the Nyquist frequency, at or below 0, or at a rate
  // that is no rate: each would be a design of NaNs or of another filter.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    double rate, cutoff;
    // A rate of -50 with a cut-off of -5 has the same quotient as 50 with 5, so a test of the
    // quotient alone would let it through. At a rate of 50 the limit is 25: 25 itself is refused,
    // 24.99 is designed.
    bool designed;
  } cutoffs[] = {
      {50, 25, false},   {50, 30, false},        {50, 0, false},    {50, -1, false},
      {50, kNaN, false}, {50, kInfinity, false}, {0, 5, false},     {-50, -5, false},
      {kNaN, 5, false},  {kInfinity, 5, false},  {50, 24.99, true}, {50, 1e-6, true},
  };
  for (const auto& c : cutoffs) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, cut-off " << c.cutoff);
    for (const auto design : {DesignButterworth, DesignButterworthVec}) {
      for (const int type : {kLowPass, kHighPass}) {
        a = b = {1};
        EXPECT_EQ(design(2, c.rate, c.cutoff, a, b, type), c.designed ? 0 : -1);
        EXPECT_EQ(a.size(), c.designed ? 3u : 0u);
        EXPECT_EQ(b.size(), c.designed ? 3u : 0u);
        for (const double value : a) EXPECT_TRUE(std::isfinite(value));
        for (const double value : b) EXPECT_TRUE(std::isfinite(value));
      }
    }
  }
}

TEST(FiltFilt, EqualsTwoSettledPassesOverTheReflectedSeries) {
  const List x = Noise(40);
  for (int order = 1; order <= 4; ++order) {
    List a, b;
    DesignButterworth(order, 50, 5, a, b, order % 2 == 0 ? kLowPass : kHighPass);
    List expected = x;
    // Each end is extended by 3 * order samples, mirrored through the end point: 2 * x[0] - x[k]
    // continues the slope of the series. For order 2 that makes 40 + 12 samples. Rising k puts the
    // farthest sample in front.
    for (int k = 1; k <= 3 * order; ++k) {
      expected.insert(expected.begin(), 2 * x[0] - x[k]);
      expected.push_back(2 * x[39] - x[39 - k]);
    }
    // The second pass runs over the reversed result and so cancels the delay of the first. Its own
    // reversal restores the order in time.
    for (int pass = 0; pass < 2; ++pass) {
      expected = FilterFromRest(b, a, expected);
      std::ranges::reverse(expected);
    }
    expected = List(expected.begin() + 3 * order, expected.end() - 3 * order);

    List y;
    ASSERT_EQ(FiltFilt(b, a, x, y), 0);
    EXPECT_THAT(y, Near(expected, 1e-11));
    // The columns are multiples of one series. Filtering is linear, so the results must be the
    // same multiples, which would show axes that were mixed up.
    Series3 rows = Eigen::VectorXd::Map(x.data(), 40) * Eigen::RowVector3d(1, -2, 3);
    Eigen::Matrix3Xd columns = rows.transpose();
    // Input and output are the same object here and in the next call, so filtering in place has to
    // work.
    ASSERT_EQ(FiltFilt(b, a, rows, rows), 0);
    ASSERT_EQ(FiltFilt(b, a, columns, columns), 0);
    EXPECT_TRUE(rows.isApprox(Eigen::VectorXd::Map(y.data(), 40) * Eigen::RowVector3d(1, -2, 3)));
    EXPECT_EQ(columns, rows.transpose());
  }
}

// Coefficients that are no numbers, and a pole at 1 (a denominator that adds up to 0), have no
// steady state: they fail as the first pass does, where every sample came out as no number.
TEST(FiltFilt, FailuresLeaveTheOutput) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // With three coefficients the reflection takes 6 samples beyond the end point, so a length of 6
  // gives -1 and 7 gets as far as the next check. A leading denominator of 0 gives -2, and filters
  // without any delay give -4. The last two cases succeed: a pole at 0.999 is close to 1 but still
  // settles.
  const struct {
    List b, a;
    size_t length;
    int result;
  } cases[] = {{{1, 1, 1}, {1}, 6, -1},
               {{1, 1, 1}, {0, 0, 0}, 7, -2},
               {{1, 1}, {0, 1}, 7, -2},
               {{1}, {1}, 7, -4},
               {{}, {}, 7, -4},
               {{1, 0}, {kNaN, -1}, 20, -2},
               {{1, 0}, {kInfinity, -1}, 20, -2},
               {{kNaN, 0}, {1, -0.5}, 20, -2},
               {{0.5, kInfinity}, {1, -0.5}, 20, -2},
               {{1, 0}, {1, -1}, 20, -2},
               {{0.4, 0.8, 0.4}, {2, 0, -2}, 30, -2},
               {{0.5, 0}, {1, -0.5}, 20, 0},
               {{0.001, 0}, {1, -0.999}, 20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    // A value that no successful run would leave alone: after a failure both outputs must still
    // hold their nines, in size as well.
    List y = {9};
    EXPECT_EQ(FiltFilt(c.b, c.a, Noise(c.length), y), c.result);
    Series3 rows = Series3::Constant(1, 3, 9);
    EXPECT_EQ(FiltFilt(c.b, c.a, Series3::Ones(static_cast<int>(c.length), 3), rows), c.result);
    if (c.result != 0) {
      EXPECT_THAT(y, ElementsAre(9));
      EXPECT_EQ(rows, Series3::Constant(1, 3, 9));
    } else {
      EXPECT_TRUE(std::ranges::all_of(y, [](double v) { return std::isfinite(v); }));
      EXPECT_TRUE(rows.allFinite());
    }
  }
}

TEST(IirFilter, NormalisesStartsFromItsStateAndRefusesBadArguments) {
  List b = {2};
  List a = {2, -1};
  Series3 y;
  // Divided by a[0] = 2, the filter is y[i] = x[i] + 0.5 * y[i - 1]. The state is added to the
  // first output, so y[0] = (1, 0, 0) + (0, 4, 0), and y[1] is half of that.
  ASSERT_EQ(IirFilter(b, a, Series3{{1, 0, 0}, {0, 0, 0}}, y, Series3{{0, 4, 0}}), 0);
  EXPECT_EQ(y, (Series3{{1, 4, 0}, {0.5, 2, 0}}));
  // The caller's list is changed: b is normalised and filled up with zeros to the length of a.
  EXPECT_THAT(b, ElementsAre(1, 0));

  // In order: an empty denominator, one of zeros only, one whose first entry alone is 0, and a
  // state of two values for a filter of order 1. The lists are not const because IirFilter()
  // writes to its coefficients.
  struct {
    List a, state;
    int result;
  } cases[] = {{{}, {}, -1}, {{0, 0}, {}, -2}, {{0, 1}, {}, -3}, {{1, 1}, {0, 0}, -4}};
  List out;
  for (auto& c : cases) EXPECT_EQ(IirFilter(b, c.a, {1}, out, c.state), c.result);
}

TEST(Vector3IirFilter, FollowsTheDifferenceEquationAndReportsItsWarmUp) {
  List a, b;
  DesignButterworth(2, 50, 5, a, b, kLowPass);
  const List x = Noise(20);
  const List expected = FilterFromRest(b, a, x);
  Vector3IirFilter filter;
  Vector3d y;
  // Without coefficients the output is zero, whatever goes in.
  filter.Step(Vector3d::Ones(), y);
  EXPECT_EQ(y, Vector3d::Zero());
  // The filter takes the denominator without its leading 1.
  filter.SetCoefficients(Eigen::Vector2d(a[1], a[2]), Vector3d(b.data()));
  // A low-pass passes a constant unchanged, so equal past inputs and outputs are its settled
  // state, the same one that the lead-in of FilterFromRest() reaches.
  filter.Prime(Vector3d::Constant(x[0]), Vector3d::Constant(x[0]));
  for (size_t i = 0; i < x.size(); ++i) {
    // The first six steps report false and the seventh true. The step made before the coefficients
    // were set does not count.
    EXPECT_EQ(filter.Step(Vector3d::Constant(x[i]), y), i >= 6);
    EXPECT_NEAR(y.z(), expected[i], 1e-12);
  }
}

TEST(Fir, WindowsAndDesigns) {
  List values;
  HannWindow(values, 4);
  // The window is periodic: it leaves out the closing 0 that a symmetric one would have.
  EXPECT_THAT(values, Near({0, 0.5, 1, 0.5}));
  KaiserWindow(values, 5, 6);
  // Sample 1 of 5 lies halfway between the edge and the centre, hence the root of 1 - 0.5 * 0.5.
  EXPECT_NEAR(values[1], std::cyl_bessel_i(0, 6 * std::sqrt(0.75)) / std::cyl_bessel_i(0, 6),
              1e-12);
  // At a quarter of the sample rate the raw taps are 1/2 in the middle and 1/pi beside it.
  DesignLowPassFir(values, 25, 100, 4);
  // The Hann window turns the raw taps into 0, 1/(2 pi), 1/2 and 1/(2 pi). Divided by their sum,
  // (pi + 2)/(2 pi), they add up to 1.
  EXPECT_THAT(values, Near({0, 1 / (kPi + 2), kPi / (kPi + 2), 1 / (kPi + 2)}));
  DesignLowPassFirKaiser(values, 25, 100, 3, 0);
  // With a shape parameter of 0 the Kaiser window is flat, so the raw taps 1/pi, 1/2 and 1/pi are
  // only scaled to a sum of 1.
  EXPECT_THAT(values, Near({2 / (kPi + 4), kPi / (kPi + 4), 2 / (kPi + 4)}));
}

TEST(Fir, StreamWarmsUpWithItsLastTaps) {
  // Powers of ten make the digits of the output show which sample met which tap. The newest sample
  // meets the last tap: 12 is 1 * 10 + 2 * 1.
  GyroFilterFIR filter({100, 10, 1});
  List rates, times;
  for (const double i : {1, 2, 3, 4}) {
    const ImuSample out = filter.Filter({.gyro = {i, 0, 0}, .time = i});
    rates.push_back(out.gyro.x());
    times.push_back(out.time);
  }
  EXPECT_THAT(rates, ElementsAre(1, 12, 123, 234));
  // The time is that of the buffered sample at index size / 2: for {1, 2} it is 2, for {1, 2, 3}
  // also 2, and for {2, 3, 4} it is 3.
  EXPECT_THAT(times, ElementsAre(1, 2, 2, 3));
}

TEST(Fir, BlockFilters) {
  std::vector<ImuSample> samples;
  for (double i = 0; i < 10; ++i) samples.push_back({.extra = {0, 2 * i, 0}, .time = i});
  FilterImuSamplesFir(samples, 10, 100, 2);
  // Half a length of 2 means 5 taps, and 10 samples leave 10 - 5 results.
  ASSERT_EQ(samples.size(), 5);
  // The last result covers the samples 4 to 8. The first tap is 0 and the other four are
  // symmetric, so the centre is 4 + 2.5. Times are weighted like the data, which keeps `extra` at
  // twice the time.
  EXPECT_NEAR(samples[4].time, 6.5, 1e-12);
  EXPECT_NEAR(samples[4].extra.y(), 13, 1e-12);

  List taps;
  DesignLowPassFir(taps, 10, 100, 5);
  Eigen::Matrix3Xd track = Eigen::Matrix3Xd::Zero(3, 5);
  track(1, 1) = 1;
  FilterVectorTrackFir(track, 10, 100, 2);
  // Column j takes tap k from column j + k - 2, so the impulse in column 1 meets tap 3 - j. Near
  // the ends the taps are not scaled up to make good for missing columns. Column 3 is 0 because
  // taps[0] is.
  EXPECT_THAT(List(track.row(1).begin(), track.row(1).end()),
              Near({taps[3], taps[2], taps[1], 0, 0}));

  // A single Hann tap would be 0 / 0: half length 0 is the unit filter.
  const Eigen::Matrix3Xd before = track;
  FilterVectorTrackFir(track, 10, 100, 0);
  EXPECT_EQ(track, before);
  std::vector<ImuSample> series;
  for (double i = 0; i < 4; ++i) series.push_back({.gyro = {i, 1, 0}, .time = i});
  FilterImuSamplesFir(series, 10, 100, 0);
  // The series still loses one sample, as 4 - 1 = 3, although the values pass unchanged. The track
  // above keeps its length.
  ASSERT_EQ(series.size(), 3);
  for (size_t i = 0; i < series.size(); ++i) {
    EXPECT_EQ(series[i].gyro, Eigen::Vector3d(i, 1, 0));
    EXPECT_EQ(series[i].time, i);
  }
}

TEST(MovingAverage, WindowsShrinkTowardsTheEnds) {
  const List squares = {0, 1, 4, 9, 16, 25, 36};
  const struct {
    int half;
    List expected;
  } cases[] = {{0, squares},
               {2, {0, 5.0 / 3, 6, 11, 18, 77.0 / 3, 36}},
               {9, {0, 5.0 / 3, 6, 13, 18, 77.0 / 3, 36}}};
  for (const auto& c : cases) {
    List scalars = squares;
    MovingAverageScalars(scalars, c.half);
    EXPECT_THAT(scalars, Near(c.expected));
    Eigen::Matrix3Xd track = Vector3d(3, 1, 2) * Eigen::RowVectorXd::Map(squares.data(), 7);
    // The track form takes the full width, not the half, and may write over its input. Row 1 has
    // the factor 1 and must equal the scalars.
    MovingAverageTrack(track, track, 2 * c.half + 1);
    EXPECT_THAT(List(track.row(1).begin(), track.row(1).end()), Near(c.expected));
  }
}

TEST(MovingAverage, ANonFiniteValueSpoilsOnlyTheWindowsThatHoldIt) {
  List scalars = {0, 1, 4, NAN, 16, 25, 36, 49, 64};
  MovingAverageScalars(scalars, 1);
  EXPECT_THAT(List(scalars.begin(), scalars.begin() + 2), Near(List{0, 5.0 / 3}));
  for (int i = 2; i <= 4; ++i) EXPECT_TRUE(std::isnan(scalars[i])) << i;
  // A running sum would carry the NaN into all later windows. These are finite again from the
  // first window without it: (16 + 25 + 36) / 3.
  EXPECT_THAT(List(scalars.begin() + 5, scalars.end()),
              Near(List{77.0 / 3, 110.0 / 3, 149.0 / 3, 64}));
}

TEST(Fft, AgreesWithOpenCvAfterPadding) {
  // Four is a power of two and still becomes 8, nine goes up to the next power, and 256 stays.
  // Three values are refused below.
  for (const auto& [count, padded] : {std::pair(4, 8), std::pair(9, 16), std::pair(256, 256)}) {
    const List noise = Noise(count);
    std::vector<std::complex<double>> values(noise.begin(), noise.end());
    std::vector<std::complex<double>> spectrum;
    ASSERT_EQ(FftRadix2(values, spectrum), 0);
    ASSERT_EQ(spectrum.size(), padded);
    // Appends zeros, so that OpenCV transforms the same padded series.
    values.resize(padded);
    cv::Mat expected;
    cv::dft(cv::Mat(padded, 1, CV_64FC2, values.data()), expected);
    EXPECT_LT(cv::norm(expected, cv::Mat(padded, 1, CV_64FC2, spectrum.data())), 1e-11);
    EXPECT_EQ(FftRadix2({1, 2, 3}, spectrum), -1);
  }
}

}  // namespace
}  // namespace tvq
