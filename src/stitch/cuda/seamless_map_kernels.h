// The seamless blender's map geometry on the GPU: belt maps, their per-frame correction and the
// preparation of learned-flow inputs. One thread per pixel over 16 x 16 blocks unless noted.
//
// Maps: fisheye-to-sphere (normalised fisheye coordinates per sphere cell of one lens's W x H
// view), sphere-to-line and line-to-sphere (sphere and belt pixel positions), fisheye-to-line
// (normalised fisheye coordinates per belt pixel), alphas (one lens's blend weight per sphere
// cell) and displacements (belt pixels).
#pragma once

#include <opencv2/core/cuda.hpp>

#include "gpu/cuda/cud_buffer_dev.h"
#include "platform/cuda/runtime.h"
#include "stitch/cuda/template_mask_kernels.h"
#include "stitch/cuda/transform_kernels.h"

namespace tvq::cuda_tvq_seamless {

using cv::cuda::PtrStep;
using cv::cuda::PtrStepSz;

// The belt pixel's fisheye coordinates, read from the fisheye-to-sphere view at its sphere
// position (column wrapped, row clamped).
using cudaTransform::kernel_mapMerge;

// Each parameter list below is a macro that seamless_map_kernels.cu defines its kernel with.

// One thread per row: every entry from the first jump of u by more than `threshold` outwards
// from `start` becomes (0, 0).
#define TVQ_FILTER_LINE_MAP_PARAMS \
  PtrStepSz<float2> map, int cols, int rows, int start, float threshold
__global__ void kernel_filterLeftFisheye2LineMap(TVQ_FILTER_LINE_MAP_PARAMS);
__global__ void kernel_filterRightFisheye2LineMap(TVQ_FILTER_LINE_MAP_PARAMS);

// Inside the blend band (0 < alpha < 1), moves each sphere cell's belt position by the
// displacement, weighted by 1 - alpha, and writes the fisheye coordinates found there. Positions
// next to an entry without a source leave the cell alone.
#define TVQ_GPU_LINE_SPHERE_MAP_PARAMS                                                            \
  PtrStepSz<float2> fisheye2Line, PtrStepSz<float2> displacement, PtrStepSz<float> alpha,         \
      PtrStepSz<float2> line2Sphere, PtrStepSz<float2> out, int beltWidth, int beltHeight, int W, \
      int H
__global__ void kernel_gpu_getLineSphereMap(TVQ_GPU_LINE_SPHERE_MAP_PARAMS);
// The same correction in sphere space, from a flow in sphere pixels.
#define TVQ_LINE_SPHERE_MAP_PARAMS                                                                 \
  PtrStepSz<float2> fisheye2Sphere, PtrStepSz<float> flowX, PtrStepSz<float> flowY,                \
      PtrStepSz<float> alpha, PtrStepSz<float2> sphereCoords, PtrStepSz<float2> out, int W, int H, \
      int width, int height
__global__ void kernel_getLineSphereMap(TVQ_LINE_SPHERE_MAP_PARAMS);

// The sphere position of each belt pixel: row y on the great circle at startDeg + y stepDeg,
// column x at an offset of ((beltWidth - 1) / 2 - x) / radius across it.
#define TVQ_SPHERE_TO_LINE_PARAMS                                                            \
  PtrStepSz<float2> out, int W, int H, int beltWidth, int beltHeight, float startDeg, float, \
      float stepDeg, float radius, PtrStepSz<float> rotation
__global__ void kernel_getSphere2LineMap(TVQ_SPHERE_TO_LINE_PARAMS);
#define TVQ_SIDE_SPHERE_TO_LINE_PARAMS                                                            \
  PtrStepSz<float2> out, int W, int H, int beltWidth, int beltHeight, float startDeg, float, int, \
      int, float stepDeg, float radius, float, float, PtrStepSz<float> rotation
__global__ void kernel_getLeftSphere2LineMap(TVQ_SIDE_SPHERE_TO_LINE_PARAMS);
__global__ void kernel_getRightSphere2LineMap(TVQ_SIDE_SPHERE_TO_LINE_PARAMS);

// The inverse inside the blend band: the belt position of each sphere cell, or alpha 0 for a
// cell before the belt's first row or column.
#define TVQ_LINE_TO_SPHERE_PARAMS                                                                  \
  PtrStepSz<float2> out, PtrStepSz<float> alpha, PtrStepSz<float4> sphereDirections,               \
      int beltWidth, int, int W, int H, float, float startDeg, float, float stepDeg, float radius, \
      PtrStepSz<float> rotation
__global__ void kernel_getLine2SphereMap(TVQ_LINE_TO_SPHERE_PARAMS);
#define TVQ_SIDE_LINE_TO_SPHERE_PARAMS                                                  \
  PtrStepSz<float2> out, PtrStepSz<float> alpha, PtrStepSz<float4> sphereDirections,    \
      int beltWidth, int, int W, int H, float startDeg, float, int, int, float stepDeg, \
      float radius, PtrStepSz<float> rotation
__global__ void kernel_getLeftLine2SphereMap(TVQ_SIDE_LINE_TO_SPHERE_PARAMS);
__global__ void kernel_getRightLine2SphereMap(TVQ_SIDE_LINE_TO_SPHERE_PARAMS);

using cuda_tvq_template::kernel_getLeftSphereAlpha0;
using cuda_tvq_template::kernel_getMidSphereAlpha;
using cuda_tvq_template::kernel_getRightSphereAlpha0;

// Two 8-bit images (and a mask) to zero-centred scaled planes, and two interleaved flows to
// planar x-then-y layouts clamped to +-8, planeSize apart. Flow entries are taken by each
// thread's linear index in the grid; indices past any buffer are skipped.
#define TVQ_DATA_CONVERT_INIT_PARAMS                                                   \
  PtrStep<uchar> image0, PtrStep<uchar> image1, hqc::cud::CudBuffer2DDev<uchar> mask,  \
      hqc::cud::CudBuffer2DDev<float> out0, hqc::cud::CudBuffer2DDev<float> out1,      \
      hqc::cud::CudBuffer2DDev<float> outMask, hqc::cud::CudBuffer1DDev<float> flow0,  \
      hqc::cud::CudBuffer1DDev<float> flow1, hqc::cud::CudBuffer1DDev<float> outFlow0, \
      hqc::cud::CudBuffer1DDev<float> outFlow1, int planeSize
__global__ void kernel_dataConvertMatInit(TVQ_DATA_CONVERT_INIT_PARAMS);
#define TVQ_DATA_CONVERT_PARAMS                                                        \
  PtrStep<uchar> image0, PtrStep<uchar> image1, hqc::cud::CudBuffer2DDev<float> out0,  \
      hqc::cud::CudBuffer2DDev<float> out1, hqc::cud::CudBuffer1DDev<float> flow0,     \
      hqc::cud::CudBuffer1DDev<float> flow1, hqc::cud::CudBuffer1DDev<float> outFlow0, \
      hqc::cud::CudBuffer1DDev<float> outFlow1, int planeSize
__global__ void kernel_dataConvertMat(TVQ_DATA_CONVERT_PARAMS);

// Host launchers; each returns the first error. The first two wait for the device; the last waits
// only on the null stream, so that the two lenses can run on streams of their own. Maps are
// CV_32FC2 and alphas CV_32FC1, of at least the belt's size (beltWidth x beltHeight) or the lens
// view's (W x H) as their role gives; any other, or a size that is not positive, starts nothing
// and is cudaErrorInvalidValue.
cudaError_t mapMerge(cv::cuda::GpuMat& sphere2Line, cv::cuda::GpuMat& fisheye2SphereView,
                     cv::cuda::GpuMat& fisheye2Line, int beltWidth, int beltHeight, int W, int H);
cudaError_t filterFisheye2LineMaps(cv::cuda::GpuMat& left, cv::cuda::GpuMat& right);
cudaError_t gpu_getLineSphereMap(cv::cuda::GpuMat& fisheye2Line, cv::cuda::GpuMat& displacement,
                                 cv::cuda::GpuMat& alpha, cv::cuda::GpuMat& line2Sphere,
                                 cv::cuda::GpuMat& fisheye2SphereView, int beltWidth,
                                 int beltHeight, int W, int H, cudaStream_t stream);

}  // namespace tvq::cuda_tvq_seamless
