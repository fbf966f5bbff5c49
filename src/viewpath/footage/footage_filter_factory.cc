/*
 * Turns a numeric filter type into a newly allocated concrete filter, returned through the shared
 * FilterInterf interface; no state is kept between calls.
 */
#include "viewpath/footage/footage_filter_factory.h"

#include "viewpath/footage/adaptive_viewport_filter.h"
#include "viewpath/footage/auto_fov_filter.h"
#include "viewpath/footage/rotation_filter.h"
#include "viewpath/footage/spline_smooth_filter.h"
#include "viewpath/footage/viewport_filter.h"

namespace tvq {

std::shared_ptr<FilterInterf> CreateFootageFilter(int type) {
  switch (type) {
    case kFootageViewport:
      return std::make_shared<FootageViewportFilter_FIR>();
    case kFootageRotation:
      return std::make_shared<FootageRotation3dFilter_FIR>();
    case kFootageAdaptiveViewport:
      return std::make_shared<AdaptiveViewPortFilter>();
    case kFootageSpline:
      return std::make_shared<SplineSmoothFilter>();
    case TVQ_AUTO_FOV:
      return std::make_shared<FootageFilterAutoFov>();
    // A new enumerator needs its own case above and a wider range in IsFootageFilterType, or the
    // two disagree; 5, for instance, fails that check and ends here.
    default:
      return nullptr;
  }
}

}  // namespace tvq
