// The template blender's panorama blend: per-lens remap tables and alphas, stacked lens i at rows
// i mapHeight, over an equirectangular map of mapWidth x mapHeight cells, optionally turned by a
// 3 x 3 rotation, with per-lens gains and a VR180 cut-out.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/cuda.hpp>

#include <vector>

#include "platform/cuda/runtime.h"

namespace tvq::cuda_tvq_template {

using cv::cuda::PtrStepSz;

// One thread per output pixel over 32 x 16 blocks. Gains have one float per channel; maxValue
// caps every channel, and fillColour replaces what the VR180 mask cuts away.
#define TVQ_BLEND_ALL(suffix, T, V)                                                      \
  __global__ void kernel_alphaBlendAll_##suffix(                                         \
      const PtrStepSz<T>* sources, PtrStepSz<T> dst, PtrStepSz<float2> maps,             \
      PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap,   \
      PtrStepSz<float> rotation, PtrStepSz<V> gainMaps, bool applyGain,                  \
      PtrStepSz<float> vr180Mask, bool hasVr180, V maxValue, V fillColour, int mapWidth, \
      int mapHeight, int sourceWidth, int sourceHeight, int count);
TVQ_BLEND_ALL(uchar, uchar, float)
TVQ_BLEND_ALL(uchar2, uchar2, float2)
TVQ_BLEND_ALL(uchar3, uchar3, float3)
TVQ_BLEND_ALL(ushort, unsigned short, float)
TVQ_BLEND_ALL(ushort2, ushort2, float2)
TVQ_BLEND_ALL(ushort3, ushort3, float3)
#undef TVQ_BLEND_ALL

// The blend with a logo over the bottom band: a logoWidth x logoHeight image (alpha 0 to 255)
// covering the last logoHeight rows of a logoWidth x logoWidth / 2 panorama. Results are + 0.5,
// rounded and saturated. The 16-bit member draws no logo.
#define TVQ_BLEND_LOGO(suffix, T)                                                        \
  __global__ void kernel_alphaBlendLogo##suffix(                                         \
      const PtrStepSz<T>* sources, PtrStepSz<T> dst, PtrStepSz<T> logo,                  \
      PtrStepSz<uchar> logoAlpha, PtrStepSz<float2> maps, PtrStepSz<float> alphas,       \
      PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap, PtrStepSz<float> rotation, \
      int mapWidth, int mapHeight, int sourceWidth, int sourceHeight, int logoWidth,     \
      int logoHeight, int count);
TVQ_BLEND_LOGO(Uchar, uchar)
TVQ_BLEND_LOGO(Uchar2, uchar2)
TVQ_BLEND_LOGO(Uchar3, uchar3)
TVQ_BLEND_LOGO(Uchar4, uchar4)
TVQ_BLEND_LOGO(Ushort, unsigned short)
#undef TVQ_BLEND_LOGO

// Lens lists of remap tables in source pixels and of alphas, one mapWidth x mapHeight view per
// lens; the output spans the map. Source columns wrap; results are + 0.5, rounded and saturated.
__global__ void kernel_alphaBlend(const PtrStepSz<uchar3>* sources, PtrStepSz<uchar3> dst,
                                  const PtrStepSz<float2>* maps, const PtrStepSz<float>* alphas,
                                  PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap,
                                  PtrStepSz<float> rotation, int mapWidth, int mapHeight,
                                  int dstWidth, int dstHeight, int count);

// The same for raw 16-bit data: a gain scales the sample (max(0, g c)), one cap serves every
// channel, and the VR180 cut-out leaves black.
__global__ void kernel_alphaBlendAllRaw_ushort3(
    const PtrStepSz<ushort3>* sources, PtrStepSz<ushort3> dst, PtrStepSz<float2> maps,
    PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap,
    PtrStepSz<float> rotation, PtrStepSz<float3> gainMaps, bool applyGain,
    PtrStepSz<float> vr180Mask, bool hasVr180, float maxValue, int mapWidth, int mapHeight,
    int sourceWidth, int sourceHeight, int count);

// Blends `sources` (one per lens, of the output's type, 8- or 16-bit with one to three channels)
// into `dst`. A rotation that is not 3 x 3 leaves the view unturned; a VR180 mask without data is
// none. Returns 0, -1 for arguments that do not fit together (printing "not support
// alphaBlendAll type" for an unsupported output type), or -70 for a CUDA error; dst is written
// only on success.
int alphaBlendAll(const std::vector<cv::cuda::GpuMat>& sources, cv::cuda::GpuMat& dst,
                  const cv::cuda::GpuMat& maps, const cv::cuda::GpuMat& alphas,
                  const cv::cuda::GpuMat& lensMask, const cv::cuda::GpuMat& sphereMap,
                  const cv::cuda::GpuMat& rotation, const cv::cuda::GpuMat& gainMaps,
                  bool applyGain, const cv::cuda::GpuMat& vr180Mask, const cv::Scalar& maxValue,
                  const cv::Vec3d& fillColour, int mapWidth, int mapHeight, int sourceWidth,
                  int sourceHeight, cudaStream_t stream);

}  // namespace tvq::cuda_tvq_template
