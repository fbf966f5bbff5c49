// The template blender's direction map and template alpha masks. Every kernel runs one thread per
// cell of its first argument, over 16 x 16 blocks, and does nothing outside it; angles are in
// degrees. Cells are those of the equirectangular map: column x at longitude 2pi - 2pi x / W,
// row y at polar angle pi y / (H - 1).
#pragma once

#include <opencv2/core/cuda.hpp>

#include "platform/cuda/runtime.h"

namespace tvq::cuda_tvq_template {

using cv::cuda::PtrStepSz;

// The unit direction of each cell, with 1 as the fourth element.
__global__ void kernel_getSphereMap(PtrStepSz<float4> sphereMap);
// u becomes 0.5 - u.
__global__ void kernel_flipLeftMap(PtrStepSz<float2> map);

// n lenses on a ring, the lens centred on `centreDeg` weighted 1 within its share less the blend
// width and fading over twice that; the top cap seen through a 30-degree cone, the bottom empty.
__global__ void kernel_getCylinderAlpha(PtrStepSz<float> alpha, int, int lensCount,
                                        PtrStepSz<float4> sphereMap, float centreDeg,
                                        float blendDeg);
// Sets 1 in each lens's half of the sphere (by longitude) within 90 - margin of its axis (the
// first row of each matrix); leaves every other cell alone.
__global__ void kernel_getMidSphereAlpha(PtrStepSz<float> alpha, int, PtrStepSz<float4> sphereMap,
                                         PtrStepSz<float> axis0, PtrStepSz<float> axis1,
                                         float longitudeOffsetDeg, float marginDeg);
// Sets 1 beyond the margin on the far side of frame 0's second axis and the near side of frame 1's.
__global__ void kernel_getMidSphereAlpha1(PtrStepSz<float> alpha, PtrStepSz<float4> sphereMap,
                                          PtrStepSz<float> frame0, PtrStepSz<float> frame1,
                                          float marginDeg);
// 1 in the sector of 360 / lensCount degrees about 270 (left) or 90 (right) within the margin of
// the great circle of the frame's first axis, 0 elsewhere.
__global__ void kernel_getLeftSphereAlpha0(PtrStepSz<float> alpha, int, PtrStepSz<float4> sphereMap,
                                           PtrStepSz<float> frame, float, float marginDeg,
                                           int lensCount);
__global__ void kernel_getRightSphereAlpha0(PtrStepSz<float> alpha, int,
                                            PtrStepSz<float4> sphereMap, PtrStepSz<float> frame,
                                            float, float marginDeg, int lensCount);
// A ramp over one run of cells per row inside the longitude range and the margin. A thread of x
// index 0 owns each row; the first and last rows are left alone.
__global__ void kernel_getSphereAlpha1(PtrStepSz<float> alpha, PtrStepSz<float4> sphereMap,
                                       PtrStepSz<float> frame, float fromDeg, float toDeg,
                                       float marginDeg, int descending);
// Fades the top and bottom bands of `ratio` of the rows from `topMap` into `map`.
__global__ void kernel_blendTopFisheyeMap(PtrStepSz<float2> map, PtrStepSz<float2> topMap,
                                          float ratio);
// Copies the texture's texels into a float4 image.
__global__ void kernel_textureImage(cudaTextureObject_t texture, PtrStepSz<float4> output);

// Host launchers. Neither waits; both return the launch's error.
cudaError_t getSphereMap(cv::cuda::GpuMat& sphereMap, cudaStream_t stream);
cudaError_t flipLeftMap(cv::cuda::GpuMat& map);

}  // namespace tvq::cuda_tvq_template
