/*
 * Keeps two sliding series, which Add fills and Detect judges on demand. Each check combines the
 * mean activity with the strongest line of the vertical spectrum and counts hits in a row until
 * the detection latches. Restart clears the series and the count, but neither the latch nor the
 * chosen windows.
 */
#include "stabilizer/motion/periodic_motion.h"

#include <algorithm>
#include <complex>
#include <numeric>
#include <vector>

#include "stabilizer/filter/fft.h"

namespace tvq::Stabilizer {
namespace {

constexpr size_t kSamplesBeforeFirstCheck = 500;
constexpr double kLeastActivity = 0.3;
constexpr double kLowestFrequency = 2.08;
constexpr double kHighestFrequency = 4.5;
constexpr double kLeastAmplitude = 0.05;
constexpr int kHitsToLatch = 5;

void PushWithin(Deque<double>& series, double value, size_t length) {
  series.push_back(value);
  if (series.size() > length) series.pop_front();
}

double Mean(const Deque<double>& series) {
  return std::accumulate(series.begin(), series.end(), 0.0) / static_cast<double>(series.size());
}

}  // namespace

void PeriodicMotionDetector::Add(double activity, double vertical) {
  PushWithin(activity_, activity, windows_.activity);
  PushWithin(vertical_, vertical, windows_.spectrum);
}

void PeriodicMotionDetector::Restart() {
  activity_.clear();
  vertical_.clear();
  hits_in_a_row_ = 0;
}

void PeriodicMotionDetector::SetSampleInterval(double interval) {
  constexpr double kBetweenTheRates = 0.0015;
  windows_ = interval >= kBetweenTheRates ? kAt500Hz : kAt1kHz;
  // Longer series than the new windows would never again have a window's length.
  while (activity_.size() > windows_.activity) activity_.pop_front();
  while (vertical_.size() > windows_.spectrum) vertical_.pop_front();
}

int PeriodicMotionDetector::Detect(double& mean_activity, double& frequency, double& amplitude) {
  // Between this count and a full spectrum window, the mean is already reported while frequency
  // and amplitude are 0. Such checks count as misses, though an earlier latch can still make the
  // result 1.
  if (activity_.size() <= kSamplesBeforeFirstCheck) return -1;
  mean_activity = Mean(activity_);
  // The call has to come first, since the comparisons after it read the outputs it sets.
  const bool bouncing = DominantFrequency(frequency, amplitude) && frequency >= kLowestFrequency &&
                        frequency <= kHighestFrequency && amplitude >= kLeastAmplitude;
  const bool active = mean_activity >= kLeastActivity;
  // A single miss sets the count back to 0. The cap keeps it at the latching value however long
  // the bounce lasts.
  hits_in_a_row_ = active && bouncing ? std::min(hits_in_a_row_ + 1, kHitsToLatch) : 0;
  if (hits_in_a_row_ == kHitsToLatch) latched_ = true;
  return active && latched_ ? 1 : 0;
}

bool PeriodicMotionDetector::DominantFrequency(double& frequency, double& amplitude) const {
  frequency = amplitude = 0;
  if (vertical_.size() != windows_.spectrum) return false;
  const double mean = Mean(vertical_);
  std::vector<std::complex<double>> spectrum;
  // Without its mean removed, the gravity in the series would make bin 0 the peak.
  for (const double value : vertical_) spectrum.emplace_back(value - mean);
  FftRadix2(spectrum, spectrum);

  const auto length = static_cast<double>(spectrum.size());
  // The spectrum of real input is mirrored, so the upper half adds nothing. `length` is taken
  // before the cut because the scaling below needs the full window.
  spectrum.resize(spectrum.size() / 2);
  const auto peak =
      std::ranges::max_element(spectrum, {}, [](const auto& bin) { return std::norm(bin); });
  // Both windows last 4.096 s, so bins lie about 0.244 Hz apart: bin 12 is 2.93 Hz, and bins 9 to
  // 18 fall within the accepted band.
  frequency = static_cast<double>(peak - spectrum.begin()) / (length * windows_.interval);
  amplitude = std::abs(*peak) / length;
  return true;
}

}  // namespace tvq::Stabilizer
