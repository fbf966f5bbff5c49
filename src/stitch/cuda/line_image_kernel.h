// The belt (line) images of the two lenses, sampled from 8-bit planes through the fisheye-to-line
// maps held in textures, and written through the line textures' surfaces.
#pragma once

#include <memory>

#include "base/status.h"
#include "gpu/cuda/cud_buffer_2d.h"
#include "gpu/cuda/cud_kernel_helper.h"
#include "gpu/cuda/cud_texture.h"
#include "platform/cuda/runtime.h"

namespace tvq::stitcher {
namespace cuda_kernel {

// One thread per belt pixel of width x height. The map textures hold normalised fisheye
// coordinates and are read with linear filtering at texel centres; each result is rounded.
// The parameter list, which line_image_kernel.cu defines the kernel with.
#define TVQ_MAP_LINE_IMAGE_PARAMS                                                              \
  hqc::cud::CudBuffer2DDev<unsigned char> left, hqc::cud::CudBuffer2DDev<unsigned char> right, \
      cudaTextureObject_t leftMap, cudaTextureObject_t rightMap, cudaSurfaceObject_t leftLine, \
      cudaSurfaceObject_t rightLine, int width, int height
__global__ void get_map_line_image(TVQ_MAP_LINE_IMAGE_PARAMS);

}  // namespace cuda_kernel

// The launch geometry for belts of that size, kept in `helper`.
hqc::Status InitLineImageKernel(hqc::cud::CudKernelHelper& helper, int beltWidth, int beltHeight);

// Both belts, on the default stream, waiting for the device. -10 for a missing or empty image, map
// or line texture, or a helper set up for a smaller belt than the line textures; -70 with
// "<error text> HpcCudaMapLineImage failed" for a CUDA error.
hqc::Status MapLineImage(const std::shared_ptr<hqc::cud::CudBuffer2D>& left,
                         const std::shared_ptr<hqc::cud::CudBuffer2D>& right,
                         const std::shared_ptr<hqc::cud::CudTexture>& leftMap,
                         const std::shared_ptr<hqc::cud::CudTexture>& rightMap,
                         const std::shared_ptr<hqc::cud::CudTexture>& leftLine,
                         const std::shared_ptr<hqc::cud::CudTexture>& rightLine,
                         const hqc::cud::CudKernelHelper& helper);

}  // namespace tvq::stitcher
