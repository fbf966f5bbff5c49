// Windowed-sinc low-pass filters. A cut-off lies between 0 and half the sample rate, in its unit.
#pragma once

#include <Eigen/Core>
#include <deque>
#include <utility>
#include <vector>

#include "geometry/imu_sample.h"

namespace tvq {

// The periodic form, whose first value is 0.
void HannWindow(std::vector<double>& window, int length);
// The symmetric form; a window of one value is 1.
void KaiserWindow(std::vector<double>& window, int length, double beta);

// Taps that sum to 1. Those of the Hann design are symmetric about count / 2, after a zero tap.
void DesignLowPassFir(std::vector<double>& taps, double cutoff, double sample_rate, int count);
void DesignLowPassFirKaiser(std::vector<double>& taps, double cutoff, double sample_rate, int count,
                            double beta);

// Filters a live stream of samples. Not thread-safe.
class GyroFilterFIR {
 public:
  // There is at least one tap.
  explicit GyroFilterFIR(std::vector<double> taps) : taps_(std::move(taps)) {}

  size_t tap_count() const { return taps_.size(); }

  // The result has the time of the window's middle sample. It is attenuated until the window has
  // filled.
  ImuSample Filter(const ImuSample& sample);

 private:
  std::vector<double> taps_;
  std::deque<ImuSample> window_;
};

// These use the Hann design with 2 * half_length + 1 taps.

// Filters the times too, and keeps only complete windows, without the last. Half length 0 is the
// unit filter, so the series only loses its last sample.
void FilterImuSamplesFir(std::vector<ImuSample>& samples, double cutoff, double sample_rate,
                         unsigned half_length);
// Keeps the length, taking the track as zero beyond its ends. Half length 0 leaves it as it is.
void FilterVectorTrackFir(Eigen::Matrix3Xd& track, double cutoff, double sample_rate,
                          int half_length);

}  // namespace tvq
