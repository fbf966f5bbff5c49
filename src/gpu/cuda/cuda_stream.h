#pragma once

#include "base/status.h"
#include "platform/cuda/runtime.h"

namespace hqc::cud {

// Owns a CUDA stream, or stands for the default one until Create() succeeds. Movable, not
// copyable; one thread at a time.
class CudaStream {
 public:
  CudaStream() = default;
  CudaStream(CudaStream&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }
  CudaStream& operator=(CudaStream&& other) noexcept;
  ~CudaStream() { Destroy(); }

  // Replaces any earlier stream by a new one; on failure the object is the default stream.
  Status Create();
  // Waits until the work queued so far is done.
  Status Synchronize() const;
  // Back to the default stream.
  void Destroy();

  cudaStream_t get() const { return stream_; }
  bool is_default() const { return stream_ == nullptr; }

 private:
  cudaStream_t stream_ = nullptr;
};

// Waits for `stream`, or for the whole device when it is the default one; a failure is logged and
// returned as kCudaError.
Status SyncStream(cudaStream_t stream);

}  // namespace hqc::cud
