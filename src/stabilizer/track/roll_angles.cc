#include "stabilizer/track/roll_angles.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "geometry/angles.h"

namespace tvq::Stabilizer {
namespace {

double TrimmedMean(std::vector<double> values) {
  constexpr size_t kFewestToTrim = 11;
  std::ranges::stable_sort(values);
  const bool trim = values.size() >= kFewestToTrim;
  const size_t begin = trim ? static_cast<size_t>(0.3 * values.size()) : 0;
  const size_t end = trim ? static_cast<size_t>(0.7 * values.size()) : values.size();
  return std::accumulate(values.begin() + begin, values.begin() + end, 0.0) / (end - begin);
}

}  // namespace

std::vector<double> CentredRollAngles(const std::vector<Eigen::Quaterniond>& orientations) {
  if (orientations.empty()) return {};
  std::vector<double> rolls;
  rolls.reserve(orientations.size());
  for (const Eigen::Quaterniond& q : orientations) {
    double roll =
        std::atan2(2 * (q.y() * q.z() - q.w() * q.x()), 1 - 2 * (q.x() * q.x() + q.y() * q.y()));
    // A roll that keeps turning must stay continuous past its first turn, so the shift is the
    // whole number of turns that brings it nearest the last value: fixed thresholds at +-pi/2
    // would add one turn at most and break the curve once it has left (-3pi/2, 3pi/2).
    if (!rolls.empty()) roll += 2 * kPi * std::round((rolls.back() - roll) / (2 * kPi));
    rolls.push_back(roll);
  }
  const double centre = TrimmedMean(rolls);
  for (double& roll : rolls) roll -= centre;
  return rolls;
}

}  // namespace tvq::Stabilizer
