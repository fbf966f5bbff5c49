// Map conversion, separable filters, map composition and sampling through maps. Each kernel runs
// one thread per pixel over 16 x 16 blocks and does nothing outside its bounds.
#pragma once

#include <opencv2/core/cuda.hpp>

#include "platform/cuda/runtime.h"
#include "stitch/cuda/template_mask_kernels.h"

namespace tvq {

// How a cube map's entries address the panorama.
enum class MAPTYPE : int { PIXEL = 0, NORMALIZED = 1 };

namespace cudaTransform {

using cv::cuda::PtrStep;
using cv::cuda::PtrStepSz;

// A two-lens fisheye-to-sphere map (lens 0 in the upper rows) whose coordinates address one lens
// image, re-addressed to a frame of both lenses side by side (or stacked). Entries without a
// source (both coordinates at most 0) stay.
__global__ void kernel_convertFisheye2SphereMap_57KTo4K(PtrStepSz<float2> map, int width,
                                                        int height);
__global__ void kernel_convertFisheye2SphereMap_57KTo4K_Vertical(PtrStepSz<float2> map, int width,
                                                                 int height);

// Separable filters with unnormalised weights[2 radius + 1], mirroring at the edges: -1 reads 1
// and `width` reads width - 1. The x pass rounds integer results, the y pass truncates them.
#define TVQ_GAUSSIAN(suffix, T)                                                                \
  __global__ void cudaGaussianFilter_x_##suffix(PtrStep<T> src, PtrStep<T> dst, int width,     \
                                                int height, int radius, const float* weights); \
  __global__ void cudaGaussianFilter_y_##suffix(PtrStep<T> src, PtrStep<T> dst, int width,     \
                                                int height, int radius, const float* weights);
TVQ_GAUSSIAN(8UC1, uchar)
TVQ_GAUSSIAN(8UC2, uchar2)
TVQ_GAUSSIAN(8UC3, uchar3)
TVQ_GAUSSIAN(16UC1, unsigned short)
TVQ_GAUSSIAN(16UC2, ushort2)
TVQ_GAUSSIAN(16UC3, ushort3)
TVQ_GAUSSIAN(32FC1, float)
TVQ_GAUSSIAN(32FC2, float2)
TVQ_GAUSSIAN(32FC3, float3)
#undef TVQ_GAUSSIAN

// Each byte v of the first widthBytes of every row becomes saturate(trunc(v gain + offset)).
__global__ void kernel_AdjustBrightness(PtrStep<uchar> image, int widthBytes, int, int height,
                                        float gain, int offset);

using cuda_tvq_template::kernel_getSphereMap;

// out = table read at outerMap's positions, x wrapped and y clamped to the table.
__global__ void kernel_mapMerge(PtrStepSz<float2> outerMap, PtrStepSz<float2> table,
                                PtrStepSz<float2> out, int width, int height, int tableWidth,
                                int tableHeight);

// The panorama position of each pixel of a 3 x 2 cube layout, rotated.
__global__ void kernel_sphere2Cube(PtrStepSz<float2> map, int sphereWidth, int sphereHeight,
                                   int cubeWidth, int cubeHeight, PtrStep<float> rotation,
                                   MAPTYPE type);

// dst(x, y) = src read at `map`, itself read at the output's position scaled to the map. The first
// digit: 0 clamps the source column, 1 wraps it. The second: 0 for pixel positions, 1 for
// normalised ones.
#define TVQ_GET_IMAGE(suffix, T)                                               \
  __global__ void kernel_getImage_##suffix(PtrStepSz<T> src, PtrStepSz<T> dst, \
                                           PtrStepSz<float2> map);
TVQ_GET_IMAGE(uchar_00, uchar)
TVQ_GET_IMAGE(uchar_01, uchar)
TVQ_GET_IMAGE(uchar2_00, uchar2)
TVQ_GET_IMAGE(uchar2_01, uchar2)
TVQ_GET_IMAGE(uchar3_00, uchar3)
TVQ_GET_IMAGE(uchar3_01, uchar3)
TVQ_GET_IMAGE(uchar3_10, uchar3)
TVQ_GET_IMAGE(uchar3_11, uchar3)
TVQ_GET_IMAGE(ushort_00, unsigned short)
TVQ_GET_IMAGE(ushort_01, unsigned short)
TVQ_GET_IMAGE(ushort2_00, ushort2)
TVQ_GET_IMAGE(ushort2_01, ushort2)
TVQ_GET_IMAGE(ushort3_00, ushort3)
TVQ_GET_IMAGE(ushort3_01, ushort3)
TVQ_GET_IMAGE(float2_00, float2)
TVQ_GET_IMAGE(float2_10, float2)
#undef TVQ_GET_IMAGE

// Launch on the null stream, wait for the device and return the first error.
cudaError_t convertFisheye2SphereMap_57KTo4K(cv::cuda::GpuMat& map);
cudaError_t convertFisheye2SphereMap_57KTo4K_Vertical(cv::cuda::GpuMat& map);

}  // namespace cudaTransform

// Widening copies that stage images for textures; threads outside the source do nothing.
namespace cudaTexture {

using cv::cuda::PtrStep;
using cv::cuda::PtrStepSz;

__global__ void kernel_ucharTofloat(PtrStepSz<uchar> src, PtrStep<float> dst);
__global__ void kernel_uchar2Tofloat2(PtrStepSz<uchar2> src, PtrStep<float2> dst);
__global__ void kernel_uchar3ToUchar4(PtrStepSz<uchar3> src, PtrStep<uchar4> dst);
__global__ void kernel_uchar3Tofloat4(PtrStepSz<uchar3> src, PtrStep<float4> dst);
__global__ void kernel_uchar4Tofloat4(PtrStepSz<uchar4> src, PtrStep<float4> dst);
__global__ void kernel_float4Tofloat4(PtrStepSz<float4> src, PtrStep<float4> dst);

}  // namespace cudaTexture
}  // namespace tvq
