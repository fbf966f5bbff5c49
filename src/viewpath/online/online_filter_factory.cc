/*
 * Maps a type number to a newly made online filter, tightening the angle limits of the causal ones
 * before handing them out.
 */
#include "viewpath/online/online_filter_factory.h"

#include <cmath>

#include "geometry/angles.h"
#include "viewpath/online/gimbal_filter.h"
#include "viewpath/online/nonlinear_filters.h"
#include "viewpath/online/path_plan_filter.h"
#include "viewpath/online/predictive_filter.h"

namespace tvq {
namespace {

// The causal filters hold the view within twice two degrees.
template <typename Filter>
std::shared_ptr<SlidingWindowFilterBase> Causal() {
  auto filter = std::make_shared<Filter>();
  // Both cosines are set together because UpdateThreshold moves thresholdCos_ only a tenth of the
  // way per call; left at the base's 25 degrees, it would take many samples to tighten.
  filter->maxAngleCos_ = filter->thresholdCos_ = std::cos(ToRadians(2));
  filter->Reset();
  return filter;
}

}  // namespace

std::shared_ptr<SlidingWindowFilterBase> CreateOrientFilter(int type) {
  switch (type) {
    case kGimbalFilter:
      return std::make_shared<GimbalFilter>();
    case kNonLinearWindowFilter:
      return std::make_shared<OrientNonLinearSlidingWindowFilter>();
    case kNonLinearFilter:
      return Causal<OrientNonLinearFilter>();
    case kPredictiveWindowFilter:
      return std::make_shared<OrientNonLinearSlidingWindowFilterPro>();
    case kPathPlanFilter:
      return std::make_shared<OrientPathPlanSlidingWindowFilter>();
    case kNonLinearNoBufferFilter:
      return Causal<OrientNonLinearNoBufferFilter>();
    default:
      return nullptr;
  }
}

}  // namespace tvq
