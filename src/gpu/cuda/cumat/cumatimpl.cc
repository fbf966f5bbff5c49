/*
 * Allocates, borrows, copies and frees pitched device memory. The destructor frees `data` unless
 * `borrowed` is set, so code that changes one must keep the other in step. Uploads and device
 * copies into a storage meet in Fill(), which allocates on first use and later accepts only the
 * same shape.
 */
#include "gpu/cuda/cumat/cumatimpl.h"

#include <utility>

#include "base/log.h"
#include "gpu/cuda/cuda_error.h"

namespace hqc {

CUMatImpl::CUMatImpl(int rows, int cols, int type) {
  if (rows < 0 || cols < 0) {
    LOG(E) << "negative size " << cv::Size(cols, rows);
    SetShape({}, type);
    return;
  }
  SetShape({cols, rows}, type);
  Allocate();
}

CUMatImpl::CUMatImpl(const cv::Mat& host) { copyFrom(host); }

CUMatImpl::CUMatImpl(const cv::cuda::GpuMat& wrapped)
    : borrowed(true), data(wrapped.data), pitch(wrapped.step) {
  SetShape(wrapped.size(), wrapped.type());
}

// Starts as a borrower: std::as_const() selects the wrapping constructor, and an early return
// leaves it that way.
CUMatImpl::CUMatImpl(cv::cuda::GpuMat&& taken) : CUMatImpl(std::as_const(taken)) {
  // The pointer of a region that starts inside its allocation cannot be freed.
  if (!taken.refcount || *taken.refcount != 1 || taken.data != taken.datastart) return;
  *taken.refcount = 2;  // Its last release must leave the memory to us.
  borrowed = false;
}

// Duplicates the pixels even if the source only borrows them, so the copy has its own memory and
// pitch.
CUMatImpl::CUMatImpl(const CUMatImpl& other) : CUMatImpl(other.rows, other.cols, other.type) {
  other.copyTo(*this);
}

CUMatImpl& CUMatImpl::operator=(CUMatImpl&& other) noexcept {
  // Emptying `other` first makes self-assignment work, as the swap below brings the memory back.
  // The previous contents leave with `incoming`.
  CUMatImpl incoming(std::move(other));
  // Memory that both refer to lives on, and stays owned if either owned it.
  if (data == incoming.data && !borrowed) {
    // Ownership moves to `incoming` and returns with the swap, so the destructor of `incoming`
    // finds a borrowed block and does not free it.
    incoming.borrowed = false;
    borrowed = true;
  }
  swap(incoming);
  return *this;
}

CUMatImpl::~CUMatImpl() {
  if (!borrowed && data) HandleError(cudaFree(data));
}

void CUMatImpl::swap(CUMatImpl& other) noexcept {
  std::swap(cols, other.cols);
  std::swap(rows, other.rows);
  std::swap(borrowed, other.borrowed);
  std::swap(data, other.data);
  std::swap(type, other.type);
  std::swap(rowBytes, other.rowBytes);
  std::swap(pitch, other.pitch);
}

void CUMatImpl::copyFrom(const cv::Mat& host) {
  Fill({host.cols, host.rows}, host.type(), host.data, host.step[0], cudaMemcpyHostToDevice);
}

void CUMatImpl::copyFrom(const cv::cuda::GpuMat& device) {
  Fill(device.size(), device.type(), device.data, device.step, cudaMemcpyDeviceToDevice);
}

void CUMatImpl::copyTo(cv::Mat& host) const {
  host.create(rows, cols, type);
  HandleError(
      cudaMemcpy2D(host.data, host.step[0], data, pitch, rowBytes, rows, cudaMemcpyDeviceToHost));
}

void CUMatImpl::copyTo(CUMatImpl& dst) const {
  // Row lengths are compared in bytes, so types may differ: 4 columns of CV_8UC3 match 12 of
  // CV_8UC1.
  if (dst.rowBytes != rowBytes || dst.rows < rows) {
    LOG(E) << "copyTo: size not match";
  } else if (dst.data != data) {
    copyDataTo(dst);
  }
}

void CUMatImpl::copyDataTo(CUMatImpl& dst) const {
  HandleError(
      cudaMemcpy2D(dst.data, dst.pitch, data, pitch, rowBytes, rows, cudaMemcpyDeviceToDevice));
}

cv::Mat CUMatImpl::download() const {
  cv::Mat host;
  copyTo(host);
  return host;
}

void CUMatImpl::SetShape(cv::Size size, int new_type) {
  cols = size.width;
  rows = size.height;
  type = new_type;
  // Widening before the product avoids int overflow; 640 columns of CV_8UC3 give 1920 bytes.
  rowBytes = static_cast<size_t>(cols) * CV_ELEM_SIZE(type);
}

void CUMatImpl::Allocate() {
  void* block = nullptr;
  // The runtime chooses the pitch, which may exceed rowBytes, so rows must be addressed through
  // it.
  HandleError(cudaMallocPitch(&block, &pitch, rowBytes, rows));
  data = static_cast<uint8_t*>(block);
  borrowed = false;
}

void CUMatImpl::Fill(cv::Size size, int source_type, const void* source, size_t step,
                     cudaMemcpyKind kind) {
  // A storage that has memory is not reallocated, so views of it stay valid across copyFrom().
  if (!data) {
    SetShape(size, source_type);
    Allocate();
  } else if (size != this->size() || source_type != type) {
    LOG(E) << "Object not empty, copyFrom() denied";
    return;
  }
  HandleError(cudaMemcpy2D(data, pitch, source, step, rowBytes, rows, kind));
}

// With a parent pitch of 512, a CV_8UC3 region at x = 10, y = 2 starts at 2 * 512 + 10 * 3 = 1054
// bytes. The offset reads the members x and y, so they must stay declared before it.
CUMatImpl_roi::CUMatImpl_roi(const CUMatImpl& parent, const cv::Rect& region)
    : x(region.x),
      y(region.y),
      width(region.width),
      height(region.height),
      offset(y * parent.pitch + static_cast<size_t>(x) * CV_ELEM_SIZE(parent.type)) {
  SetShape(region.size(), parent.type);
  borrowed = true;
  // Adding the offset to a null pointer would yield something that passes for memory.
  data = parent.data ? parent.data + offset : nullptr;
  pitch = parent.pitch;
}

void HandlePrimitiveResult(cudaError_t error, std::source_location where) {
  if (error == cudaErrorNotSupported) {
    LOG(E) << "unknown data type";
  } else {
    // Passing `where` on makes the log name the caller's line instead of this one.
    HandleError(error, where);
  }
}

}  // namespace hqc
