// Tone parameters that make the overlapping pairs of a ring of images agree, and their curves.
//
// Images (or sample lists) A[i] and B[i] show the same overlap; pair i compares A[i] corrected
// with parameter i against B[i] corrected with parameter (i + 1) mod n. Pairs are compared by
// their 8-bit level histograms (all bytes of a pixel counted together), not pixel by pixel.
// Parameters start at 1 and come back normalised to a geometric mean of 1.
//
// Two curve models: the gamma curve maps level k to (k/255)^gamma on a 0..1 scale; the knee gain
// curve of gain g is g * x up to level 128 and then s * (x/100)^p + o, continuous with slope g at
// 128 and reaching 255 at 255.
//
// The solvers print their progress to standard output. Everything runs on the caller's thread
// and keeps no state; images must be continuous 8-bit matrices.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace tvq {

using LevelHistogram = std::vector<int>;
using SampleList = std::vector<cv::Vec3b>;

// The colour adjustment's solver: one knee-curve gain per sample list. Only the first |A[i]|
// pixels of B[i] are used.
void solveGainsFromSamples(const std::vector<SampleList>& A, const std::vector<SampleList>& B,
                           std::vector<double>& gains);
// The knee curve of `gain` as 256 entries of three equal channels, saturated to 0..255.
std::vector<cv::Vec3b> buildGainLut(double gain);

void solveGainsLM(const std::vector<cv::Mat>& A, const std::vector<cv::Mat>& B,
                  std::vector<double>& gains);
void solveGammasLM(const std::vector<cv::Mat>& A, const std::vector<cv::Mat>& B,
                   std::vector<double>& gammas);
// One search per pair instead of iterations; needs at least one pair.
void estimateGammasSequential(const std::vector<cv::Mat>& A, const std::vector<cv::Mat>& B,
                              std::vector<double>& gammas);

// In place; every byte v becomes the truncated curve value.
void applyGammaCurve(cv::Mat& image, double gamma);
void applyGainCurve(cv::Mat& image, double gain);

// The curve through (x0, y0) with slope c there and 255 at 255, written s * (x/100)^p + o.
void solveKneeCurve(double x0, double y0, double c, double& s, double& p, double& o);
// Returns (255/x0)^p - 1 at the last exponent tried.
float solveKneeExponent(double x0, double y0, double c, double& p);

// The pieces of the solvers. Histograms have 256 levels; the errors and the gamma search answer
// NaN for one of another length.
void buildHistograms(const std::vector<cv::Mat>& A, const std::vector<cv::Mat>& B,
                     std::vector<LevelHistogram>& hA, std::vector<LevelHistogram>& hB);
double gammaPairError(const LevelHistogram& hA, const LevelHistogram& hB, double gammaA,
                      double gammaB);
double gainPairError(const LevelHistogram& hA, const LevelHistogram& hB, double gainA,
                     double gainB);
double gammaMatchError(const std::vector<float>& AB, const LevelHistogram& hA, double gamma);
double searchPairGamma(const LevelHistogram& hA, const LevelHistogram& hB);
void normalizeToUnitGeometricMean(std::vector<double>& values);

}  // namespace tvq
