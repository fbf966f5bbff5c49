/*
 * Manages the lifetime of a stream handle, where null stands for the default stream. Create() and
 * move assignment call Destroy() first, so an owned handle is released before it is replaced.
 */
#include "gpu/cuda/cuda_stream.h"

#include "gpu/cuda/cuda_error.h"

namespace hqc::cud {

CudaStream& CudaStream::operator=(CudaStream&& other) noexcept {
  // Without this check a self-move would destroy the stream it has to keep.
  if (this != &other) {
    Destroy();
    stream_ = other.stream_;
    other.stream_ = nullptr;
  }
  return *this;
}

Status CudaStream::Create() {
  Destroy();
  cudaStream_t stream = nullptr;
  const Status status = CudaStatus(cudaStreamCreate(&stream), "cudaStreamCreate");
  if (status.ok()) stream_ = stream;
  return status;
}

Status CudaStream::Synchronize() const { return SyncStream(stream_); }

void CudaStream::Destroy() {
  if (stream_) HandleError(cudaStreamDestroy(stream_));
  stream_ = nullptr;
}

Status SyncStream(cudaStream_t stream) {
  if (!stream) return CudaStatus(cudaDeviceSynchronize(), "cudaDeviceSynchronize");
  return CudaStatus(cudaStreamSynchronize(stream), "cudaStreamSynchronize");
}

}  // namespace hqc::cud
