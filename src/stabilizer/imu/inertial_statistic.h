#pragma once

#include <Eigen/Core>

#include "geometry/deque.h"

namespace tvq {

// Learns the gyroscope's bias: whenever the rate has been small and steady for a whole window, its
// mean becomes the bias. So does a steady turn below 0.03 rad/s. Not thread-safe.
class InertialStatistic {
 public:
  // Both count samples. Steadiness compares neighbouring stretches of `half_span` rates.
  InertialStatistic(int window, int half_span);

  // Takes one raw rate. Returns 0. A rate that is not a number, infinite, or too large for its
  // squared change to be finite empties the window, as ClearWindow does.
  int Update(const Eigen::Vector3d& rate);

  // Empties the window; the bias stays.
  void ClearWindow();

  Eigen::Vector3d GetBias() const { return bias_; }
  // The mean squared change at the time the bias was taken.
  Eigen::Vector3d GetNoise() const { return noise_; }

  // Over the window as it stands; zero until it holds two values.
  Eigen::Vector3d GetMeanRate() const;
  Eigen::Vector3d GetMeanSquaredChange() const;

 private:
  size_t half_span_;
  size_t window_;
  Eigen::Vector3d bias_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d noise_ = Eigen::Vector3d::Zero();
  // Running sums, which make each update cost the same whatever the window.
  Deque<Eigen::Vector3d> rate_sums_;
  Deque<Eigen::Vector3d> change_sums_;
};

}  // namespace tvq
