// What the files of the host runtime share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/cuda/host/emulation.h"
#include "platform/cuda/host/types.h"

namespace hostcuda {

inline constexpr dim3 kMaxBlockSize{1024, 1024, 64};
inline constexpr dim3 kMaxGridSize{INT32_MAX, 65535, 65535};
inline constexpr int kMaxArraySide = 32768;

// Runs the body of the runtime function `name`, unless there is no device or the call is to fail.
// A failure becomes the thread's last error.
cudaError_t Call(std::string_view name, const std::function<cudaError_t()>& body);

int DeviceCount();
std::optional<Device> FindDevice(int index);
// The calling thread's.
int& CurrentDeviceIndex();

enum class ResourceKind { kDeviceMemory, kPinnedMemory, kArray, kTexture, kSurface, kStream };

// Keeps `object` alive on the current device and returns its address, which is its handle.
// `size` is the number of bytes that copies may reach from there.
void* Register(ResourceKind kind, std::shared_ptr<void> object, size_t size = 0);
// Null unless `handle` is a live resource of that kind.
std::shared_ptr<void> Find(ResourceKind kind, const void* handle);
// A null handle is accepted.
cudaError_t Release(ResourceKind kind, const void* handle);
void ReleaseAllOfCurrentDevice();
// Whether the bytes lie within one allocation.
bool IsAllocated(const void* start, size_t size);

// Uninitialised memory, or null if the current device has no room for it.
std::shared_ptr<void> AllocateBytes(size_t rows, size_t row_bytes);

// Rows of bytes on one side of a copy.
struct Rows {
  const void* start;
  size_t pitch;
  bool must_be_allocated;
};
// What CopyRows would answer, without copying.
cudaError_t CheckRows(Rows to, Rows from, size_t row_bytes, size_t rows);
cudaError_t CopyRows(Rows to, Rows from, size_t row_bytes, size_t rows);

// One of the directions the runtime copies in.
inline bool IsCopyKind(cudaMemcpyKind kind) {
  return kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToHost ||
         kind == cudaMemcpyDeviceToDevice;
}

}  // namespace hostcuda
