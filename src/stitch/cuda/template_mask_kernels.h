// The template blender's direction map and template alpha masks. Every kernel runs one thread per
// cell of its first argument, over 16 x 16 blocks, and does nothing outside it; angles are in
// degrees. Cells are those of the equirectangular map: column x at longitude 2pi - 2pi x / W,
// row y at polar angle pi y / (H - 1), or 0 in a map of one row.
#pragma once

#include <opencv2/core/cuda.hpp>

#include "platform/cuda/runtime.h"

namespace tvq::cuda_tvq_template {

using cv::cuda::PtrStepSz;

// Each parameter list below is a macro that template_mask_kernels.cu defines its kernel with.

// The unit direction of each cell, with 1 as the fourth element.
#define TVQ_SPHERE_MAP_PARAMS PtrStepSz<float4> sphereMap
__global__ void kernel_getSphereMap(TVQ_SPHERE_MAP_PARAMS);
// u becomes 0.5 - u.
#define TVQ_FLIP_LEFT_MAP_PARAMS PtrStepSz<float2> map
__global__ void kernel_flipLeftMap(TVQ_FLIP_LEFT_MAP_PARAMS);

// n lenses on a ring, the lens centred on `centreDeg` weighted 1 within its share less the blend
// width and fading over twice that; the top cap seen through a 30-degree cone, the bottom empty.
#define TVQ_CYLINDER_ALPHA_PARAMS                                                           \
  PtrStepSz<float> alpha, int, int lensCount, PtrStepSz<float4> sphereMap, float centreDeg, \
      float blendDeg
__global__ void kernel_getCylinderAlpha(TVQ_CYLINDER_ALPHA_PARAMS);
// Sets 1 in each lens's half of the sphere (by longitude) within 90 - margin of its axis (the
// first row of each matrix); leaves every other cell alone.
#define TVQ_MID_SPHERE_ALPHA_PARAMS                                                 \
  PtrStepSz<float> alpha, int, PtrStepSz<float4> sphereMap, PtrStepSz<float> axis0, \
      PtrStepSz<float> axis1, float longitudeOffsetDeg, float marginDeg
__global__ void kernel_getMidSphereAlpha(TVQ_MID_SPHERE_ALPHA_PARAMS);
// Sets 1 beyond the margin on the far side of frame 0's second axis and the near side of frame 1's.
#define TVQ_MID_SPHERE_ALPHA1_PARAMS                                            \
  PtrStepSz<float> alpha, PtrStepSz<float4> sphereMap, PtrStepSz<float> frame0, \
      PtrStepSz<float> frame1, float marginDeg
__global__ void kernel_getMidSphereAlpha1(TVQ_MID_SPHERE_ALPHA1_PARAMS);
// 1 in the sector of 360 / lensCount degrees about 270 (left) or 90 (right) within the margin of
// the great circle of the frame's first axis, 0 elsewhere.
#define TVQ_SIDE_SPHERE_ALPHA0_PARAMS                                                      \
  PtrStepSz<float> alpha, int, PtrStepSz<float4> sphereMap, PtrStepSz<float> frame, float, \
      float marginDeg, int lensCount
__global__ void kernel_getLeftSphereAlpha0(TVQ_SIDE_SPHERE_ALPHA0_PARAMS);
__global__ void kernel_getRightSphereAlpha0(TVQ_SIDE_SPHERE_ALPHA0_PARAMS);
// A ramp over one run of cells per row inside the longitude range and the margin. A thread of x
// index 0 owns each row; the first and last rows are left alone.
#define TVQ_SPHERE_ALPHA1_PARAMS                                                              \
  PtrStepSz<float> alpha, PtrStepSz<float4> sphereMap, PtrStepSz<float> frame, float fromDeg, \
      float toDeg, float marginDeg, int descending
__global__ void kernel_getSphereAlpha1(TVQ_SPHERE_ALPHA1_PARAMS);
// Fades the top and bottom bands of `ratio` of the rows from `topMap` into `map`.
#define TVQ_BLEND_TOP_FISHEYE_MAP_PARAMS \
  PtrStepSz<float2> map, PtrStepSz<float2> topMap, float ratio
__global__ void kernel_blendTopFisheyeMap(TVQ_BLEND_TOP_FISHEYE_MAP_PARAMS);
// Copies the texture's texels into a float4 image.
#define TVQ_TEXTURE_IMAGE_PARAMS cudaTextureObject_t texture, PtrStepSz<float4> output
__global__ void kernel_textureImage(TVQ_TEXTURE_IMAGE_PARAMS);

// Host launchers. Neither waits; both return the launch's error, or cudaErrorInvalidValue,
// starting nothing, for a matrix other than CV_32FC4 (the sphere map) or CV_32FC2 (the map).
cudaError_t getSphereMap(cv::cuda::GpuMat& sphereMap, cudaStream_t stream);
cudaError_t flipLeftMap(cv::cuda::GpuMat& map);

}  // namespace tvq::cuda_tvq_template
