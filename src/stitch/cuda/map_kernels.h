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

// The curve of a lens type, as the lens table gives it.
LensPolynomial LensPolynomialOf(int lensType);
// The curve at an angle, in single precision.
float lensRadiusFromAngle(float degrees, int lensType);

// Source pixel positions, scaled, of the equirectangular region; entries outside the image
// become (0, 0) and those beyond half the field of view are not written.
__global__ void kernel_getMap(PtrStepSz<float2> map, float scaleX, float scaleY, float radiusScale,
                              float cx, float cy, int regionX, int regionY, int regionWidth,
                              int regionHeight, int imageWidth, int imageHeight, int sphereWidth,
                              int sphereHeight, float fovDeg, LensPolynomial lens,
                              PtrStep<float> rotation);
// The same in coordinates normalised by the image size, the poles on the first and last rows.
__global__ void kernel_getMapNorm(PtrStepSz<float2> map, float cx, float cy, int imageWidth,
                                  int imageHeight, float radiusScale, int regionX, int regionY,
                                  int regionWidth, int regionHeight, int sphereWidth,
                                  int sphereHeight, float fovDeg, LensPolynomial lens,
                                  PtrStep<float> rotation);
// The same, also writing 255 to the mask where there is a source and 0 elsewhere.
__global__ void kernel_getMapNorm(PtrStepSz<float2> map, PtrStepSz<uchar> mask, float cx, float cy,
                                  int imageWidth, int imageHeight, float radiusScale, int regionX,
                                  int regionY, int regionWidth, int regionHeight, int sphereWidth,
                                  int sphereHeight, float fovDeg, LensPolynomial lens,
                                  PtrStep<float> rotation);
// A rectilinear view of focal length `focal` looking along -x.
__global__ void kernerl_getMapRect(PtrStepSz<float2> map, float scaleX, float scaleY,
                                   float radiusScale, float cx, float cy, float, int, int,
                                   float fovDeg, LensPolynomial lens, int imageWidth,
                                   int imageHeight, int mapWidth, int mapHeight, int focal,
                                   PtrStep<float> rotation);
// Panorama pixel positions of one cube face; another face index writes nothing.
__global__ void kernel_getMapCube(PtrStepSz<float2> map, int mapWidth, int mapHeight, int faceSize,
                                  CUBETYPE face, int, PtrStepSz<float> rotation);
// ORs bit i into the mask where alpha i is positive, for the first `count` alphas.
__global__ void kernel_getAlphaIndex(const PtrStepSz<float>* alphas, PtrStepSz<uchar> mask,
                                     int count);
// inMap read where the sphere's point at the given distance is seen from the offset lens.
__global__ void kernel_getRealMap(PtrStepSz<float2> inMap, PtrStepSz<float2> outMap,
                                  PtrStepSz<float4> sphereMap, int mapHeight, int mapWidth,
                                  float3 lensOffset, float distanceTop, float distanceBottom);

// Through a table of source pixel positions, which are clamped into the source; the right and
// lower neighbours wrap.
__global__ void kernel_mapImage_uchar(PtrStepSz<uchar> src, PtrStepSz<uchar> dst,
                                      PtrStepSz<float2> map);
__global__ void kernel_mapImage_uchar3(PtrStepSz<uchar3> src, PtrStepSz<uchar3> dst,
                                       PtrStepSz<float2> map);

// Through a normalised table, read at the output's position scaled to it when the sizes differ.
// Only the first tests for entries without a source; the 16-to-8-bit members scale by `scale`.
#define TVQ_MAP_NORM(suffix, From, To)                                                 \
  __global__ void kernel_mapImageNorm_##suffix(PtrStepSz<From> src, PtrStepSz<To> dst, \
                                               PtrStepSz<float2> map);
#define TVQ_MAP_NORM_SCALED(suffix, From, To)                                          \
  __global__ void kernel_mapImageNorm_##suffix(PtrStepSz<From> src, PtrStepSz<To> dst, \
                                               PtrStepSz<float2> map, float scale);
TVQ_MAP_NORM(uchar, uchar, uchar)
TVQ_MAP_NORM(uchar2, uchar2, uchar2)
TVQ_MAP_NORM(uchar3, uchar3, uchar3)
TVQ_MAP_NORM(ushort, unsigned short, unsigned short)
TVQ_MAP_NORM(ushort2, ushort2, ushort2)
TVQ_MAP_NORM(ushort3, ushort3, ushort3)
TVQ_MAP_NORM_SCALED(ushort_uchar, unsigned short, uchar)
TVQ_MAP_NORM_SCALED(ushort2_uchar2, ushort2, uchar2)
TVQ_MAP_NORM_SCALED(ushort3_uchar3, ushort3, uchar3)
#undef TVQ_MAP_NORM
#undef TVQ_MAP_NORM_SCALED

// Through a normalised table with the source as a texture of normalised floats (three channels
// staged as four).
#define TVQ_MAP_TEXTURE(suffix, To)                                                          \
  __global__ void kernel_mapImageTexture##suffix(cudaTextureObject_t src, PtrStepSz<To> dst, \
                                                 PtrStepSz<float2> map, int sourceWidth,     \
                                                 int sourceHeight);
TVQ_MAP_TEXTURE(Uchar, uchar)
TVQ_MAP_TEXTURE(Uchar2, uchar2)
TVQ_MAP_TEXTURE(Uchar3, uchar3)
TVQ_MAP_TEXTURE(Uchar4, uchar4)
TVQ_MAP_TEXTURE(Ushort, unsigned short)
#undef TVQ_MAP_TEXTURE
// The same with the table too as a texture, read at the output's position.
#define TVQ_MAP_TEX(suffix, To)                                                          \
  __global__ void kernel_mapImageTex##suffix(cudaTextureObject_t src, PtrStepSz<To> dst, \
                                             cudaTextureObject_t map, int sourceWidth,   \
                                             int sourceHeight, int mapWidth, int mapHeight);
TVQ_MAP_TEX(Uchar, uchar)
TVQ_MAP_TEX(Uchar2, uchar2)
TVQ_MAP_TEX(Ushort, unsigned short)
#undef TVQ_MAP_TEX

// Host launchers on `stream`; on the null stream they wait for the device. Both return the first
// error. A region of width or height 0 is the whole sphere, and a field of view of 0 the lens's.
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
