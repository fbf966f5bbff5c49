/*
 * Converts three-channel images to grey or reverses their channel order, depending on the code.
 */
#include "base/log.h"
#include "gpu/cuda/cumat/cumat.h"

namespace hqc {
namespace {

constexpr float kRed = 0.2126F, kGreen = 0.7152F, kBlue = 0.0722F;

}  // namespace

void CUMatImpl::cvtColorTo(CUMatImpl& dst, int code) const {
  const bool to_grey = code == kRgbToGray || code == kBgrToGray;
  if (!to_grey && code != kRgbToBgr && code != kBgrToRgb) return;

  // A bare depth is also the type code for one channel, so a CV_8UC3 source needs a CV_8UC1
  // destination for grey.
  if (channels() != 3 || dst.size() != size() || dst.type != (to_grey ? depth() : type)) {
    LOG(E) << "Channels/Size not matching ";
  } else if (to_grey) {
    // Weights follow memory order: in BGR the first channel is blue and gets 0.0722.
    const auto weights =
        code == kRgbToGray ? std::array{kRed, kGreen, kBlue} : std::array{kBlue, kGreen, kRed};
    HandlePrimitiveResult(primitives::WeightedGrey(image(), dst.image(), weights));
  } else {
    HandlePrimitiveResult(primitives::ReverseChannels(image(), dst.image()));
  }
}

}  // namespace hqc
