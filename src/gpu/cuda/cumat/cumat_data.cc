/*
 * Copies single channels and converts between depths, checking shapes before it starts a kernel.
 */
#include "base/log.h"
#include "gpu/cuda/cuda_error.h"
#include "gpu/cuda/cumat/cumatimpl.h"

namespace hqc {

void CUMatImpl::copyTo(CUMatImpl& dst, int src_channel, int dst_channel) const {
  // Channel counts may differ here, so one plane of a CV_8UC3 image can go into a CV_8UC1 one.
  if (dst.size() != size() || dst.depth() != depth()) {
    LOG(E) << "size or depth not matching. ";
  } else if (src_channel < 0 || src_channel >= channels() || dst_channel < 0 ||
             dst_channel >= dst.channels()) {
    LOG(E) << "incorrect channel ID. ";
  } else {
    HandleError(primitives::CopyChannel(image(), dst.image(), src_channel, dst_channel));
  }
}

void CUMatImpl::convertTo(CUMatImpl& dst) const {
  if (dst.size() != size() || dst.channels() != channels()) {
    LOG(E) << "channels/size not matching";
  } else if (dst.type == type) {
    // Equal types need no conversion, so a plain memory copy does the work.
    copyTo(dst);
  } else if (const cudaError_t error = primitives::ConvertDepth(image(), dst.image());
             error == cudaErrorNotSupported) {
    LOG(E) << "unsupported depth" << depth();
  } else {
    HandleError(error);
  }
}

}  // namespace hqc
