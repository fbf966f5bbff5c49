#include "stabilizer/imu/inertial_statistic.h"

#include <algorithm>
#include <limits>

namespace tvq {
namespace {

using Eigen::Vector3d;

constexpr double kMeanLimit = 0.03;
constexpr double kNoiseLimit = 5e-6;

void PushSum(Deque<Vector3d>& sums, const Vector3d& term) {
  sums.push_back(sums.empty() ? term : Vector3d(sums.back() + term));
}

Vector3d Mean(const Deque<Vector3d>& sums) {
  if (sums.size() < 2) return Vector3d::Zero();
  return (sums.back() - sums.front()) / static_cast<double>(sums.size() - 1);
}

// The mean of a full window, which then moves on; infinite while it is still filling.
Vector3d TakeMean(Deque<Vector3d>& sums, size_t window) {
  if (sums.size() <= window) return Vector3d::Constant(std::numeric_limits<double>::infinity());
  const Vector3d mean = Mean(sums);
  sums.pop_front();
  return mean;
}

}  // namespace

InertialStatistic::InertialStatistic(int window, int half_span)
    : half_span_(std::max(half_span, 0)),
      window_(std::max<size_t>(std::max(window, 0), 2 * half_span_ + 1)) {
  rate_sums_.reserve(window_ + 2);
  change_sums_.reserve(window_ - 2 * half_span_ + 2);
}

int InertialStatistic::Update(const Vector3d& rate) {
  PushSum(rate_sums_, rate);
  if (const size_t newest = rate_sums_.size() - 1; newest >= 2 * half_span_) {
    const Vector3d change = (rate_sums_[newest] + rate_sums_[newest - 2 * half_span_] -
                             2 * rate_sums_[newest - half_span_]) /
                            static_cast<double>(half_span_ + 1);
    PushSum(change_sums_, change.cwiseAbs2());
  }
  // A running sum never forgets a rate it cannot hold, so such a rate starts the window afresh:
  // no window that holds it could have given a bias either.
  if (!rate_sums_.back().allFinite() ||
      (!change_sums_.empty() && !change_sums_.back().allFinite())) {
    ClearWindow();
    return 0;
  }
  const Vector3d noise = TakeMean(change_sums_, window_ - 2 * half_span_);
  const Vector3d mean = TakeMean(rate_sums_, window_);
  if ((mean.array().abs() < kMeanLimit).all() && (noise.array().abs() < kNoiseLimit).all()) {
    bias_ = mean;
    noise_ = noise;
  }
  return 0;
}

void InertialStatistic::ClearWindow() {
  rate_sums_.clear();
  change_sums_.clear();
}

Vector3d InertialStatistic::GetMeanRate() const { return Mean(rate_sums_); }
Vector3d InertialStatistic::GetMeanSquaredChange() const { return Mean(change_sums_); }

}  // namespace tvq
