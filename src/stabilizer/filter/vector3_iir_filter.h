#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

namespace tvq {

// A causal IIR filter for a live stream of 3-vectors. Not thread-safe.
class Vector3IirFilter {
 public:
  // `feedback` is the denominator without its leading 1. An empty list adds nothing to the output.
  // Resets the filter.
  void SetCoefficients(const Eigen::VectorXd& feedback, const Eigen::VectorXd& feed_forward);

  // Fills the history with zeros and restarts the warm-up.
  void Reset();

  // Fills the history with one input and one output.
  void Prime(const Eigen::Vector3d& input, const Eigen::Vector3d& output);

  // `y` may be `x`. Returns whether the warm-up, one step more than there are coefficients, is
  // over.
  bool Step(const Eigen::Vector3d& x, Eigen::Vector3d& y);

 private:
  // Newest first, one for each coefficient.
  std::vector<Eigen::Vector3d> inputs_;
  std::vector<Eigen::Vector3d> outputs_;
  Eigen::VectorXd feed_forward_;
  Eigen::VectorXd feedback_;
  int64_t steps_ = 0;
};

}  // namespace tvq
