// The GPU mosaic: one thread per pixel takes the channel of the pixel's own colour.
#pragma once

#include <cstdint>

#include "gpu/cuda/primitives/primitives.h"

namespace hqc::isp {

// `src` CV_16UC3, `dst` CV_16UC1 of the same size, else cudaErrorInvalidValue and nothing
// launched. Starts on the default stream and returns the launch's error without waiting.
cudaError_t LaunchMosaic(const primitives::Image& src, const primitives::Image& dst,
                         uint32_t filters);

}  // namespace hqc::isp
