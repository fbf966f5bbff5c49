// Online smoothing with a gain that stays tiny while the path is near the input and grows steeply
// as the deviation nears the threshold or the view nears the edge of the image.
#pragma once

#include <vector>

#include "viewpath/online/sliding_window_filter.h"

namespace tvq {

// Causal: one smoothed orientation, emitted at every sample. Adjusts the sample for the
// stabilisation type, and rolls the boundary for the first one.
class OrientNonLinearFilter : public SlidingWindowFilterBase {
 public:
  int32_t Feed(const Quaternion& q, double t, double hint) override;
  void Reset() override;

  Quaternion state_ = Quaternion::Identity();
  int32_t sampleCount_ = 0;
  int32_t overCount_ = 0;

 protected:
  // The causal step on a conjugated sample; returns the new state.
  const Quaternion& Step(const Quaternion& x);
};

// The causal step alone: no type adjustment, no first-sample set-up, no need of a lens.
class OrientNonLinearNoBufferFilter : public OrientNonLinearFilter {
 public:
  int32_t Feed(const Quaternion& q, double t, double hint) override;
};

// Predicts each sample from the window's motion, blends it toward the input, refines the window
// and emits its oldest sample once the window is full: the output lags by windowSize_ samples.
class OrientNonLinearSlidingWindowFilter : public SlidingWindowFilterBase {
 public:
  int32_t Feed(const Quaternion& q, double t, double hint) override;
  void Reset() override;

  int32_t passes_ = 20;
  Deque<Quaternion> rawQuats_;
  std::vector<Quaternion> scratch_;

 private:
  bool IsGood(const Quaternion& e) const;
};

// Plain iterative window smoothing, each sample kept within the turn the boundary allows.
class OrientSlidingWindowFilter : public SlidingWindowFilterBase {
 public:
  int32_t Feed(const Quaternion& q, double t, double hint) override;
  void Reset() override;

  int32_t passes_ = 60;
  Deque<Quaternion> rawQuats_;
  std::vector<Quaternion> scratch_;
};

}  // namespace tvq
