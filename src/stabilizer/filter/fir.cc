/*
 * Designs low-pass taps by shaping a sinc with a Hann or Kaiser window and scaling the sum to 1,
 * then applies them to live samples, whole sample lists or vector tracks. The window's centre and
 * the sinc's centre must coincide, so each design passes its own to ApplySinc.
 */
#include "stabilizer/filter/fir.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "geometry/angles.h"
#include "stabilizer/imu/sample_math.h"

namespace tvq {
namespace {

double BesselI0(double x) {
  constexpr int kTerms = 20;
  double sum = 1;
  double root = 1;
  for (int k = 1; k <= kTerms; ++k) {
    // `root` holds (x / 2)^k / k!, whose square is the k-th term of the series.
    root *= x / 2 / k;
    sum += root * root;
  }
  return sum;
}

// Turns a window into taps.
void ApplySinc(std::vector<double>& window, double centre, double cutoff, double sample_rate) {
  const double omega = 2 * kPi * cutoff / sample_rate;
  for (size_t i = 0; i < window.size(); ++i) {
    const double offset = static_cast<double>(i) - centre;
    // At the centre the quotient would be 0 / 0, so its limit, omega, is used.
    window[i] *= (offset == 0 ? omega : std::sin(offset * omega) / offset) / kPi;
  }
  const double sum = std::accumulate(window.begin(), window.end(), 0.0);
  for (double& tap : window) tap /= sum;
}

}  // namespace

void HannWindow(std::vector<double>& window, int length) {
  window.resize(std::max(length, 0));
  // Dividing by `length` puts the peak at length / 2: four values are 0, 0.5, 1, 0.5.
  for (int i = 0; i < length; ++i) window[i] = (1 - std::cos(2 * kPi * i / length)) * 0.5;
}

void KaiserWindow(std::vector<double>& window, int length, double beta) {
  window.resize(std::max(length, 0));
  for (int i = 0; i < length; ++i) {
    // Maps the indices onto -1 to 1; a single value would otherwise divide by zero.
    const double position = length > 1 ? 2.0 * i / (length - 1) - 1 : 0;
    window[i] = BesselI0(beta * std::sqrt(1 - position * position)) / BesselI0(beta);
  }
}

void DesignLowPassFir(std::vector<double>& taps, double cutoff, double sample_rate, int count) {
  HannWindow(taps, count);
  ApplySinc(taps, count * 0.5, cutoff, sample_rate);
}

void DesignLowPassFirKaiser(std::vector<double>& taps, double cutoff, double sample_rate, int count,
                            double beta) {
  KaiserWindow(taps, count, beta);
  ApplySinc(taps, (count - 1) * 0.5, cutoff, sample_rate);
}

ImuSample GyroFilterFIR::Filter(const ImuSample& sample) {
  if (window_.size() == taps_.size()) window_.pop_front();
  window_.push_back(sample);
  ImuSample out;
  // Until the window fills, the held samples meet the last taps, so the newest sample always gets
  // the final one. With 5 taps and 2 samples, `tap` starts at 3.
  size_t tap = taps_.size() - window_.size();
  for (const ImuSample& held : window_) AddWeighted(out, taps_[tap++], held);
  out.time = window_[window_.size() / 2].time;
  return out;
}

void FilterImuSamplesFir(std::vector<ImuSample>& samples, double cutoff, double sample_rate,
                         unsigned half_length) {
  const size_t count = 2 * size_t{half_length} + 1;
  if (samples.size() <= count) return samples.clear();
  // The design of a single tap divides its zero by itself; the unit tap is what it stands for.
  if (half_length == 0) return samples.pop_back();
  std::vector<double> taps;
  DesignLowPassFir(taps, cutoff, sample_rate, static_cast<int>(count));
  const size_t outputs = samples.size() - count;
  for (size_t k = 0; k < outputs; ++k) {
    ImuSample out;
    for (size_t j = 0; j < count; ++j) AddWeighted(out, taps[j], samples[k + j]);
    // Writing in place is possible because later outputs read from index k + 1 on.
    samples[k] = out;
  }
  samples.resize(outputs);
}

void FilterVectorTrackFir(Eigen::Matrix3Xd& track, double cutoff, double sample_rate,
                          int half_length) {
  if (half_length < 1) return;
  const int count = 2 * half_length + 1;
  std::vector<double> taps;
  DesignLowPassFir(taps, cutoff, sample_rate, count);
  Eigen::Matrix3Xd padded = Eigen::Matrix3Xd::Zero(3, track.cols() + count - 1);
  padded.middleCols(half_length, track.cols()) = track;
  track.setZero();
  // Sums shifted copies of the padded track, one per tap, so each column gathers its neighbours
  // from half_length before to half_length after.
  for (int j = 0; j < count; ++j) track += taps[j] * padded.middleCols(j, track.cols());
}

}  // namespace tvq
