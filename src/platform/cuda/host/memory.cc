/*
 * Allocates, frees and copies the linear memory that stands for device and pinned host memory.
 * Allocation goes through Allocate, which gets bytes from AllocateBytes and registers them under a
 * kind, and the free functions release under the same kind. Copies become rows with a pitch, which
 * CopyRows moves after CheckRows has accepted both sides. AllocateBytes, CheckRows and CopyRows
 * also serve arrays.
 */
#include <cstdlib>
#include <cstring>

#include "platform/cuda/host/api.h"
#include "platform/cuda/host/state.h"

namespace hostcuda {
namespace {

// Serves both as the alignment of each allocation's start and as the unit of pitches, so the rows
// of a pitched allocation are aligned as well.
constexpr size_t kAlignment = 256;

// Once `pointer` itself is valid, the target is null after any failure.
cudaError_t Allocate(ResourceKind kind, void** pointer, size_t rows, size_t row_bytes) {
  if (!pointer) return cudaErrorInvalidValue;
  *pointer = nullptr;
  // An empty request succeeds with a null pointer. It must not reach AllocateBytes, which divides
  // by `row_bytes`.
  if (rows == 0 || row_bytes == 0) return cudaSuccess;
  auto bytes = AllocateBytes(rows, row_bytes);
  if (!bytes) return cudaErrorMemoryAllocation;
  *pointer = Register(kind, std::move(bytes), rows * row_bytes);
  return cudaSuccess;
}

// Needs at least one row, which CheckRows ensures, since `rows - 1` would wrap at 0. The last row
// counts without its padding: 3 rows of 100 bytes at a pitch of 256 span 2 * 256 + 100 = 612
// bytes. A span that overflows is refused.
bool IsUsable(const Rows& side, size_t row_bytes, size_t rows) {
  size_t span;
  if (__builtin_mul_overflow(side.pitch, rows - 1, &span) ||
      __builtin_add_overflow(span, row_bytes, &span)) {
    return false;
  }
  return side.must_be_allocated ? IsAllocated(side.start, span) : side.start != nullptr;
}

cudaError_t Copy(std::string_view name, void* to, size_t to_pitch, const void* from,
                 size_t from_pitch, size_t row_bytes, size_t rows, cudaMemcpyKind kind) {
  return Call(name, [&] {
    if (!IsCopyKind(kind)) return cudaErrorInvalidMemcpyDirection;
    // The kind decides which side must lie in a known allocation: the target for host to device,
    // the source for device to host, and both for device to device.
    return CopyRows({to, to_pitch, kind != cudaMemcpyDeviceToHost},
                    {from, from_pitch, kind != cudaMemcpyHostToDevice}, row_bytes, rows);
  });
}

}  // namespace

// Returns null when there is no current device, the request exceeds the device's memory, or the
// system has none left. `row_bytes` must not be 0.
std::shared_ptr<void> AllocateBytes(size_t rows, size_t row_bytes) {
  const auto device = FindDevice(CurrentDeviceIndex());
  void* bytes = nullptr;
  // Dividing keeps the comparison from overflowing, and once it passes the product below fits. The
  // limit applies to this request alone, not to the sum of live allocations.
  if (!device || rows > device->memory / row_bytes ||
      posix_memalign(&bytes, kAlignment, rows * row_bytes) != 0) {
    return nullptr;
  }
  return {bytes, std::free};
}

// An empty copy succeeds before pitches or pointers are looked at, so null pointers are accepted
// there.
cudaError_t CheckRows(Rows to, Rows from, size_t row_bytes, size_t rows) {
  if (row_bytes == 0 || rows == 0) return cudaSuccess;
  if (to.pitch < row_bytes || from.pitch < row_bytes) return cudaErrorInvalidPitchValue;
  if (!IsUsable(to, row_bytes, rows) || !IsUsable(from, row_bytes, rows)) {
    return cudaErrorInvalidValue;
  }
  return cudaSuccess;
}

cudaError_t CopyRows(Rows to, Rows from, size_t row_bytes, size_t rows) {
  if (const cudaError_t error = CheckRows(to, from, row_bytes, rows)) return error;
  // Rows stores both sides as pointers to const, so the target's constness is cast away here.
  auto* const target = static_cast<uint8_t*>(const_cast<void*>(to.start));
  const auto* const source = static_cast<const uint8_t*>(from.start);
  for (size_t y = 0; y < rows; ++y) {
    // memmove allows the source and target of a row to overlap.
    std::memmove(target + y * to.pitch, source + y * from.pitch, row_bytes);
  }
  return cudaSuccess;
}

}  // namespace hostcuda

inline namespace hostcuda_api {

using namespace hostcuda;

// Plain memory is a single row of `size` bytes.
cudaError_t cudaMalloc(void** pointer, size_t size) {
  return Call(__func__, [&] { return Allocate(ResourceKind::kDeviceMemory, pointer, 1, size); });
}

cudaError_t cudaMallocPitch(void** pointer, size_t* pitch, size_t row_bytes, size_t rows) {
  return Call(__func__, [&] {
    // Every row gets padding, so that code which takes the row size for the pitch goes wrong.
    const size_t padded = (row_bytes / kAlignment + 1) * kAlignment;
    // Near the top of size_t the rounding wraps to a smaller number, which shows that the size
    // cannot be met. Otherwise 100 bytes become 256, and 256 become 512.
    if (padded < row_bytes) return cudaErrorMemoryAllocation;
    // Tested before allocating, so that no memory is registered whose pitch could not be returned.
    if (!pitch) return cudaErrorInvalidValue;
    // `padded` is at least 256 even for empty rows, so a row size of 0 is passed on as 0 rows to
    // count as an empty request.
    const cudaError_t error =
        Allocate(ResourceKind::kDeviceMemory, pointer, row_bytes == 0 ? 0 : rows, padded);
    if (error == cudaSuccess) *pitch = *pointer ? padded : 0;
    return error;
  });
}

cudaError_t cudaHostAlloc(void** pointer, size_t size, unsigned /*flags*/) {
  return Call(__func__, [&] { return Allocate(ResourceKind::kPinnedMemory, pointer, 1, size); });
}

cudaError_t cudaFree(void* pointer) {
  return Call(__func__, [&] { return Release(ResourceKind::kDeviceMemory, pointer); });
}

cudaError_t cudaFreeHost(void* pointer) {
  return Call(__func__, [&] { return Release(ResourceKind::kPinnedMemory, pointer); });
}

cudaError_t cudaMemcpy(void* to, const void* from, size_t size, cudaMemcpyKind kind) {
  return Copy(__func__, to, size, from, size, size, 1, kind);
}

// The copy is done before this returns, and the stream is ignored.
cudaError_t cudaMemcpyAsync(void* to, const void* from, size_t size, cudaMemcpyKind kind,
                            cudaStream_t) {
  return Copy(__func__, to, size, from, size, size, 1, kind);
}

cudaError_t cudaMemcpy2D(void* to, size_t to_pitch, const void* from, size_t from_pitch,
                         size_t row_bytes, size_t rows, cudaMemcpyKind kind) {
  return Copy(__func__, to, to_pitch, from, from_pitch, row_bytes, rows, kind);
}

cudaError_t cudaMemcpy2DAsync(void* to, size_t to_pitch, const void* from, size_t from_pitch,
                              size_t row_bytes, size_t rows, cudaMemcpyKind kind, cudaStream_t) {
  return Copy(__func__, to, to_pitch, from, from_pitch, row_bytes, rows, kind);
}

}  // namespace hostcuda_api
