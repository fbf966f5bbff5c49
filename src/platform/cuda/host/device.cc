/*
 * Answers the runtime's questions about versions, devices, limits and kernels, and selects or
 * resets the current device. Queries with a single answer go through Answer, and calls that name a
 * device go through WithDevice, which finds it first. Both run inside Call, as do the remaining
 * functions apart from cudaGetErrorString. The index that cudaSetDevice stores is what
 * cudaGetDevice, cudaFuncGetAttributes and cudaDeviceReset read later.
 */
#include "platform/cuda/host/api.h"
#include "platform/cuda/host/state.h"

namespace hostcuda {
namespace {

// 10020 stands for major 10, minor 2. The runtime and driver queries both return it, so the two
// never disagree.
constexpr int kInterfaceVersion = 10020;  // 1000 × major + 10 × minor.
constexpr int kWarpSize = 32;

// The block and grid limits are the constants that RunGrid enforces, and the texture and surface
// limits are the one that MakeArray enforces, so a configuration within the reported sides is not
// refused for its sides.
int AttributeValue(cudaDeviceAttr attribute) {
  switch (attribute) {
    case cudaDevAttrMaxBlockDimX:
      return kMaxBlockSize.x;
    case cudaDevAttrMaxBlockDimY:
      return kMaxBlockSize.y;
    case cudaDevAttrMaxBlockDimZ:
      return kMaxBlockSize.z;
    case cudaDevAttrMaxGridDimX:
      return kMaxGridSize.x;
    case cudaDevAttrMaxGridDimY:
      return kMaxGridSize.y;
    case cudaDevAttrMaxGridDimZ:
      return kMaxGridSize.z;
    case cudaDevAttrWarpSize:
      return kWarpSize;
    case cudaDevAttrMaxTexture2DWidth:
    case cudaDevAttrMaxTexture2DHeight:
    case cudaDevAttrMaxSurface2DWidth:
    case cudaDevAttrMaxSurface2DHeight:
      return kMaxArraySide;
    default:
      return 0;  // Clocks and features that an emulated device does not have.
  }
}

// The body of a query that has one answer.
template <typename T>
cudaError_t Answer(std::string_view name, T* result, T value) {
  // A null result pointer is reported as an error inside Call, and nothing is written.
  return Call(name, [&] {
    if (!result) return cudaErrorInvalidValue;
    *result = value;
    return cudaSuccess;
  });
}

// The same for a call about a device, which must exist.
template <typename Body>
cudaError_t WithDevice(std::string_view name, int index, Body body) {
  return Call(name, [&] {
    // The device is looked up before the body runs, so a wrong index is reported ahead of a null
    // output pointer. `device` stays in scope for the whole body, which receives a reference to
    // it.
    const auto device = FindDevice(index);
    return device ? body(*device) : cudaErrorInvalidDevice;
  });
}

}  // namespace
}  // namespace hostcuda

inline namespace hostcuda_api {

using namespace hostcuda;

// Does not go through Call, so asking for a text leaves the thread's last error alone. The strings
// are literals, which the caller must not free.
const char* cudaGetErrorString(cudaError_t error) {
  static constexpr struct {
    cudaError_t error;
    const char* text;
  } kTexts[] = {
      {cudaSuccess, "no error"},
      {cudaErrorInvalidValue, "invalid argument"},
      {cudaErrorMemoryAllocation, "out of memory"},
      {cudaErrorInvalidConfiguration, "invalid launch configuration"},
      {cudaErrorInvalidPitchValue, "invalid pitch"},
      {cudaErrorInvalidDevicePointer, "invalid device pointer"},
      {cudaErrorInvalidChannelDescriptor, "invalid channel format"},
      {cudaErrorInvalidMemcpyDirection, "invalid copy direction"},
      {cudaErrorInvalidFilterSetting, "linear filtering needs a float result"},
      {cudaErrorInvalidNormSetting, "this format cannot be read as normalised float"},
      {cudaErrorInvalidDeviceFunction, "invalid device function"},
      {cudaErrorNoDevice, "no CUDA device"},
      {cudaErrorInvalidDevice, "invalid device number"},
      {cudaErrorNotSupported, "operation not supported"},
  };
  // A code without an entry falls through to the general text, so the result is never null.
  for (const auto& entry : kTexts) {
    if (entry.error == error) return entry.text;
  }
  return "unknown error";
}

cudaError_t cudaRuntimeGetVersion(int* version) {
  return Answer(__func__, version, kInterfaceVersion);
}

cudaError_t cudaDriverGetVersion(int* version) {
  return Answer(__func__, version, kInterfaceVersion);
}

// A count of 0 is returned as a success, since Answer does not look at the value.
cudaError_t cudaGetDeviceCount(int* count) { return Answer(__func__, count, DeviceCount()); }

// Reports the stored index without checking that such a device exists.
cudaError_t cudaGetDevice(int* device) { return Answer(__func__, device, CurrentDeviceIndex()); }

cudaError_t cudaSetDevice(int device) {
  return WithDevice(__func__, device, [&](const Device&) {
    // CurrentDeviceIndex returns a reference to this thread's index. It is assigned only once the
    // device has been found, so a failed call keeps the previous choice.
    CurrentDeviceIndex() = device;
    return cudaSuccess;
  });
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* properties, int device) {
  return WithDevice(__func__, device, [&](const Device& found) {
    if (!properties) return cudaErrorInvalidValue;
    *properties = {};
    // std::string::copy writes no terminator. The structure was zeroed just before and the last
    // byte is left out of the copy, so the name ends in a zero even when it is cut short.
    found.name.copy(properties->name, sizeof properties->name - 1);
    properties->major = found.major;
    properties->minor = found.minor;
    properties->totalGlobalMem = found.memory;
    properties->maxThreadsPerBlock = found.max_threads_per_block;
    properties->canMapHostMemory = 1;
    return cudaSuccess;
  });
}

// An attribute that AttributeValue does not know gives 0 and success, not an error.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attribute, int device) {
  return WithDevice(__func__, device, [&](const Device&) {
    if (!value) return cudaErrorInvalidValue;
    *value = AttributeValue(attribute);
    return cudaSuccess;
  });
}

// Kernels have no stack or heap set aside for them.
cudaError_t cudaDeviceGetLimit(size_t* value, cudaLimit /*limit*/) {
  // The answer is the same for every limit, so the parameter is unnamed.
  return Answer(__func__, value, size_t{0});
}

cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* preference) {
  return Answer(__func__, preference, cudaFuncCachePreferNone);
}

// The kernel pointer is only compared with null. Just `maxThreadsPerBlock` is written, so the
// other fields keep what the caller had in them.
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attributes, const void* kernel) {
  return Call(__func__, [&] {
    const auto device = FindDevice(CurrentDeviceIndex());
    if (!device) return cudaErrorInvalidDevice;
    if (!kernel) return cudaErrorInvalidDeviceFunction;
    if (!attributes) return cudaErrorInvalidValue;
    attributes->maxThreadsPerBlock = device->max_threads_per_block;
    return cudaSuccess;
  });
}

// There is nothing to wait for: RunGrid returns after its last task, and the asynchronous copies
// are complete when they return.
cudaError_t cudaDeviceSynchronize() {
  return Call(__func__, [] { return cudaSuccess; });
}

// Needs a valid current device; otherwise it fails and releases nothing.
cudaError_t cudaDeviceReset() {
  return WithDevice(__func__, CurrentDeviceIndex(), [](const Device&) {
    ReleaseAllOfCurrentDevice();
    return cudaSuccess;
  });
}

}  // namespace hostcuda_api
