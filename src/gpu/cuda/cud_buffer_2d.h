#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "gpu/cuda/cud_buffer_dev.h"
#include "platform/cuda/runtime.h"

namespace cv {
class Mat;
}

namespace hqc::cud {

// Rows of device memory or of pinned host memory, owned or wrapped. One thread at a time.
class CudBuffer2D {
 public:
  CudBuffer2D() = default;
  CudBuffer2D(const CudBuffer2D&) = delete;
  CudBuffer2D& operator=(const CudBuffer2D&) = delete;
  ~CudBuffer2D() { Free(); }

  // Replaces any earlier block. `host_flags` are those of cudaHostAlloc().
  Status Create(int width, int height, int element_size, bool host = false,
                uint32_t host_flags = 0);

  // Wraps memory that the caller keeps alive. Meant for a buffer that owns no block: one that does
  // complains and frees it.
  void Set(void* data, int width, int height, int element_size, size_t pitch, bool host);

  // Copy a device buffer's rows. The image must hold at least as many, each at least as long, and
  // an asynchronous copy uses it until `stream` is synchronised.
  Status Upload(const cv::Mat& image, bool sync = true, cudaStream_t stream = nullptr);
  Status Download(cv::Mat& image, bool sync = true, cudaStream_t stream = nullptr) const;

  void* data() const { return data_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int row_bytes() const { return row_bytes_; }
  size_t pitch() const { return pitch_; }
  bool is_host() const { return is_host_; }
  bool owns_data() const { return owns_data_; }

  template <typename T>
  CudBuffer2DDev<T> GetDev() const {
    return {width_, height_, static_cast<int>(pitch_), static_cast<T*>(data_)};
  }

 private:
  void Free();
  // False if a row's size does not fit an int.
  bool SetShape(int width, int height, int element_size, bool host);
  Status Copy(const cv::Mat& image, cudaMemcpyKind kind, bool sync, cudaStream_t stream) const;

  void* data_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int row_bytes_ = 0;
  size_t pitch_ = 0;
  bool is_host_ = false;
  bool owns_data_ = true;
};

}  // namespace hqc::cud
