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

// The blend with a VR180 cut-out: the output shows the middle half of the map's longitudes
// (the four-channel member spans the whole map), and r m + fillValue (1 - m) is written in every
// channel, m the mask at the unturned position; the four-channel member writes r m into its
// fourth channel. Results are rounded and saturated. The two ints are unused.
#define TVQ_BLEND_VR180(suffix, T)                                                        \
  __global__ void kernel_alphaBlend##suffix##AndVR180(                                    \
      const PtrStepSz<T>* sources, PtrStepSz<T> dst, PtrStepSz<float2> maps,              \
      PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap,    \
      PtrStepSz<float> rotation, PtrStepSz<float> vr180Mask, int mapWidth, int mapHeight, \
      int sourceWidth, int sourceHeight, int, int, int count, float fillValue);
TVQ_BLEND_VR180(Uchar, uchar)
TVQ_BLEND_VR180(Uchar2, uchar2)
TVQ_BLEND_VR180(Uchar3, uchar3)
TVQ_BLEND_VR180(Uchar4, uchar4)
#undef TVQ_BLEND_VR180

// The blend through per-lens colour look-up tables: each sample is rounded to 8 bits and replaced
// by lutWeight lutA[lens] + (1 - lutWeight) lutB[lens] (one row of 256 entries per lens), the
// weight read at the blend's map position. `Top` multiplies the result by the top gain there;
// `VR180` cuts the middle half of the longitudes out and multiplies by the mask at the unturned
// position, without fill. Results are + 0.5, rounded and saturated.
__global__ void kernel_alphaBlendWidthColorAdjustUchar3(
    const PtrStepSz<uchar3>* sources, PtrStepSz<uchar3> dst, PtrStepSz<float2> maps,
    PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap,
    PtrStepSz<float> rotation, PtrStepSz<float> lutWeight, PtrStepSz<uchar3> lutA,
    PtrStepSz<uchar3> lutB, int mapWidth, int mapHeight, int sourceWidth, int sourceHeight,
    int count);
__global__ void kernel_alphaBlendWidthColorAdjustUchar3AndVR180(
    const PtrStepSz<uchar3>* sources, PtrStepSz<uchar3> dst, PtrStepSz<float2> maps,
    PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap,
    PtrStepSz<float> rotation, PtrStepSz<float> lutWeight, PtrStepSz<uchar3> lutA,
    PtrStepSz<uchar3> lutB, PtrStepSz<float> vr180Mask, int mapWidth, int mapHeight,
    int sourceWidth, int sourceHeight, int count);
__global__ void kernel_alphaBlendWidthColorAdjustUchar3AndTop(
    const PtrStepSz<uchar3>* sources, PtrStepSz<uchar3> dst, PtrStepSz<float2> maps,
    PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap,
    PtrStepSz<float> rotation, PtrStepSz<float> lutWeight, PtrStepSz<uchar3> lutA,
    PtrStepSz<uchar3> lutB, PtrStepSz<float3> topGain, int mapWidth, int mapHeight, int sourceWidth,
    int sourceHeight, int count);
__global__ void kernel_alphaBlendWidthColorAdjustUchar3AndTopAndVR180(
    const PtrStepSz<uchar3>* sources, PtrStepSz<uchar3> dst, PtrStepSz<float2> maps,
    PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap,
    PtrStepSz<float> rotation, PtrStepSz<float> lutWeight, PtrStepSz<uchar3> lutA,
    PtrStepSz<uchar3> lutB, PtrStepSz<float3> topGain, PtrStepSz<float> vr180Mask, int mapWidth,
    int mapHeight, int sourceWidth, int sourceHeight, int count);

// The look-up-table blend of the top rows of the map itself: one thread per map cell of the rows
// above mapHeight topRatio, each lens read at the cell without interpolation. Cells that no lens
// reaches keep what `dst` held.
__global__ void kernel_topColorAdjustGetImage(const PtrStepSz<uchar3>* sources,
                                              PtrStepSz<uchar3> dst, PtrStepSz<float2> maps,
                                              PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask,
                                              PtrStepSz<uchar3> lutA, PtrStepSz<uchar3> lutB,
                                              PtrStepSz<float> lutWeight, float topRatio,
                                              int mapWidth, int mapHeight, int sourceWidth,
                                              int sourceHeight, int count);

// The blend into a cube: 3 x 2 faces of side cols / 3 (top: left, middle, right; then bottom),
// each widened by 1 %, with the logo band on the output rows as for the panorama. The 16-bit
// member scales samples by 255 and takes its logo alpha as 0 to 1. Pixels outside the six faces
// are left alone.
#define TVQ_CUBE_LOGO(suffix, T, A)                                                              \
  __global__ void kernel_cubeAlphaBlendLogo##suffix(                                             \
      const PtrStepSz<T>* sources, PtrStepSz<T> dst, PtrStepSz<T> logo, PtrStepSz<A> logoAlpha,  \
      PtrStepSz<float2> maps, PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask,                \
      PtrStepSz<float> rotation, int mapWidth, int mapHeight, int sourceWidth, int sourceHeight, \
      int logoWidth, int logoHeight, int count);
TVQ_CUBE_LOGO(Uchar, uchar, uchar)
TVQ_CUBE_LOGO(Uchar2, uchar2, uchar)
TVQ_CUBE_LOGO(Uchar3, uchar3, uchar)
TVQ_CUBE_LOGO(Uchar4, uchar4, uchar)
TVQ_CUBE_LOGO(Ushort, unsigned short, float)
#undef TVQ_CUBE_LOGO

// The logo blend through texture objects, whose filtering replaces the explicit taps: map-space
// textures (tables and alphas with the lenses' planes stacked, the integer lens mask in its low
// 8 bits, the sphere map) are read at normalised coordinates, sources (three channels staged as
// four) at texel coordinates as normalised floats, scaled by 255 (the 16-bit member: by 65536, and
// it draws no logo). The logo band is decided on the map row.
#define TVQ_BLEND_LOGO_TEXTURE(suffix, T)                                                     \
  __global__ void kernel_alphaBlendLogoTexture##suffix(                                       \
      const cudaTextureObject_t* sources, PtrStepSz<T> dst, cudaTextureObject_t logo,         \
      cudaTextureObject_t logoAlpha, cudaTextureObject_t maps, cudaTextureObject_t alphas,    \
      cudaTextureObject_t lensMask, cudaTextureObject_t sphereMap, PtrStepSz<float> rotation, \
      int mapWidth, int mapHeight, int sourceWidth, int sourceHeight, int logoWidth,          \
      int logoHeight, int count);
TVQ_BLEND_LOGO_TEXTURE(Uchar, uchar)
TVQ_BLEND_LOGO_TEXTURE(Uchar2, uchar2)
TVQ_BLEND_LOGO_TEXTURE(Uchar3, uchar3)
TVQ_BLEND_LOGO_TEXTURE(Uchar4, uchar4)
TVQ_BLEND_LOGO_TEXTURE(Ushort, unsigned short)
#undef TVQ_BLEND_LOGO_TEXTURE

// The same into a cube of 3 x 2 faces, without a sphere map.
#define TVQ_CUBE_LOGO_TEXTURE(suffix, T)                                                    \
  __global__ void kernel_cubeAlphaBlendLogoTexture##suffix(                                 \
      const cudaTextureObject_t* sources, PtrStepSz<T> dst, cudaTextureObject_t logo,       \
      cudaTextureObject_t logoAlpha, cudaTextureObject_t maps, cudaTextureObject_t alphas,  \
      cudaTextureObject_t lensMask, PtrStepSz<float> rotation, int mapWidth, int mapHeight, \
      int sourceWidth, int sourceHeight, int logoWidth, int logoHeight, int count);
TVQ_CUBE_LOGO_TEXTURE(Uchar, uchar)
TVQ_CUBE_LOGO_TEXTURE(Uchar2, uchar2)
TVQ_CUBE_LOGO_TEXTURE(Uchar3, uchar3)
TVQ_CUBE_LOGO_TEXTURE(Uchar4, uchar4)
#undef TVQ_CUBE_LOGO_TEXTURE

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
// none. An empty list blends no lens: 0 everywhere, or the fill's share of the VR180 cut-out.
// Returns 0, -1 for arguments that do not fit together (printing "not support alphaBlendAll type"
// for an unsupported output type), or -70 for a CUDA error; dst is written only on success.
int alphaBlendAll(const std::vector<cv::cuda::GpuMat>& sources, cv::cuda::GpuMat& dst,
                  const cv::cuda::GpuMat& maps, const cv::cuda::GpuMat& alphas,
                  const cv::cuda::GpuMat& lensMask, const cv::cuda::GpuMat& sphereMap,
                  const cv::cuda::GpuMat& rotation, const cv::cuda::GpuMat& gainMaps,
                  bool applyGain, const cv::cuda::GpuMat& vr180Mask, const cv::Scalar& maxValue,
                  const cv::Vec3d& fillColour, int mapWidth, int mapHeight, int sourceWidth,
                  int sourceHeight, cudaStream_t stream);

}  // namespace tvq::cuda_tvq_template
