// The storage behind hqc::CUMat, whose header describes the operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core/cuda.hpp>
#include <source_location>

#include "gpu/cuda/primitives/primitives.h"

namespace hqc {

// Pitched device memory, owned or borrowed, with an OpenCV element type.
class CUMatImpl {
 public:
  CUMatImpl() = default;
  // A negative side is logged and gives a storage of no rows and no columns.
  CUMatImpl(int rows, int cols, int type);
  explicit CUMatImpl(const cv::Mat& host);
  explicit CUMatImpl(const cv::cuda::GpuMat& wrapped);
  explicit CUMatImpl(cv::cuda::GpuMat&& taken);
  CUMatImpl(const CUMatImpl& other);
  CUMatImpl(CUMatImpl&& other) noexcept { swap(other); }
  CUMatImpl& operator=(CUMatImpl&& other) noexcept;
  virtual ~CUMatImpl();

  void swap(CUMatImpl& other) noexcept;

  virtual uint8_t* ptr(int row) const { return data + row * pitch; }
  int depth() const { return CV_MAT_DEPTH(type); }
  int channels() const { return CV_MAT_CN(type); }
  cv::Size size() const { return {cols, rows}; }
  bool Matches(const CUMatImpl& other) const {
    return size() == other.size() && type == other.type;
  }
  primitives::Image image() const { return {data, pitch, cols, rows, type}; }
  cv::cuda::GpuMat toGpuMat() const { return {rows, cols, type, data, pitch}; }

  void copyFrom(const cv::Mat& host);
  void copyFrom(const cv::cuda::GpuMat& device);
  void copyTo(cv::Mat& host) const;
  void copyTo(CUMatImpl& dst) const;
  void copyDataTo(CUMatImpl& dst) const;
  cv::Mat download() const;

  void add(const CUMatImpl& other);
  void subtract(const CUMatImpl& other);
  void mul(const CUMatImpl& other);

  void copyTo(CUMatImpl& dst, int src_channel, int dst_channel) const;
  void convertTo(CUMatImpl& dst) const;
  void cvtColorTo(CUMatImpl& dst, int code) const;

  int cols = 0;
  int rows = 0;
  bool borrowed = false;
  uint8_t* data = nullptr;
  int type = 0;
  size_t rowBytes = 0;
  size_t pitch = 0;

 protected:
  void SetShape(cv::Size size, int new_type);

 private:
  void Allocate();
  void Fill(cv::Size size, int source_type, const void* source, size_t step, cudaMemcpyKind kind);
};

// A borrowed rectangle of another storage, which must contain it.
class CUMatImpl_roi : public CUMatImpl {
 public:
  CUMatImpl_roi(const CUMatImpl& parent, const cv::Rect& region);

  int x, y, width, height;
  size_t offset;  // Bytes from the parent's first element.
};

// Logs a primitive's failure, if it failed.
void HandlePrimitiveResult(cudaError_t error,
                           std::source_location where = std::source_location::current());

}  // namespace hqc
