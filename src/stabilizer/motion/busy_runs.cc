#include "stabilizer/motion/busy_runs.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "stabilizer/filter/moving_average.h"

namespace tvq::Stabilizer {
namespace {

constexpr size_t kHalfWindow = 1000;

// The middle of the full window that stands for index `i`.
size_t WindowCentre(size_t i, size_t size) {
  return std::clamp(i, kHalfWindow, size - 1 - kHalfWindow);
}

// The geometric over the arithmetic mean of the window's departures from rest: 1 when they are
// all alike.
double Flatness(const std::vector<double>& means, size_t centre) {
  constexpr size_t kProbeSpacing = 50;
  constexpr double kProbes = 2 * kHalfWindow / kProbeSpacing + 1;
  constexpr double kFloor = 0.1;
  double product = 1;
  double sum = 0;
  for (size_t i = centre - kHalfWindow; i <= centre + kHalfWindow; i += kProbeSpacing) {
    const double departure = std::abs(means[WindowCentre(i, means.size())] - 1) + kFloor;
    product *= departure;
    sum += departure;
  }
  return std::pow(product, 1 / kProbes) / (sum / kProbes);
}

std::vector<bool> LabelBusy(std::vector<double> upward) {
  constexpr double kMargin = 0.015;
  const size_t size = upward.size();
  MovingAverageScalars(upward, kHalfWindow);
  std::vector<double> flatness(size);
  for (size_t i = 0; i < size; ++i) flatness[i] = Flatness(upward, WindowCentre(i, size));
  const double mean = std::accumulate(flatness.begin(), flatness.end(), 0.0) / size;
  std::vector<bool> busy(size);
  for (size_t i = 0; i < size; ++i) busy[i] = flatness[i] - mean + kMargin <= 0;
  return busy;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> FindBusyRuns(const std::vector<double>& upward) {
  constexpr size_t kPauseThatEndsARun = 1500;
  constexpr size_t kShortestRun = 2101;
  // Too short a series holds no run, nor a whole window to judge its values by.
  if (upward.size() < kShortestRun) return {};
  const std::vector<bool> busy = LabelBusy(upward);
  const auto find = [&busy](bool label, size_t begin, size_t end) -> size_t {
    return std::find(busy.begin() + begin, busy.begin() + end, label) - busy.begin();
  };

  const size_t size = busy.size();
  std::vector<std::pair<size_t, size_t>> runs;
  size_t start = find(true, 0, size);
  for (size_t position = start; (position = find(false, position, size)) < size;) {
    const size_t horizon = std::min(position + kPauseThatEndsARun, size - 1);
    const size_t resumed = find(true, position, size);
    if (resumed >= horizon) {
      if (position - start >= kShortestRun) runs.emplace_back(start, position);
      start = resumed;
    }
    position = resumed;
  }
  return runs;
}

}  // namespace tvq::Stabilizer
