/*
 * Finds one tone parameter per image pair of a ring and applies the resulting curves to bytes
 * through 256-entry tables. Images or sample lists become level histograms. The iterative path
 * feeds them to one damped least-squares loop, whose settings select the knee or the gamma error
 * function; the sequential path searches a gamma pair by pair and chains the results. Both paths
 * relate two histograms by matching raw cumulative counts, not fractions, so they compare best
 * when both sides hold equally many samples.
 */
#include "stitch/dynamic/gain_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iostream>
#include <limits>
#include <opencv2/imgproc.hpp>

namespace tvq {
namespace {

constexpr int kLevels = 256;
constexpr double kKneeLevel = 128;
// The image forms shrink every image to this size before counting.
const cv::Size kShrunk(100, 400);

using Table = std::vector<double>;

// The answer of the histogram pieces to histograms of another length than the 256 levels.
constexpr double kNoAnswer = std::numeric_limits<double>::quiet_NaN();
bool AllLevels(const LevelHistogram& h) { return h.size() == static_cast<size_t>(kLevels); }

// Cumulative counts, compared as unsigned 32-bit values.
std::vector<uint32_t> Cumulative(const LevelHistogram& h) {
  std::vector<uint32_t> c(kLevels);
  uint32_t sum = 0;
  for (int k = 0; k < kLevels; ++k) c[k] = sum += static_cast<uint32_t>(h[k]);
  return c;
}

// match[k] is the smallest level j with to[j] >= from[k]; it never decreases.
std::vector<int> MatchedLevels(const std::vector<uint32_t>& from, const std::vector<uint32_t>& to) {
  // A level whose count is above the whole total of `to` finds no partner and keeps this 0.
  std::vector<int> match(kLevels, 0);
  int start = 0;
  for (int k = 0; k < kLevels; ++k) {
    // Cumulative counts do not decrease, so the scan resumes at the last match. With from = 2, 5,
    // 5 and to = 1, 4, 6 the matches are 1, 2, 2.
    for (int j = start; j < kLevels; ++j) {
      if (to[j] >= from[k]) {
        match[k] = j;
        start = j;
        break;
      }
    }
  }
  return match;
}

Table GammaTable(double gamma) {
  Table t(kLevels);
  for (int k = 0; k < kLevels; ++k) {
    t[k] = std::pow(static_cast<float>(k) / 255.0f, static_cast<float>(gamma));
  }
  return t;
}

struct Knee {
  double s = 0;
  double p = 0;
  double o = 0;
};

Knee SolveKnee(double gain) {
  Knee k;
  solveKneeCurve(kKneeLevel, kKneeLevel * gain, gain, k.s, k.p, k.o);
  return k;
}

Table KneeTable(double gain) {
  const Knee knee = SolveKnee(gain);
  Table t(kLevels);
  for (int x = 0; x < kLevels; ++x) {
    t[x] = x <= kKneeLevel
               ? gain * x
               : knee.s * std::pow(static_cast<float>(x) / 100.0f, static_cast<float>(knee.p)) +
                     knee.o;
  }
  return t;
}

double PairError(const LevelHistogram& hA, const LevelHistogram& hB, const Table& TA,
                 const Table& TB, double scale) {
  const auto CA = Cumulative(hA);
  const auto CB = Cumulative(hB);
  const auto AB = MatchedLevels(CA, CB);
  const auto BA = MatchedLevels(CB, CA);
  double s = 0;
  double n = 0;
  for (int k = 0; k < kLevels; ++k) {
    s += (std::fabs(TA[k] - TB[AB[k]]) * hA[k] + std::fabs(TA[BA[k]] - TB[k]) * hB[k]) * scale;
    n += hA[k] + hB[k];
  }
  return s / n / kLevels;
}

void CountBytes(const uchar* data, size_t count, LevelHistogram& h) {
  for (size_t i = 0; i < count; ++i) ++h[data[i]];
}

// One common size gives 40000 counts per channel whatever the image's size, so cumulative counts
// can be compared directly.
std::vector<cv::Mat> Shrink(const std::vector<cv::Mat>& images, int interpolation) {
  std::vector<cv::Mat> out(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    cv::resize(images[i], out[i], kShrunk, 0, 0, interpolation);
  }
  return out;
}

using PairErrorFunction = double (*)(const LevelHistogram&, const LevelHistogram&, double, double);

struct SolverSettings {
  int iterations;
  double lambda_cap;
  double step;
  bool limit_steps;
  PairErrorFunction error;
  bool print_error;
};

constexpr SolverSettings kGainSettings{50, 1.0, 1e-6, false, &gainPairError, true};
// The step has to stand clear of the narrowing to float in GammaTable, where values near 1 are
// about 1e-7 apart.
constexpr SolverSettings kGammaSettings{100, 10.0, 0.001, true, &gammaPairError, false};

// Levenberg-Marquardt on the ring of pair errors; the clock readings are those of the caller
// up to the histograms.
void SolveRing(const std::vector<LevelHistogram>& hA, const std::vector<LevelHistogram>& hB,
               const SolverSettings& settings, std::vector<double>& v, const clock_t times[4]) {
  const int n = static_cast<int>(hA.size());
  v.assign(n, 1.0);
  std::vector<double> best = v;
  double best_error = 1e10;
  double lambda = 0.1;
  cv::Mat J = cv::Mat::zeros(n, n, CV_64F);
  cv::Mat r = cv::Mat::zeros(n, 1, CV_64F);
  const cv::Mat I = cv::Mat::eye(n, n, CV_64F);
  const double h = settings.step;
  for (int iteration = 0; iteration < settings.iterations && n > 0; ++iteration) {
    // Damping grows whether or not the last step helped. From 0.1 it reaches 0.1 * 1.1^24 = 0.985
    // after 24 iterations, so the gain solver's cap of 1 holds from the 25th on.
    lambda = std::min(lambda * 1.1, settings.lambda_cap);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      const int j = (i + 1) % n;
      const double ri = settings.error(hA[i], hB[i], v[i], v[j]);
      r.at<double>(i) = ri;
      // An error depends on two neighbouring parameters, so a row of J has at most two non-zero
      // entries, found by forward differences. With a single pair j equals i and the second write
      // replaces the first; normalisation makes that lone parameter 1 anyway.
      J.at<double>(i, i) = (settings.error(hA[i], hB[i], v[i] + h, v[j]) - ri) / h;
      J.at<double>(i, j) = (settings.error(hA[i], hB[i], v[i], v[j] + h) - ri) / h;
      sum += ri;
    }
    // `v` is scored before it is stepped, so the last iteration's step is not scored and cannot be
    // returned. A NaN sum, as from a pair with no counts (0 / 0 in PairError), fails this test,
    // and the starting values of 1 come back.
    if (best_error > sum) {
      best = v;
      best_error = sum;
    }
    std::cout << "sumr: " << sum << std::endl;
    // Lambda on the diagonal keeps the matrix invertible even when a parameter affects no error
    // and J^T J is singular.
    const cv::Mat delta = -((J.t() * J + lambda * I).inv(cv::DECOMP_LU) * J.t() * r);
    for (int i = 0; i < n; ++i) {
      double d = delta.at<double>(i);
      if (settings.limit_steps) {
        std::cout << "delta_gamma: " << d << std::endl;
        if (d > 1) {
          std::cout << "error1" << std::endl;
          d = 1;
        }
        // A step may take away at most 80% of a parameter, which keeps a positive gamma positive:
        // from 1, a step of -1.5 is cut to -0.8 and leaves 0.2.
        if (d < -0.8 * v[i]) {
          std::cout << "error2" << std::endl;
          d = -0.8 * v[i];
        }
      }
      v[i] += d;
    }
    // Shrinking all gains together would lower the errors on the straight parts without making the
    // pairs agree; fixing the mean after the step blocks that.
    normalizeToUnitGeometricMean(v);
  }
  v = best;
  normalizeToUnitGeometricMean(v);
  const clock_t end = clock();
  std::cout << "t1,t2,t3,t4: " << static_cast<int64_t>(times[1] - times[0]) << " "
            << static_cast<int64_t>(times[2] - times[1]) << " "
            << static_cast<int64_t>(times[3] - times[2]) << " "
            << static_cast<int64_t>(end - times[3]) << std::endl;
  if (settings.print_error) std::cout << "error: " << best_error << std::endl;
}

void SolveImages(const std::vector<cv::Mat>& A, const std::vector<cv::Mat>& B,
                 const SolverSettings& settings, std::vector<double>& out) {
  clock_t times[4];
  times[0] = clock();
  const auto a = Shrink(A, cv::INTER_LINEAR);
  const auto b = Shrink(B, cv::INTER_LINEAR);
  times[1] = clock();
  times[2] = clock();
  std::vector<LevelHistogram> hA;
  std::vector<LevelHistogram> hB;
  buildHistograms(a, b, hA, hB);
  times[3] = clock();
  SolveRing(hA, hB, settings, out, times);
}

uchar Saturate(double value) {
  if (std::isnan(value)) return 255;
  // The inner clamp comes first because converting an out-of-range double to int is undefined. The
  // conversion truncates: 254.9 becomes 254.
  return static_cast<uchar>(std::clamp(static_cast<int>(std::clamp(value, -1.0, 256.0)), 0, 255));
}

// The knee table as bytes. A gain that passes 255 below level 128 has no knee: its straight part
// saturates, and the rest of the table stays at the top.
std::vector<uchar> GainBytes(double gain) {
  std::vector<uchar> bytes(kLevels);
  // Above a gain of about 1.992 the rise left for the bent part, 255 - 128 * gain, is negative,
  // which no exponent can give. A gain of 2 maps 127 to 254 and the levels from 128 on to 255.
  if (kKneeLevel * gain > 255) {
    for (int x = 0; x < kLevels; ++x) bytes[x] = Saturate(std::min(gain * x, 255.0));
    return bytes;
  }
  const Table t = KneeTable(gain);
  for (int x = 0; x < kLevels; ++x) bytes[x] = Saturate(t[x]);
  return bytes;
}

}  // namespace

void buildHistograms(const std::vector<cv::Mat>& A, const std::vector<cv::Mat>& B,
                     std::vector<LevelHistogram>& hA, std::vector<LevelHistogram>& hB) {
  const size_t n = A.size();
  hA.assign(n, LevelHistogram(kLevels, 0));
  hB.assign(n, LevelHistogram(kLevels, 0));
  // Pairs beyond the end of `B` keep zero counts on both sides, and B[i] is read for at most as
  // many bytes as A[i] holds.
  for (size_t i = 0; i < n && i < B.size(); ++i) {
    const size_t bytes = A[i].total() * A[i].elemSize();
    CountBytes(A[i].data, bytes, hA[i]);
    CountBytes(B[i].data, std::min(bytes, B[i].total() * B[i].elemSize()), hB[i]);
  }
}

double gammaPairError(const LevelHistogram& hA, const LevelHistogram& hB, double gammaA,
                      double gammaB) {
  if (!AllLevels(hA) || !AllLevels(hB)) return kNoAnswer;
  return PairError(hA, hB, GammaTable(gammaA), GammaTable(gammaB), 255);
}

double gainPairError(const LevelHistogram& hA, const LevelHistogram& hB, double gainA,
                     double gainB) {
  if (!AllLevels(hA) || !AllLevels(hB)) return kNoAnswer;
  return PairError(hA, hB, KneeTable(gainA), KneeTable(gainB), 1);
}

// Weighted mean distance, in levels, between A's levels bent by `gamma` and their matches in `AB`.
// Unlike PairError it bends one side only and does not divide by 256.
double gammaMatchError(const std::vector<float>& AB, const LevelHistogram& hA, double gamma) {
  if (AB.size() != static_cast<size_t>(kLevels) || !AllLevels(hA)) return kNoAnswer;
  double sum = 0;
  int64_t total = 0;
  for (int k = 0; k < kLevels; ++k) {
    const float bent = std::pow(static_cast<float>(k) / 255.0f, static_cast<float>(gamma)) * 255.0f;
    sum += std::fabs(bent - AB[k]) * static_cast<float>(hA[k]);
    total += hA[k];
  }
  return sum / static_cast<double>(total);
}

double searchPairGamma(const LevelHistogram& hA, const LevelHistogram& hB) {
  if (!AllLevels(hA) || !AllLevels(hB)) return kNoAnswer;
  const auto levels = MatchedLevels(Cumulative(hA), Cumulative(hB));
  const std::vector<float> AB(levels.begin(), levels.end());
  const auto G = [&](double gamma) { return gammaMatchError(AB, hA, gamma); };
  double gamma = 1;
  double d = 0.3;
  double centre = G(gamma);
  double left = G(gamma - d);
  double right = G(gamma + d);
  bool need_left = false;
  bool need_right = false;
  for (int iteration = 0; iteration < 50; ++iteration) {
    if (need_left) left = G(gamma - d);
    if (need_right) right = G(gamma + d);
    need_left = need_right = false;
    // When the centre is no worse than both sides the step halves; otherwise the centre moves one
    // step and two of the three values are reused. Ties halve too, so a flat error ends at gamma
    // 1. Nine halvings take 0.3 to about 0.0006, below the stopping bound.
    if (centre <= left && centre <= right) {
      d /= 2;
      need_left = need_right = true;
    } else if (!std::isnan(left) && left <= right) {
      gamma -= d;
      right = centre;
      centre = left;
      need_left = true;
    } else {
      gamma += d;
      left = centre;
      centre = right;
      need_right = true;
    }
    if (d <= 0.001) break;
  }
  return gamma;
}

// Needs a positive product, as the root is a fractional power. For {2, 8} the product is 16, its
// square root 4 and the result {0.5, 2}.
void normalizeToUnitGeometricMean(std::vector<double>& values) {
  if (values.empty()) return;
  double product = 1;
  for (const double v : values) product *= v;
  const double f = 1.0 / std::pow(static_cast<float>(product),
                                  static_cast<float>(1.0 / static_cast<double>(values.size())));
  for (double& v : values) v *= f;
}

void solveGainsFromSamples(const std::vector<SampleList>& A, const std::vector<SampleList>& B,
                           std::vector<double>& gains) {
  clock_t times[4];
  times[0] = clock();
  const size_t n = A.size();
  std::vector<LevelHistogram> hA(n, LevelHistogram(kLevels, 0));
  std::vector<LevelHistogram> hB(n, LevelHistogram(kLevels, 0));
  for (size_t i = 0; i < n; ++i) {
    // All of A's pixels are counted even where B[i] is shorter or absent.
    const size_t count = i < B.size() ? std::min(A[i].size(), B[i].size()) : 0;
    for (size_t p = 0; p < A[i].size(); ++p) {
      for (int c = 0; c < 3; ++c) ++hA[i][A[i][p][c]];
      if (p < count) {
        for (int c = 0; c < 3; ++c) ++hB[i][B[i][p][c]];
      }
    }
  }
  times[1] = clock();
  times[2] = clock();
  times[3] = clock();
  SolveRing(hA, hB, kGainSettings, gains, times);
}

void solveGainsLM(const std::vector<cv::Mat>& A, const std::vector<cv::Mat>& B,
                  std::vector<double>& gains) {
  SolveImages(A, B, kGainSettings, gains);
}

void solveGammasLM(const std::vector<cv::Mat>& A, const std::vector<cv::Mat>& B,
                   std::vector<double>& gammas) {
  SolveImages(A, B, kGammaSettings, gammas);
}

void estimateGammasSequential(const std::vector<cv::Mat>& A, const std::vector<cv::Mat>& B,
                              std::vector<double>& gammas) {
  const size_t n = A.size();
  gammas.assign(n, 1.0);
  if (n == 0) return;
  std::vector<LevelHistogram> hA;
  std::vector<LevelHistogram> hB;
  buildHistograms(Shrink(A, cv::INTER_NEAREST), Shrink(B, cv::INTER_NEAREST), hA, hB);
  for (size_t i = 0; i + 1 < n; ++i) gammas[i] = searchPairGamma(hA[i], hB[i]);
  // Pair i gives g with A^g = B, and the ring asks for A^gammas[i] = B^gammas[i + 1], so gammas[i]
  // = g * gammas[i + 1], with the last one at 1. Going upwards, the factors at m > j are still raw
  // pair values: {1.2, 0.9, 1} becomes {1.08, 0.9, 1}. The closing pair back to the first image is
  // not searched.
  for (size_t j = 0; j < n; ++j) {
    for (size_t m = j + 1; m < n; ++m) gammas[j] *= gammas[m];
  }
  normalizeToUnitGeometricMean(gammas);
}

void applyGammaCurve(cv::Mat& image, double gamma) {
  std::cout << "b: " << gamma << std::endl;
  uchar lut[kLevels];
  for (int v = 0; v < kLevels; ++v) {
    lut[v] = Saturate(std::pow(static_cast<float>(v) / 255.0f, static_cast<float>(gamma)) * 255.0f);
  }
  uchar* data = image.data;
  for (size_t i = 0; i < image.total() * image.elemSize(); ++i) data[i] = lut[data[i]];
}

void applyGainCurve(cv::Mat& image, double gain) {
  const std::vector<uchar> lut = GainBytes(gain);
  uchar* data = image.data;
  for (size_t i = 0; i < image.total() * image.elemSize(); ++i) data[i] = lut[data[i]];
}

std::vector<cv::Vec3b> buildGainLut(double gain) {
  const std::vector<uchar> bytes = GainBytes(gain);
  std::vector<cv::Vec3b> lut(kLevels);
  for (int x = 0; x < kLevels; ++x) lut[x] = {bytes[x], bytes[x], bytes[x]};
  return lut;
}

// Steps p towards the zero of f: the curve's rise from x0 to 255, x0 * c * ((255 / x0)^p - 1) / p,
// less the rise needed. That quotient grows with p, so a positive f means p is too large. The step
// halves only when the direction turns, which lets p first walk away from its start at -1.
float solveKneeExponent(double x0, double y0, double c, double& p) {
  constexpr int kEvaluations = 200;
  p = -1;
  double d = 0.97;
  enum { kNone, kUp, kDown } last = kNone;
  float power = 0;
  for (int evaluation = 0; evaluation < kEvaluations && d >= 1e-8; ++evaluation) {
    power = std::pow(static_cast<float>(255 / x0), static_cast<float>(p)) - 1.0f;
    const double f = x0 * c * power / p - (255 - y0);
    if (f > 0) {
      if (last == kUp) d /= 2;
      p -= d;
      last = kDown;
    } else if (f < 0) {
      if (last == kDown) d /= 2;
      p += d;
      last = kUp;
    }
  }
  return power;
}

void solveKneeCurve(double x0, double y0, double c, double& s, double& p, double& o) {
  solveKneeExponent(x0, y0, c, p);
  // `s` follows from the slope at x0 and `o` from the value 255 at 255. For x0 = y0 = 128 and c =
  // 1, p comes out near 1, s near 100 and o near 0: the identity.
  s = std::pow(static_cast<float>(100 / x0), static_cast<float>(p - 1)) * (c / p) * 100;
  o = 255 - std::pow(2.55f, static_cast<float>(p)) * s;
}

}  // namespace tvq
