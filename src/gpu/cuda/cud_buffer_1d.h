#pragma once

#include <cstdint>

#include "base/status.h"
#include "gpu/cuda/cud_buffer_dev.h"
#include "platform/cuda/runtime.h"

namespace hqc::cud {

// A block of device memory or of pinned host memory. One thread at a time.
class CudBuffer1D {
 public:
  CudBuffer1D() = default;
  CudBuffer1D(const CudBuffer1D&) = delete;
  CudBuffer1D& operator=(const CudBuffer1D&) = delete;
  ~CudBuffer1D() { Free(); }

  // Replaces any earlier block. `host_flags` are those of cudaHostAlloc().
  Status Create(uint32_t size, bool host = false, uint32_t host_flags = 0);

  // Fills a device buffer from size() bytes, which an asynchronous copy reads until `stream` is
  // synchronised.
  Status Upload(const void* bytes, bool sync = true, cudaStream_t stream = nullptr);

  void* data() const { return data_; }
  uint32_t size() const { return size_; }
  bool is_host() const { return is_host_; }

  template <typename T>
  CudBuffer1DDev<T> GetDev() const {
    return {static_cast<int>(size_ / sizeof(T)), static_cast<T*>(data_)};
  }

 private:
  void Free();

  void* data_ = nullptr;
  uint32_t size_ = 0;
  bool is_host_ = false;
};

}  // namespace hqc::cud
