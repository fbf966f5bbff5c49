// Kernels that show what the runtime does. Each has finished when its function returns.
#pragma once

#include "base/status.h"
#include "gpu/cuda/cud_buffer_dev.h"
#include "gpu/cuda/cud_kernel_helper.h"

namespace hqc::cud {

// Each thread adds one to the element at its position in the whole grid, x running fastest.
void CountThreads(dim3 grid, dim3 block, CudBuffer1DDev<int> counts);

// Replaces each position by what the texture has there.
void SampleTexture(cudaTextureObject_t texture, CudBuffer2DDev<float2> positions);

// Writes x + 2 y to each byte of the surface, in the launch that `helper` works out.
Status PaintSurface(CudKernelHelper& helper, cudaSurfaceObject_t surface, int width, int height);

}  // namespace hqc::cud
