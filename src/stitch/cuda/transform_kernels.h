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

// Each parameter list below is a macro that transform_kernels.cu defines its kernel with, and each
// family's members are a list of X(suffix, types...) entries that both files expand.

// A two-lens fisheye-to-sphere map (lens 0 in the upper rows) whose coordinates address one lens
// image, re-addressed to a frame of both lenses side by side (or stacked). Entries without a
// source (both coordinates at most 0) stay. X(suffix, stacked).
#define TVQ_PACK_MAP_PARAMS PtrStepSz<float2> map, int width, int height
#define TVQ_PACK_MAP_KINDS(X) \
  X(, false)                  \
  X(_Vertical, true)
#define TVQ_DECLARE(suffix, stacked) \
  __global__ void kernel_convertFisheye2SphereMap_57KTo4K##suffix(TVQ_PACK_MAP_PARAMS);
TVQ_PACK_MAP_KINDS(TVQ_DECLARE)
#undef TVQ_DECLARE

// Separable filters with unnormalised weights[2 radius + 1], mirroring at the edges: -1 reads 1
// and `width` reads width - 1. The x pass rounds integer results, the y pass truncates them.
// X(suffix, element).
// clang-format off
#define TVQ_GAUSSIAN_PARAMS(T) \
  PtrStep<T> src, PtrStep<T> dst, int width, int height, int radius, const float* weights
// clang-format on
#define TVQ_GAUSSIAN_TYPES(X) \
  X(8UC1, uchar)              \
  X(8UC2, uchar2)             \
  X(8UC3, uchar3)             \
  X(16UC1, unsigned short)    \
  X(16UC2, ushort2)           \
  X(16UC3, ushort3)           \
  X(32FC1, float)             \
  X(32FC2, float2)            \
  X(32FC3, float3)
#define TVQ_DECLARE(suffix, T)                                           \
  __global__ void cudaGaussianFilter_x_##suffix(TVQ_GAUSSIAN_PARAMS(T)); \
  __global__ void cudaGaussianFilter_y_##suffix(TVQ_GAUSSIAN_PARAMS(T));
TVQ_GAUSSIAN_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE

// Each byte v of the first widthBytes of every row becomes saturate(trunc(v gain + offset)).
#define TVQ_ADJUST_BRIGHTNESS_PARAMS \
  PtrStep<uchar> image, int widthBytes, int, int height, float gain, int offset
__global__ void kernel_AdjustBrightness(TVQ_ADJUST_BRIGHTNESS_PARAMS);

using cuda_tvq_template::kernel_getSphereMap;

// out = table read at outerMap's positions, x wrapped and y clamped to the table.
#define TVQ_MAP_MERGE_PARAMS                                                             \
  PtrStepSz<float2> outerMap, PtrStepSz<float2> table, PtrStepSz<float2> out, int width, \
      int height, int tableWidth, int tableHeight
__global__ void kernel_mapMerge(TVQ_MAP_MERGE_PARAMS);

// The panorama position of each pixel of a 3 x 2 cube layout, rotated.
#define TVQ_SPHERE_TO_CUBE_PARAMS                                                          \
  PtrStepSz<float2> map, int sphereWidth, int sphereHeight, int cubeWidth, int cubeHeight, \
      PtrStep<float> rotation, MAPTYPE type
__global__ void kernel_sphere2Cube(TVQ_SPHERE_TO_CUBE_PARAMS);

// dst(x, y) = src read at `map`, itself read at the output's position scaled to the map.
// X(suffix, element, wraps, normalised): the suffix's first digit is 0 where the source column is
// clamped and 1 where it wraps; its second 0 for pixel positions and 1 for normalised ones.
#define TVQ_GET_IMAGE_PARAMS(T) PtrStepSz<T> src, PtrStepSz<T> dst, PtrStepSz<float2> map
#define TVQ_GET_IMAGE_TYPES(X)               \
  X(uchar_00, uchar, false, false)           \
  X(uchar_01, uchar, false, true)            \
  X(uchar2_00, uchar2, false, false)         \
  X(uchar2_01, uchar2, false, true)          \
  X(uchar3_00, uchar3, false, false)         \
  X(uchar3_01, uchar3, false, true)          \
  X(uchar3_10, uchar3, true, false)          \
  X(uchar3_11, uchar3, true, true)           \
  X(ushort_00, unsigned short, false, false) \
  X(ushort_01, unsigned short, false, true)  \
  X(ushort2_00, ushort2, false, false)       \
  X(ushort2_01, ushort2, false, true)        \
  X(ushort3_00, ushort3, false, false)       \
  X(ushort3_01, ushort3, false, true)        \
  X(float2_00, float2, false, false)         \
  X(float2_10, float2, true, false)
#define TVQ_DECLARE(suffix, T, wraps, normalised) \
  __global__ void kernel_getImage_##suffix(TVQ_GET_IMAGE_PARAMS(T));
TVQ_GET_IMAGE_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE

// Launch on the null stream, wait for the device and return the first error; a map that is not
// CV_32FC2 starts nothing and is cudaErrorInvalidValue.
cudaError_t convertFisheye2SphereMap_57KTo4K(cv::cuda::GpuMat& map);
cudaError_t convertFisheye2SphereMap_57KTo4K_Vertical(cv::cuda::GpuMat& map);

}  // namespace cudaTransform

// Widening copies that stage images for textures; threads outside the source do nothing.
namespace cudaTexture {

using cv::cuda::PtrStep;
using cv::cuda::PtrStepSz;

// X(name, source, staged): missing channels of the staged element are 1.
#define TVQ_WIDEN_PARAMS(From, To) PtrStepSz<From> src, PtrStep<To> dst
#define TVQ_WIDEN_TYPES(X)          \
  X(ucharTofloat, uchar, float)     \
  X(uchar2Tofloat2, uchar2, float2) \
  X(uchar3ToUchar4, uchar3, uchar4) \
  X(uchar3Tofloat4, uchar3, float4) \
  X(uchar4Tofloat4, uchar4, float4) \
  X(float4Tofloat4, float4, float4)
#define TVQ_DECLARE(name, From, To) __global__ void kernel_##name(TVQ_WIDEN_PARAMS(From, To));
TVQ_WIDEN_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE

}  // namespace cudaTexture
}  // namespace tvq
