// Plans the online view from the camera's average rotation rate: each new sample continues the
// plan at a damped average rate, is corrected toward the input by a step that grows while the
// view stays near the edge of the image, and is clamped to keep a margin from that edge. The
// output lags by windowSize_ samples.
#pragma once

#include <Eigen/Core>
#include <vector>

#include "viewpath/online/sliding_window_filter.h"

namespace tvq {

class OrientNonLinearSlidingWindowFilterPro : public SlidingWindowFilterBase {
 public:
  int32_t Feed(const Quaternion& q, double t, double hint) override;
  void Reset() override;

  // The sum of i i^T over the stored increments (x, y, z, w), on top of the identity.
  Eigen::Matrix4d incrementMoments_ = Eigen::Matrix4d::Identity();
  Quaternion rate_ = Quaternion::Identity();
  Quaternion smoothedRate_ = Quaternion::Identity();
  Quaternion correction_ = Quaternion::Identity();
  std::vector<Quaternion> scratch_;
  Deque<Quaternion> planQuats_;
  Deque<Quaternion> increments_;
  int32_t boostCount_ = 0;
  int32_t averageLength_ = 50;
  double rateScale_ = 0.006981317007977318;  // 0.4 degrees
  double stepUnit_ = 0.0005235987755982988;  // 0.03 degrees
  int32_t boostMax_ = 30;
  double edgeCos_ = 0.9848077922491802;
  double edgeMarginFraction_ = 0.28;

 private:
  // `y` turned back toward `x` until the view keeps its margin.
  Quaternion ClampToMargin(const Quaternion& y, const Quaternion& x) const;
  void PlanStep(const Quaternion& x);
};

}  // namespace tvq
