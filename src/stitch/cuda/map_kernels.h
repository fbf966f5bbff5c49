// Fisheye remap tables for equirectangular, rectilinear and cube views of one lens, remapping
// through them, lens masks and parallax maps. One thread per output pixel over 16 x 16 blocks;
// threads outside the output do nothing. A table entry of (0, 0) has no source.
#pragma once

#include <opencv2/core/cuda.hpp>

#include "platform/cuda/runtime.h"

namespace tvq {

enum class CUBETYPE : int { FRONT = 0, BACK, TOP, BOTTOM, LEFT, RIGHT };

namespace cuda_tvq {

using cv::cuda::PtrStep;
using cv::cuda::PtrStepSz;

// The lens curve r(a) = c0 + c1 a + ... + c4 a^4, a in degrees from the optical axis.
struct LensPolynomial {
  float c[5];
};

// The curve of a lens type, as the lens table gives it. The kernels take no table of their own:
// the radius scale comes from this curve and the CPU blenders' maps follow it, so any other curve,
// such as a short table that gives every lens it lacks the type-4 curve, would put those lenses'
// rims off their circles and their maps off the CPU's.
LensPolynomial LensPolynomialOf(int lensType);
// The curve at an angle, in single precision.
float lensRadiusFromAngle(float degrees, int lensType);

// Each parameter list below is a macro that map_kernels.cu defines its kernel with, and each
// family's members are a list of X(suffix, types...) entries that both files expand.

// Source pixel positions, scaled, of the equirectangular region; entries outside the image
// become (0, 0) and those beyond half the field of view are not written.
#define TVQ_GET_MAP_PARAMS                                                                   \
  PtrStepSz<float2> map, float scaleX, float scaleY, float radiusScale, float cx, float cy,  \
      int regionX, int regionY, int regionWidth, int regionHeight, int imageWidth,           \
      int imageHeight, int sphereWidth, int sphereHeight, float fovDeg, LensPolynomial lens, \
      PtrStep<float> rotation
__global__ void kernel_getMap(TVQ_GET_MAP_PARAMS);
// The same in coordinates normalised by the image size, the poles on the first and last rows;
// the second overload also writes 255 to the mask where there is a source and 0 elsewhere.
#define TVQ_GET_MAP_NORM_PARAMS                                                          \
  float cx, float cy, int imageWidth, int imageHeight, float radiusScale, int regionX,   \
      int regionY, int regionWidth, int regionHeight, int sphereWidth, int sphereHeight, \
      float fovDeg, LensPolynomial lens, PtrStep<float> rotation
__global__ void kernel_getMapNorm(PtrStepSz<float2> map, TVQ_GET_MAP_NORM_PARAMS);
__global__ void kernel_getMapNorm(PtrStepSz<float2> map, PtrStepSz<uchar> mask,
                                  TVQ_GET_MAP_NORM_PARAMS);
// A rectilinear view of focal length `focal` looking along -x.
#define TVQ_GET_MAP_RECT_PARAMS                                                                    \
  PtrStepSz<float2> map, float scaleX, float scaleY, float radiusScale, float cx, float cy, float, \
      int, int, float fovDeg, LensPolynomial lens, int imageWidth, int imageHeight, int mapWidth,  \
      int mapHeight, int focal, PtrStep<float> rotation
__global__ void kernerl_getMapRect(TVQ_GET_MAP_RECT_PARAMS);
// Panorama pixel positions of one cube face; another face index writes nothing.
#define TVQ_GET_MAP_CUBE_PARAMS                                                         \
  PtrStepSz<float2> map, int mapWidth, int mapHeight, int faceSize, CUBETYPE face, int, \
      PtrStepSz<float> rotation
__global__ void kernel_getMapCube(TVQ_GET_MAP_CUBE_PARAMS);
// ORs bit i into the mask where alpha i is positive, for the first `count` alphas.
// clang-format off
#define TVQ_GET_ALPHA_INDEX_PARAMS const PtrStepSz<float>* alphas, PtrStepSz<uchar> mask, int count
// clang-format on
__global__ void kernel_getAlphaIndex(TVQ_GET_ALPHA_INDEX_PARAMS);
// inMap read where the sphere's point at the given distance is seen from the offset lens.
#define TVQ_GET_REAL_MAP_PARAMS                                                                  \
  PtrStepSz<float2> inMap, PtrStepSz<float2> outMap, PtrStepSz<float4> sphereMap, int mapHeight, \
      int mapWidth, float3 lensOffset, float distanceTop, float distanceBottom
__global__ void kernel_getRealMap(TVQ_GET_REAL_MAP_PARAMS);

// Through a table of source pixel positions, which are clamped into the source; the right and
// lower neighbours wrap. X(suffix, element).
#define TVQ_MAP_IMAGE_PARAMS(T) PtrStepSz<T> src, PtrStepSz<T> dst, PtrStepSz<float2> map
#define TVQ_MAP_IMAGE_TYPES(X) \
  X(uchar, uchar)              \
  X(uchar3, uchar3)
#define TVQ_DECLARE(suffix, T) __global__ void kernel_mapImage_##suffix(TVQ_MAP_IMAGE_PARAMS(T));
TVQ_MAP_IMAGE_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE

// Through a normalised table, read at the output's position scaled to it when the sizes differ.
// X(suffix, source, output, tests entries): only the first tests for entries without a source.
#define TVQ_MAP_NORM_PARAMS(From, To) PtrStepSz<From> src, PtrStepSz<To> dst, PtrStepSz<float2> map
#define TVQ_MAP_NORM_TYPES(X)                      \
  X(uchar, uchar, uchar, true)                     \
  X(uchar2, uchar2, uchar2, false)                 \
  X(uchar3, uchar3, uchar3, false)                 \
  X(ushort, unsigned short, unsigned short, false) \
  X(ushort2, ushort2, ushort2, false)              \
  X(ushort3, ushort3, ushort3, false)
#define TVQ_DECLARE(suffix, From, To, tests) \
  __global__ void kernel_mapImageNorm_##suffix(TVQ_MAP_NORM_PARAMS(From, To));
TVQ_MAP_NORM_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE
// The 16-to-8-bit members, which scale each sample by `scale`. X(suffix, source, output).
#define TVQ_MAP_NORM_SCALED_TYPES(X)     \
  X(ushort_uchar, unsigned short, uchar) \
  X(ushort2_uchar2, ushort2, uchar2)     \
  X(ushort3_uchar3, ushort3, uchar3)
#define TVQ_DECLARE(suffix, From, To) \
  __global__ void kernel_mapImageNorm_##suffix(TVQ_MAP_NORM_PARAMS(From, To), float scale);
TVQ_MAP_NORM_SCALED_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE

// Through a normalised table with the source as a texture of normalised floats (three channels
// staged as four). X(suffix, output).
#define TVQ_MAP_TEXTURE_PARAMS(To)                                                    \
  cudaTextureObject_t src, PtrStepSz<To> dst, PtrStepSz<float2> map, int sourceWidth, \
      int sourceHeight
#define TVQ_MAP_TEXTURE_TYPES(X) \
  X(Uchar, uchar)                \
  X(Uchar2, uchar2)              \
  X(Uchar3, uchar3)              \
  X(Uchar4, uchar4)              \
  X(Ushort, unsigned short)
#define TVQ_DECLARE(suffix, To) \
  __global__ void kernel_mapImageTexture##suffix(TVQ_MAP_TEXTURE_PARAMS(To));
TVQ_MAP_TEXTURE_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE
// The same with the table too as a texture, read at the output's position. X(suffix, output).
#define TVQ_MAP_TEX_PARAMS(To)                                                          \
  cudaTextureObject_t src, PtrStepSz<To> dst, cudaTextureObject_t map, int sourceWidth, \
      int sourceHeight, int mapWidth, int mapHeight
#define TVQ_MAP_TEX_TYPES(X) \
  X(Uchar, uchar)            \
  X(Uchar2, uchar2)          \
  X(Ushort, unsigned short)
#define TVQ_DECLARE(suffix, To) __global__ void kernel_mapImageTex##suffix(TVQ_MAP_TEX_PARAMS(To));
TVQ_MAP_TEX_TYPES(TVQ_DECLARE)
#undef TVQ_DECLARE

// Host launchers on `stream`; on the null stream they wait for the device. Both return the first
// error. A region of width or height 0 is the whole sphere, and a field of view of 0 the lens's.
// getMapNorm writes the entries of the region that `map` (CV_32FC2) holds, and starts nothing
// for another map or a rotation that is not 3 x 3 CV_32FC1: cudaErrorInvalidValue.
cudaError_t getMapNorm(cv::cuda::GpuMat& map, float cx, float cy, float radius, int imageWidth,
                       int imageHeight, int sphereWidth, int sphereHeight, int lensType,
                       const cv::cuda::GpuMat& rotation, int regionX, int regionY, int regionWidth,
                       int regionHeight, int, float fovDeg, cudaStream_t stream);
// Prints "not supported mapImageNorm type" for a source that is not 8- or 16-bit with one to
// three channels, and returns cudaErrorNotSupported.
cudaError_t mapImageNorm(const cv::cuda::GpuMat& src, cv::cuda::GpuMat& dst,
                         const cv::cuda::GpuMat& map, float scale, cudaStream_t stream);

}  // namespace cuda_tvq
}  // namespace tvq
