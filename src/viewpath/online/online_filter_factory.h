#pragma once

#include <memory>

#include "viewpath/online/sliding_window_filter.h"

namespace tvq {

enum OrientFilterType : int {
  kGimbalFilter = 0,
  kNonLinearWindowFilter = 1,
  kNonLinearFilter = 2,
  kPredictiveWindowFilter = 3,
  kPathPlanFilter = 4,
  kNonLinearNoBufferFilter = 5,
};

// A new online filter; empty for any other type.
std::shared_ptr<SlidingWindowFilterBase> CreateOrientFilter(int type);

}  // namespace tvq
