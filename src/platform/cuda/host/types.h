// The types of the host runtime, under the names that CUDA code expects. Only what our code uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostcuda {

struct Array;
struct Stream;

template <typename T>
struct alignas(2 * sizeof(T)) Vector2 {
  T x, y;
};
template <typename T>
struct Vector3 {
  T x, y, z;
};
template <typename T>
struct alignas(4 * sizeof(T)) Vector4 {
  T x, y, z, w;
};

}  // namespace hostcuda

using uchar2 = hostcuda::Vector2<unsigned char>;
using uchar3 = hostcuda::Vector3<unsigned char>;
using uchar4 = hostcuda::Vector4<unsigned char>;
using short2 = hostcuda::Vector2<short>;
using ushort2 = hostcuda::Vector2<unsigned short>;
using ushort3 = hostcuda::Vector3<unsigned short>;
using uint3 = hostcuda::Vector3<unsigned>;
using float2 = hostcuda::Vector2<float>;
using float3 = hostcuda::Vector3<float>;
using float4 = hostcuda::Vector4<float>;

struct dim3 {
  constexpr dim3(unsigned x = 1, unsigned y = 1, unsigned z = 1) : x(x), y(y), z(z) {}
  unsigned x, y, z;
};

// The numbers appear in log lines, so they are those of the real runtime.
//
// Every enumeration is of int, so that a caller's value outside the named ones is refused or
// answered, never undefined.
enum cudaError_t : int {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidPitchValue = 12,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidChannelDescriptor = 20,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInvalidFilterSetting = 26,
  cudaErrorInvalidNormSetting = 27,
  cudaErrorInvalidDeviceFunction = 98,
  cudaErrorNoDevice = 100,
  cudaErrorInvalidDevice = 101,
  cudaErrorNotSupported = 801,
};

using cudaStream_t = hostcuda::Stream*;

// Devices.

struct cudaDeviceProp {
  char name[256];
  int major, minor;
  size_t totalGlobalMem, totalConstMem, sharedMemPerBlock;
  int l2CacheSize, maxThreadsPerBlock, asyncEngineCount;
  int concurrentKernels, canMapHostMemory, globalL1CacheSupported, localL1CacheSupported;
};

enum cudaDeviceAttr : int {
  cudaDevAttrMaxBlockDimX,
  cudaDevAttrMaxBlockDimY,
  cudaDevAttrMaxBlockDimZ,
  cudaDevAttrMaxGridDimX,
  cudaDevAttrMaxGridDimY,
  cudaDevAttrMaxGridDimZ,
  cudaDevAttrWarpSize = 10,
  cudaDevAttrClockRate,
  cudaDevAttrMemoryClockRate,
  cudaDevAttrComputeMode,
  cudaDevAttrGpuOverlap,
  cudaDevAttrManagedMemory,
  cudaDevAttrDirectManagedMemAccessFromHost,
  cudaDevAttrMaxTexture2DWidth,
  cudaDevAttrMaxTexture2DHeight,
  cudaDevAttrMaxSurface2DWidth,
  cudaDevAttrMaxSurface2DHeight,
};

enum cudaLimit : int { cudaLimitStackSize, cudaLimitMallocHeapSize };
enum cudaFuncCache : int { cudaFuncCachePreferNone = 0 };

struct cudaFuncAttributes {
  int maxThreadsPerBlock;
};

// Memory.

enum cudaMemcpyKind : int {
  cudaMemcpyHostToDevice,
  cudaMemcpyDeviceToHost,
  cudaMemcpyDeviceToDevice
};

// Arrays. Within one, positions and extents count elements; within linear memory, x counts bytes.

using cudaArray_t = hostcuda::Array*;

inline constexpr unsigned cudaArrayDefault = 0;
inline constexpr unsigned cudaArrayLayered = 1;
inline constexpr unsigned cudaArraySurfaceLoadStore = 2;

enum cudaChannelFormatKind : int {
  cudaChannelFormatKindSigned,
  cudaChannelFormatKindUnsigned,
  cudaChannelFormatKindFloat,
};

struct cudaChannelFormatDesc {
  int x, y, z, w;  // Bits per channel; 0 for a channel that is absent.
  cudaChannelFormatKind f;
};

struct cudaExtent {
  size_t width, height, depth;
};
struct cudaPos {
  size_t x, y, z;
};
struct cudaPitchedPtr {
  void* ptr;
  size_t pitch, xsize, ysize;
};

// Each side is an array or linear memory.
struct cudaMemcpy3DParms {
  cudaArray_t srcArray;
  cudaPos srcPos;
  cudaPitchedPtr srcPtr;
  cudaArray_t dstArray;
  cudaPos dstPos;
  cudaPitchedPtr dstPtr;
  cudaExtent extent;
  cudaMemcpyKind kind;
};

// Textures and surfaces.

using cudaTextureObject_t = unsigned long long;
using cudaSurfaceObject_t = unsigned long long;

enum cudaTextureAddressMode : int {
  cudaAddressModeWrap = 0,
  cudaAddressModeClamp = 1,
  cudaAddressModeMirror = 2,
  cudaAddressModeBorder = 3,
};
enum cudaTextureFilterMode : int { cudaFilterModePoint = 0, cudaFilterModeLinear = 1 };
enum cudaTextureReadMode : int { cudaReadModeElementType = 0, cudaReadModeNormalizedFloat = 1 };

struct cudaTextureDesc {
  cudaTextureAddressMode addressMode[3];
  cudaTextureFilterMode filterMode;
  cudaTextureReadMode readMode;
  int normalizedCoords;
};

enum cudaResourceType : int { cudaResourceTypeArray };

struct cudaResourceDesc {
  cudaResourceType resType;
  struct {
    struct {
      cudaArray_t array;
    } array;
  } res;
};
