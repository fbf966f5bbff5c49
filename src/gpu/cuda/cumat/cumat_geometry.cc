/*
 * Scales one matrix into another of the same type, with the factor following from their two sizes.
 */
#include <optional>

#include "base/log.h"
#include "gpu/cuda/cumat/cumat.h"

namespace hqc {
namespace {

using primitives::Interpolation;

// The codes cannot simply be cast: kResizeSuperSampling is 4, while Interpolation::kArea has the
// value 3. An unknown code yields nullopt, which resize() logs instead of launching a kernel.
std::optional<Interpolation> InterpolationOf(int code) {
  switch (code) {
    case kResizeLinear:
      return Interpolation::kLinear;
    case kResizeNearest:
      return Interpolation::kNearest;
    case kResizeLanczos:
      return Interpolation::kLanczos;
    case kResizeSuperSampling:
      return Interpolation::kArea;
    default:
      return std::nullopt;
  }
}

}  // namespace

void resize(const CUMat& src, CUMat& dst, int interpolation) {
  const auto mode = InterpolationOf(interpolation);
  if (src.type() != dst.type()) {
    LOG(E) << "src and dst type not matching. ";
  } else if (!mode) {
    LOG(E) << "unknown interpolation " << interpolation;
  } else {
    HandlePrimitiveResult(primitives::Resize(src.storage().image(), dst.storage().image(), *mode));
  }
}

}  // namespace hqc
