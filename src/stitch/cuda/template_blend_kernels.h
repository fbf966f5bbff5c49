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

// Each parameter list below is a macro that the blend units define their kernels with, and each
// family's members are a list of X(suffix, types...) entries that both expand.

// One thread per output pixel over 32 x 16 blocks. Gains have one float per channel; maxValue
// caps every channel, and fillColour replaces what the VR180 mask cuts away. X(suffix, element,
// gains).
// clang-format off
#define TVQ_BLEND_ALL_PARAMS(T, V)                                                                \
  const PtrStepSz<T>* sources, PtrStepSz<T> dst, PtrStepSz<float2> maps, PtrStepSz<float> alphas, \
      PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap, PtrStepSz<float> rotation,          \
      PtrStepSz<V> gainMaps, bool applyGain, PtrStepSz<float> vr180Mask, bool hasVr180,           \
      V maxValue, V fillColour, int mapWidth, int mapHeight, int sourceWidth, int sourceHeight,   \
      int count
// clang-format on
#define TVQ_BLEND_ALL_TYPES(X)     \
  X(uchar, uchar, float)           \
  X(uchar2, uchar2, float2)        \
  X(uchar3, uchar3, float3)        \
  X(ushort, unsigned short, float) \
  X(ushort2, ushort2, float2)      \
  X(ushort3, ushort3, float3)
#define TVQ_DECLARE(suffix, T, V) \
  __global__ void kernel_alphaBlendAll_##suffix(TVQ_BLEND_ALL_PARAMS(T, V));
TVQ_BLEND_ALL_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE

// The blend with a logo over the bottom band: a logoWidth x logoHeight image (alpha 0 to 255)
// covering the last logoHeight rows of a logoWidth x logoWidth / 2 panorama. Results are + 0.5,
// rounded and saturated. X(suffix, element, draws the logo): the 16-bit member draws no logo.
// clang-format off
#define TVQ_BLEND_LOGO_PARAMS(T)                                                                \
  const PtrStepSz<T>* sources, PtrStepSz<T> dst, PtrStepSz<T> logo, PtrStepSz<uchar> logoAlpha, \
      PtrStepSz<float2> maps, PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask,               \
      PtrStepSz<float4> sphereMap, PtrStepSz<float> rotation, int mapWidth, int mapHeight,      \
      int sourceWidth, int sourceHeight, int logoWidth, int logoHeight, int count
// clang-format on
#define TVQ_BLEND_LOGO_TYPES(X) \
  X(Uchar, uchar, true)         \
  X(Uchar2, uchar2, true)       \
  X(Uchar3, uchar3, true)       \
  X(Uchar4, uchar4, true)       \
  X(Ushort, unsigned short, false)
#define TVQ_DECLARE(suffix, T, overlay) \
  __global__ void kernel_alphaBlendLogo##suffix(TVQ_BLEND_LOGO_PARAMS(T));
TVQ_BLEND_LOGO_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE

// The blend with a VR180 cut-out: the output shows the middle half of the map's longitudes
// (the four-channel member spans the whole map), and r m + fillValue (1 - m) is written in every
// channel, m the mask at the unturned position; the four-channel member writes r m into its
// fourth channel. Results are rounded and saturated. The two ints are unused. X(suffix, element).
// clang-format off
#define TVQ_BLEND_VR180_PARAMS(T)                                                                 \
  const PtrStepSz<T>* sources, PtrStepSz<T> dst, PtrStepSz<float2> maps, PtrStepSz<float> alphas, \
      PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap, PtrStepSz<float> rotation,          \
      PtrStepSz<float> vr180Mask, int mapWidth, int mapHeight, int sourceWidth, int sourceHeight, \
      int, int, int count, float fillValue
// clang-format on
#define TVQ_BLEND_VR180_TYPES(X) \
  X(Uchar, uchar)                \
  X(Uchar2, uchar2)              \
  X(Uchar3, uchar3)              \
  X(Uchar4, uchar4)
#define TVQ_DECLARE(suffix, T) \
  __global__ void kernel_alphaBlend##suffix##AndVR180(TVQ_BLEND_VR180_PARAMS(T));
TVQ_BLEND_VR180_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE

// The blend through per-lens colour look-up tables: each sample is rounded to 8 bits and replaced
// by lutWeight lutA[lens] + (1 - lutWeight) lutB[lens] (one row of 256 entries per lens), the
// weight read at the blend's map position. `Top` multiplies the result by the top gain there;
// `VR180` cuts the middle half of the longitudes out and multiplies by the mask at the unturned
// position, without fill. Results are + 0.5, rounded and saturated. The members' lists share their
// head and tail.
// clang-format off
#define TVQ_LOOK_UP_HEAD                                                               \
  const PtrStepSz<uchar3>* sources, PtrStepSz<uchar3> dst, PtrStepSz<float2> maps,     \
      PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap, \
      PtrStepSz<float> rotation, PtrStepSz<float> lutWeight, PtrStepSz<uchar3> lutA,   \
      PtrStepSz<uchar3> lutB
// clang-format on
#define TVQ_LOOK_UP_TAIL int mapWidth, int mapHeight, int sourceWidth, int sourceHeight, int count
__global__ void kernel_alphaBlendWidthColorAdjustUchar3(TVQ_LOOK_UP_HEAD, TVQ_LOOK_UP_TAIL);
__global__ void kernel_alphaBlendWidthColorAdjustUchar3AndVR180(TVQ_LOOK_UP_HEAD,
                                                                PtrStepSz<float> vr180Mask,
                                                                TVQ_LOOK_UP_TAIL);
__global__ void kernel_alphaBlendWidthColorAdjustUchar3AndTop(TVQ_LOOK_UP_HEAD,
                                                              PtrStepSz<float3> topGain,
                                                              TVQ_LOOK_UP_TAIL);
__global__ void kernel_alphaBlendWidthColorAdjustUchar3AndTopAndVR180(TVQ_LOOK_UP_HEAD,
                                                                      PtrStepSz<float3> topGain,
                                                                      PtrStepSz<float> vr180Mask,
                                                                      TVQ_LOOK_UP_TAIL);

// The look-up-table blend of the top rows of the map itself: one thread per map cell of the rows
// above mapHeight topRatio, each lens read at the cell without interpolation. Cells that no lens
// reaches keep what `dst` held.
// clang-format off
#define TVQ_TOP_LOOK_UP_PARAMS                                                          \
  const PtrStepSz<uchar3>* sources, PtrStepSz<uchar3> dst, PtrStepSz<float2> maps,      \
      PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask, PtrStepSz<uchar3> lutA,       \
      PtrStepSz<uchar3> lutB, PtrStepSz<float> lutWeight, float topRatio, int mapWidth, \
      int mapHeight, int sourceWidth, int sourceHeight, int count
// clang-format on
__global__ void kernel_topColorAdjustGetImage(TVQ_TOP_LOOK_UP_PARAMS);

// The blend into a cube: 3 x 2 faces of side cols / 3 (top: left, middle, right; then bottom),
// each widened by 1 %, with the logo band on the output rows as for the panorama. The 16-bit
// member scales samples by 255 and takes its logo alpha as 0 to 1. Pixels outside the six faces
// are left alone. X(suffix, element, logo alpha).
// clang-format off
#define TVQ_CUBE_LOGO_PARAMS(T, A)                                                               \
  const PtrStepSz<T>* sources, PtrStepSz<T> dst, PtrStepSz<T> logo, PtrStepSz<A> logoAlpha,      \
      PtrStepSz<float2> maps, PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask,                \
      PtrStepSz<float> rotation, int mapWidth, int mapHeight, int sourceWidth, int sourceHeight, \
      int logoWidth, int logoHeight, int count
// clang-format on
#define TVQ_CUBE_LOGO_TYPES(X) \
  X(Uchar, uchar, uchar)       \
  X(Uchar2, uchar2, uchar)     \
  X(Uchar3, uchar3, uchar)     \
  X(Uchar4, uchar4, uchar)     \
  X(Ushort, unsigned short, float)
#define TVQ_DECLARE(suffix, T, A) \
  __global__ void kernel_cubeAlphaBlendLogo##suffix(TVQ_CUBE_LOGO_PARAMS(T, A));
TVQ_CUBE_LOGO_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE

// The logo blend through texture objects, whose filtering replaces the explicit taps: map-space
// textures (tables and alphas with the lenses' planes stacked, the integer lens mask in its low
// 8 bits, the sphere map) are read at normalised coordinates, sources (three channels staged as
// four) at texel coordinates as normalised floats, scaled by 255 (the 16-bit member: by 65536, and
// it draws no logo). The logo band is decided on the map row. X(suffix, element).
// clang-format off
#define TVQ_BLEND_LOGO_TEXTURE_PARAMS(T)                                                      \
  const cudaTextureObject_t* sources, PtrStepSz<T> dst, cudaTextureObject_t logo,             \
      cudaTextureObject_t logoAlpha, cudaTextureObject_t maps, cudaTextureObject_t alphas,    \
      cudaTextureObject_t lensMask, cudaTextureObject_t sphereMap, PtrStepSz<float> rotation, \
      int mapWidth, int mapHeight, int sourceWidth, int sourceHeight, int logoWidth,          \
      int logoHeight, int count
// clang-format on
#define TVQ_BLEND_LOGO_TEXTURE_TYPES(X) \
  X(Uchar, uchar)                       \
  X(Uchar2, uchar2)                     \
  X(Uchar3, uchar3)                     \
  X(Uchar4, uchar4)                     \
  X(Ushort, unsigned short)
#define TVQ_DECLARE(suffix, T) \
  __global__ void kernel_alphaBlendLogoTexture##suffix(TVQ_BLEND_LOGO_TEXTURE_PARAMS(T));
TVQ_BLEND_LOGO_TEXTURE_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE

// The same into a cube of 3 x 2 faces, without a sphere map. X(suffix, element).
// clang-format off
#define TVQ_CUBE_LOGO_TEXTURE_PARAMS(T)                                                     \
  const cudaTextureObject_t* sources, PtrStepSz<T> dst, cudaTextureObject_t logo,           \
      cudaTextureObject_t logoAlpha, cudaTextureObject_t maps, cudaTextureObject_t alphas,  \
      cudaTextureObject_t lensMask, PtrStepSz<float> rotation, int mapWidth, int mapHeight, \
      int sourceWidth, int sourceHeight, int logoWidth, int logoHeight, int count
// clang-format on
#define TVQ_CUBE_LOGO_TEXTURE_TYPES(X) \
  X(Uchar, uchar)                      \
  X(Uchar2, uchar2)                    \
  X(Uchar3, uchar3)                    \
  X(Uchar4, uchar4)
#define TVQ_DECLARE(suffix, T) \
  __global__ void kernel_cubeAlphaBlendLogoTexture##suffix(TVQ_CUBE_LOGO_TEXTURE_PARAMS(T));
TVQ_CUBE_LOGO_TEXTURE_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE

// Lens lists of remap tables in source pixels and of alphas, one mapWidth x mapHeight view per
// lens; the output spans the map. Source columns wrap; results are + 0.5, rounded and saturated.
// clang-format off
#define TVQ_ALPHA_BLEND_PARAMS                                                                \
  const PtrStepSz<uchar3>* sources, PtrStepSz<uchar3> dst, const PtrStepSz<float2>* maps,     \
      const PtrStepSz<float>* alphas, PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap, \
      PtrStepSz<float> rotation, int mapWidth, int mapHeight, int dstWidth, int dstHeight,    \
      int count
// clang-format on
__global__ void kernel_alphaBlend(TVQ_ALPHA_BLEND_PARAMS);

// The same for raw 16-bit data: a gain scales the sample (max(0, g c)), one cap serves every
// channel, and the VR180 cut-out leaves black.
// clang-format off
#define TVQ_BLEND_ALL_RAW_PARAMS                                                              \
  const PtrStepSz<ushort3>* sources, PtrStepSz<ushort3> dst, PtrStepSz<float2> maps,          \
      PtrStepSz<float> alphas, PtrStepSz<uchar> lensMask, PtrStepSz<float4> sphereMap,        \
      PtrStepSz<float> rotation, PtrStepSz<float3> gainMaps, bool applyGain,                  \
      PtrStepSz<float> vr180Mask, bool hasVr180, float maxValue, int mapWidth, int mapHeight, \
      int sourceWidth, int sourceHeight, int count
// clang-format on
__global__ void kernel_alphaBlendAllRaw_ushort3(TVQ_BLEND_ALL_RAW_PARAMS);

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
