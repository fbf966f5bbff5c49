// The cube blend of two-plane YUV frames: each texel of a 3 x 2 cube layout looks up the panorama
// position it shows in a per-face texture, optionally turns it through the unit-sphere map, and
// blends the two lenses there with per-lens alphas and optional additive gains.
//
// Per-lens buffers are of the template map, mapWidth x mapHeight pixels; face textures hold that
// map's pixel positions and are read at whole texel indices, so they use point filtering.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "gpu/cuda/cud_buffer_dev.h"
#include "gpu/cuda/cud_kernel_helper.h"
#include "platform/cuda/runtime.h"

namespace tvq::stitcher {

template <typename T>
struct CudBufferArray {
  hqc::cud::CudBuffer2DDev<T> lens[2];
};

struct Cube2PanoFace {
  int width;
  int height;
  cudaTextureObject_t texture;
};

struct Cube2PanoMap {
  Cube2PanoFace y[6];
  Cube2PanoFace uv[6];
};

struct ColorGainMapYUV {
  CudBufferArray<int16_t> y;
  CudBufferArray<short2> uv;
};

namespace cuda_kernel {

// The parameter list, which cube_blend_kernels.cu defines the kernels with, and the kernels as
// X(name, element, turn, further parameters...): `turn` is what a member passes for whether to
// turn through the sphere map, its own `rotate` where it takes one.
// clang-format off
#define TVQ_CUBE_BLEND_PARAMS(T)                                                            \
  CudBufferArray<T> sources, hqc::cud::CudBuffer2DDev<T> dst, CudBufferArray<float> alphas, \
      CudBufferArray<float2> maps, hqc::cud::CudBuffer2DDev<unsigned char> lensMask,        \
      hqc::cud::CudBuffer2DDev<float4> sphereMap, Cube2PanoMap cube2PanoMap,                \
      ColorGainMapYUV colorGain, const float3* rotation, int dstWidth, int dstHeight,       \
      int mapWidth, int mapHeight
// clang-format on
#define TVQ_CUBE_BLEND_KERNELS(X)                                    \
  X(AlphaBlendYRotate, unsigned char, true, bool applyGain)          \
  X(AlphaBlendYNoRotate, unsigned char, false, bool applyGain)       \
  X(AlphaBlendY, unsigned char, rotate, bool rotate, bool applyGain) \
  X(AlphaBlendUVRotate, uchar2, true, bool applyGain)                \
  X(AlphaBlendUVNoRotate, uchar2, false, bool applyGain)             \
  X(AlphaBlendUV, uchar2, rotate, bool rotate, bool applyGain)
#define TVQ_DECLARE(name, T, turn, ...) __global__ void name(TVQ_CUBE_BLEND_PARAMS(T), __VA_ARGS__);
TVQ_CUBE_BLEND_KERNELS(TVQ_DECLARE)
#undef TVQ_DECLARE

}  // namespace cuda_kernel

// What one cube blend reads besides the frames.
struct CubeBlendData {
  CudBufferArray<float> alphas;
  CudBufferArray<float2> maps;
  hqc::cud::CudBuffer2DDev<unsigned char> lensMask;
  hqc::cud::CudBuffer2DDev<float4> sphereMap;
  ColorGainMapYUV colorGain;
  const float3* rotation;  // Three rows on the device.
  bool useRotation;
  bool useColorGain;
  int mapWidth;
  int mapHeight;
};

// Blends the Y planes, then the UV planes, of `left` and `right` (lens 0 and 1) into `outY` and
// `outUV`, waiting for the device after each. -10 for an output that is not three faces across
// and two down, a missing face texture, or a plane or table without memory or with rows shorter
// than its width of elements (the sphere map and rotation count only when turning, the gains only
// when applied); -70 with the kernel's name for a CUDA error.
hqc::Status AlphaCubeBlend(hqc::cud::CudBuffer2DDev<unsigned char> leftY,
                           hqc::cud::CudBuffer2DDev<uchar2> leftUV,
                           hqc::cud::CudBuffer2DDev<unsigned char> rightY,
                           hqc::cud::CudBuffer2DDev<uchar2> rightUV,
                           hqc::cud::CudBuffer2DDev<unsigned char> outY,
                           hqc::cud::CudBuffer2DDev<uchar2> outUV, const Cube2PanoMap& faces,
                           const CubeBlendData& data, hqc::cud::CudKernelHelper& yHelper,
                           hqc::cud::CudKernelHelper& uvHelper);

}  // namespace tvq::stitcher
