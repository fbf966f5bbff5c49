/*
 * Manages a two-dimensional block whose rows may be padded, and copies cv::Mat rows to and from
 * it. Create() allocates and owns, while Set() wraps memory of the caller. Where either drops a
 * previous block, Free() runs before SetShape(), because is_host_ must still tell which release
 * call fits the old block. Upload() and Download() refuse host buffers and share Copy().
 */
#include "gpu/cuda/cud_buffer_2d.h"

#include <opencv2/core/mat.hpp>

#include "base/log.h"
#include "gpu/cuda/cuda_error.h"

namespace hqc::cud {

Status CudBuffer2D::Create(int width, int height, int element_size, bool host,
                           uint32_t host_flags) {
  Free();
  owns_data_ = true;
  const char* const call = host ? "cudaMallocHost" : "cudaMallocPitch";
  // The check comes before the sizes become size_t, where a negative one would turn into a huge
  // request.
  if (!SetShape(width, height, element_size, host)) return CudaStatus(cudaErrorInvalidValue, call);

  void* block = nullptr;
  // Pinned rows stay packed, so 640 elements of 3 bytes give a pitch of 1920; cudaMallocPitch()
  // may write back a larger one for alignment.
  size_t pitch = row_bytes_;
  const Status status = CudaStatus(host ? cudaHostAlloc(&block, pitch * height_, host_flags)
                                        : cudaMallocPitch(&block, &pitch, row_bytes_, height_),
                                   call);
  if (status.ok()) {
    data_ = block;
    pitch_ = pitch;
  }
  return status;
}

void CudBuffer2D::Set(void* data, int width, int height, int element_size, size_t pitch,
                      bool host) {
  const bool owns_block = data_ && owns_data_;
  LOG_IF(E, owns_block) << "Error: this will lead to a memory leak";
  // A buffer that is given its own block again must keep it alive.
  if (!owns_block || data != data_) {
    Free();
    owns_data_ = false;
  }
  SetShape(width, height, element_size, host);
  data_ = data;
  pitch_ = pitch;
}

Status CudBuffer2D::Upload(const cv::Mat& image, bool sync, cudaStream_t stream) {
  if (is_host_) return Status(kCudaError, "cuda host memeor needn't upload");
  return Copy(image, cudaMemcpyHostToDevice, sync, stream);
}

Status CudBuffer2D::Download(cv::Mat& image, bool sync, cudaStream_t stream) const {
  if (is_host_) return Status(kCudaError, "cuda host memeor needn't download");
  return Copy(image, cudaMemcpyDeviceToHost, sync, stream);
}

void CudBuffer2D::Free() {
  if (data_ && owns_data_) is_host_ ? cudaFreeHost(data_) : cudaFree(data_);
  data_ = nullptr;
  pitch_ = 0;
}

bool CudBuffer2D::SetShape(int width, int height, int element_size, bool host) {
  width_ = width;
  height_ = height;
  is_host_ = host;
  // The product is tested as an int: 600,000,000 elements of 4 bytes exceed 2,147,483,647 and are
  // refused.
  return !__builtin_mul_overflow(width, element_size, &row_bytes_) && row_bytes_ >= 0 &&
         height >= 0;
}

Status CudBuffer2D::Copy(const cv::Mat& image, cudaMemcpyKind kind, bool sync,
                         cudaStream_t stream) const {
  const char* const call = sync ? "cudaMemcpy2D" : "cudaMemcpy2DAsync";
  const size_t image_row_bytes = image.empty() ? 0 : image.cols * image.elemSize();
  if (image.rows < height_ || image_row_bytes < static_cast<size_t>(row_bytes_)) {
    return CudaStatus(cudaErrorInvalidValue, call);
  }

  struct Side {
    void* data;
    size_t pitch;
  };
  // Set up for an upload; a download swaps the sides. Each side keeps its own pitch, so padding is
  // skipped and the image may be a view into a wider one.
  Side to{data_, pitch_}, from{image.data, image.step[0]};
  if (kind == cudaMemcpyDeviceToHost) std::swap(to, from);
  return CudaStatus(
      sync ? cudaMemcpy2D(to.data, to.pitch, from.data, from.pitch, row_bytes_, height_, kind)
           : cudaMemcpy2DAsync(to.data, to.pitch, from.data, from.pitch, row_bytes_, height_, kind,
                               stream),
      call);
}

}  // namespace hqc::cud
