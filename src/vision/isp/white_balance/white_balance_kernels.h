// The GPU forms of the raw white-balance loops, one thread per sample.
#pragma once

#include <cstdint>

#include "gpu/cuda/primitives/primitives.h"

namespace hqc::isp::internal {

// Per cell position: black level and the divisor (forward) or multiplier (inverse) of the CPU
// loops, and the clamp levels.
struct CellBalance {
  float black[4];
  float factor[4];
  float white;
};

// Both images CV_16UC1 of one size, else cudaErrorInvalidValue and nothing launched. Starts on the
// default stream; returns the launch's error.
cudaError_t LaunchWhiteBalance(const primitives::Image& src, const primitives::Image& dst,
                               const CellBalance& balance, bool inverse);

}  // namespace hqc::isp::internal
