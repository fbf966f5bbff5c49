#include "viewpath/analysis/accel_resampling.h"

#include "viewpath/analysis/cubic_spline.h"

namespace tvq {

std::vector<ImuSample> StrictlyRisingSamples(const std::vector<ImuSample>& input) {
  std::vector<ImuSample> kept = {input.front()};
  for (size_t i = 1; i < input.size(); ++i) {
    if (input[i].time > kept.back().time) kept.push_back(input[i]);
  }
  return kept;
}

void ResampleAcceleration(const std::vector<ImuSample>& samples, double sample_rate,
                          std::vector<double>& grid_times, Eigen::Matrix3Xd& accel) {
  grid_times.clear();
  for (double t = samples.front().time; t < samples.back().time; t += 1 / sample_rate) {
    grid_times.push_back(t);
  }
  const int n = static_cast<int>(grid_times.size());
  std::vector<double> times(samples.size()), values(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) times[i] = samples[i].time;
  accel.resize(3, n);
  for (int a = 0; a < 3; ++a) {
    for (size_t i = 0; i < samples.size(); ++i) values[i] = samples[i].accel[a];
    CubicSpline spline;
    spline.SetBoundary(CubicSpline::kFirstDerivative, 0, CubicSpline::kFirstDerivative, 0, false);
    spline.SetPoints(times, values);
    for (int j = 0; j < n; ++j) accel(a, j) = spline(grid_times[j]);
  }
}

}  // namespace tvq
