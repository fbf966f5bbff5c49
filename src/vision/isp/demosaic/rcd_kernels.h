// The CUDA side of ratio corrected demosaicing, and the scaled conversions around it.
#pragma once

#include <cstdint>

#include "gpu/cuda/primitives/primitives.h"

namespace hqc::isp::rcd {

// Float work images of the input's size: the mosaic, the result (three channels) and the three
// statistics.
struct WorkImages {
  primitives::Image cfa, rgb, dir_vh, dir_pq, low_pass;
};

// The five kernels in order on `stream`, the last filling the outer `border` pixels. Returns the
// first failed launch's error, after which nothing more is launched. The rgb image is CV_32FC3 and
// the others CV_32FC1, all of the mosaic's size, else cudaErrorInvalidValue and nothing launched.
cudaError_t LaunchRcd(const WorkImages& work, uint32_t filters, float epsilon,
                      float epsilon_squared, int border, cudaStream_t stream);

// The two conversions take images of one size and of these types, else they return
// cudaErrorInvalidValue and launch nothing.
// CV_16UC1 to CV_32FC1 times `scale`.
cudaError_t LaunchToFloat(const primitives::Image& src, const primitives::Image& dst, float scale);
// CV_32FC3 to CV_16UC3 times `scale`, rounded to nearest and saturated.
cudaError_t LaunchToSixteenBit(const primitives::Image& src, const primitives::Image& dst,
                               float scale);

}  // namespace hqc::isp::rcd
