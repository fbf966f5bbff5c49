// Plans the online view in two layers: each input becomes a target kept inside the image, and the
// emitted path chases the targets with an adaptive gain, is smoothed over the window, and is
// pulled back wherever it strays too far from its target or leaves the image. The output lags by
// windowSize_ samples.
#pragma once

#include <vector>

#include "viewpath/online/sliding_window_filter.h"

namespace tvq {

class OrientPathPlanSlidingWindowFilter : public SlidingWindowFilterBase {
 public:
  int32_t Feed(const Quaternion& q, double t, double hint) override;
  void Reset() override;

  int32_t chaseCount_ = 0;
  int32_t passes_ = 7;
  Deque<Quaternion> rawQuats_;
  Deque<Quaternion> targetQuats_;
  // conj(raw) target of each window sample.
  Deque<Quaternion> offsetQuats_;
  std::vector<Quaternion> scratch_;

 private:
  // The plan weight of a deviation `d` from the target whose offset is `offset`.
  double PlanWeight(const Quaternion& offset, const Quaternion& d, double least_cos) const;
  Quaternion ThresholdPull(const Quaternion& y, const Quaternion& reference) const;
  Quaternion BoundaryPull(const Quaternion& y, const Quaternion& reference,
                          const Quaternion& raw) const;
  Quaternion Chase(const Quaternion& x, const Quaternion& target, const Quaternion& offset);
  void MoveWindowTowardTargets();
  void Refine();
};

}  // namespace tvq
