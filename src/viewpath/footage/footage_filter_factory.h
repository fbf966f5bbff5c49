#pragma once

#include <memory>

#include "viewpath/filter/filter_interf.h"

namespace tvq {

enum FootageFilterType : int {
  kFootageViewport = 0,
  kFootageRotation = 1,
  kFootageAdaptiveViewport = 2,
  kFootageSpline = 3,
  TVQ_AUTO_FOV = 4,
};

// Whether CreateFootageFilter makes a filter of this type.
constexpr bool IsFootageFilterType(int type) {
  return kFootageViewport <= type && type <= TVQ_AUTO_FOV;
}

// A new offline footage filter with its own defaults; empty for any other type.
std::shared_ptr<FilterInterf> CreateFootageFilter(int type);

}  // namespace tvq
