/*
 * Runs a recursive linear filter on 3-vectors, with the same weights for each axis: a step pushes
 * the input into one history, takes the weighted inputs minus the weighted past outputs, and
 * pushes that result into the other history.
 */
#include "stabilizer/filter/vector3_iir_filter.h"

#include <algorithm>

namespace tvq {
namespace {

using Eigen::Vector3d;

void ShiftIn(std::vector<Vector3d>& history, const Vector3d& newest) {
  if (history.empty()) return;
  std::shift_right(history.begin(), history.end(), 1);
  history.front() = newest;
}

Vector3d WeightedSum(const Eigen::VectorXd& weights, const std::vector<Vector3d>& history) {
  Vector3d sum = Vector3d::Zero();
  for (size_t i = 0; i < history.size(); ++i) sum += weights[i] * history[i];
  return sum;
}

}  // namespace

void Vector3IirFilter::SetCoefficients(const Eigen::VectorXd& feedback,
                                       const Eigen::VectorXd& feed_forward) {
  feedback_ = feedback;
  feed_forward_ = feed_forward;
  Reset();
}

void Vector3IirFilter::Reset() {
  steps_ = 0;
  Prime(Vector3d::Zero(), Vector3d::Zero());
}

void Vector3IirFilter::Prime(const Vector3d& input, const Vector3d& output) {
  inputs_.assign(feed_forward_.size(), input);
  outputs_.assign(feedback_.size(), output);
}

bool Vector3IirFilter::Step(const Vector3d& x, Vector3d& y) {
  // The input is stored first, because writing `y` may overwrite it.
  ShiftIn(inputs_, x);
  y = WeightedSum(feed_forward_, inputs_) - WeightedSum(feedback_, outputs_);
  ShiftIn(outputs_, y);
  // With 3 feed-forward and 2 feedback coefficients the bound is 6, so the seventh call is the
  // first to return true.
  return ++steps_ > feed_forward_.size() + feedback_.size() + 1;
}

}  // namespace tvq
