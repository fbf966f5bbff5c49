/*
 * Allocates and frees one linear block of device or pinned host memory, which Upload() fills in a
 * single copy of the whole size.
 */
#include "gpu/cuda/cud_buffer_1d.h"

#include "gpu/cuda/cuda_error.h"

namespace hqc::cud {

Status CudBuffer1D::Create(uint32_t size, bool host, uint32_t host_flags) {
  Free();
  void* block = nullptr;
  const Status status = host ? CudaStatus(cudaHostAlloc(&block, size, host_flags), "cudaMallocHost")
                             : CudaStatus(cudaMalloc(&block, size), "cudaMalloc");
  if (status.ok()) {
    // Only a successful allocation reaches the members, so after a failure the buffer stays empty
    // as Free() left it.
    data_ = block;
    size_ = size;
    is_host_ = host;
  }
  return status;
}

Status CudBuffer1D::Upload(const void* bytes, bool sync, cudaStream_t stream) {
  if (is_host_) return Status(kCudaError, "cuda host memeor needn't upload");
  constexpr auto kKind = cudaMemcpyHostToDevice;
  return sync ? CudaStatus(cudaMemcpy(data_, bytes, size_, kKind), "cudaMemcpy")
              : CudaStatus(cudaMemcpyAsync(data_, bytes, size_, kKind, stream), "cudaMemcpyAsync");
}

void CudBuffer1D::Free() {
  // Pinned and device memory have separate release calls, so is_host_ must still describe the old
  // block here.
  if (data_) is_host_ ? cudaFreeHost(data_) : cudaFree(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace hqc::cud
