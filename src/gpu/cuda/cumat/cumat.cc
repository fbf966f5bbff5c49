/*
 * Checks the operands of matrix operations for missing storage and forwards to the CUMatImpl
 * behind impl_, which compares sizes and types. A null impl_ is what counts as empty, so a matrix
 * created with zero rows is not empty. Whole-matrix copies make storage for an empty destination;
 * the channel, conversion and raw byte copies log and leave it alone.
 */
#include "gpu/cuda/cumat/cumat.h"

#include <utility>

#include "base/log.h"

namespace hqc {
namespace {

template <typename... Matrices>
bool RequireNonEmpty(const Matrices&... matrices) {
  const bool any_empty = (matrices.empty() || ...);
  LOG_IF(E, any_empty) << "empty";
  return !any_empty;
}

bool Contains(cv::Size size, const cv::Rect& region) {
  // Subtracting in 64 bits avoids the overflow that x + width could cause. In a matrix 10 wide, x
  // = 8 allows a width up to 2, while x = 12 leaves -2, which no accepted width fits.
  return region.x >= 0 && region.width >= 0 && region.width <= int64_t{size.width} - region.x &&
         region.y >= 0 && region.height >= 0 && region.height <= int64_t{size.height} - region.y;
}

}  // namespace

CUMat::CUMat(int rows, int cols, int type) { create(rows, cols, type); }

CUMat::CUMat(const cv::Mat& host) : impl_(std::make_unique<CUMatImpl>(host)) {}

CUMat::CUMat(const cv::cuda::GpuMat& wrapped) : impl_(std::make_unique<CUMatImpl>(wrapped)) {}

CUMat::CUMat(cv::cuda::GpuMat&& taken) : impl_(std::make_unique<CUMatImpl>(std::move(taken))) {}

CUMat::CUMat(const CUMat& parent, const cv::Rect& region) {
  if (parent.empty()) return;
  if (Contains(parent.size(), region)) {
    impl_ = std::make_unique<CUMatImpl_roi>(*parent.impl_, region);
  } else {
    LOG(E) << "region " << region << " is outside the matrix " << parent.size();
  }
}

CUMat CUMat::clone() const {
  CUMat copy;
  copyTo(copy);
  return copy;
}

void CUMat::create(int rows, int cols, int type) {
  // The old storage goes before the new one is allocated, so the two never occupy the device
  // together. Views of memory owned here dangle from this point.
  release();
  if (rows < 0 || cols < 0) {
    LOG(E) << "negative size " << cv::Size(cols, rows);
    return;
  }
  impl_ = std::make_unique<CUMatImpl>(rows, cols, type);
}

const CUMatImpl& CUMat::storage() const {
  // One zero-sized storage stands in for every empty matrix, so the accessors need no null check.
  static const CUMatImpl nothing;
  return impl_ ? *impl_ : nothing;
}

void CUMat::copyFrom(const cv::Mat& host) {
  // A default CUMatImpl has no data, which makes its copyFrom() adopt the source's shape and
  // allocate.
  if (empty()) impl_ = std::make_unique<CUMatImpl>();
  impl_->copyFrom(host);
}

void CUMat::copyFrom(const cv::cuda::GpuMat& device) {
  if (empty()) impl_ = std::make_unique<CUMatImpl>();
  impl_->copyFrom(device);
}

void CUMat::copyTo(cv::Mat& host) const {
  if (RequireNonEmpty(*this)) impl_->copyTo(host);
}

cv::Mat CUMat::download() const { return RequireNonEmpty(*this) ? impl_->download() : cv::Mat(); }

void CUMat::copyTo(CUMat& dst) const {
  if (!RequireNonEmpty(*this)) return;
  if (dst.empty()) dst.create(size(), type());
  impl_->copyTo(*dst.impl_);
}

void CUMat::copyDataTo(CUMat& dst) const {
  if (RequireNonEmpty(*this, dst)) impl_->copyDataTo(*dst.impl_);
}

CUMat& CUMat::add(const CUMat& other) {
  if (RequireNonEmpty(*this, other)) impl_->add(*other.impl_);
  return *this;
}

CUMat& CUMat::subtract(const CUMat& other) {
  if (RequireNonEmpty(*this, other)) impl_->subtract(*other.impl_);
  return *this;
}

CUMat& CUMat::mul(const CUMat& other) {
  if (RequireNonEmpty(*this, other)) impl_->mul(*other.impl_);
  return *this;
}

void CUMat::copyChannelTo(CUMat& dst, int srcChannel, int dstChannel) const {
  if (RequireNonEmpty(*this, dst)) impl_->copyTo(*dst.impl_, srcChannel, dstChannel);
}

void CUMat::convertTo(CUMat& dst) const {
  if (RequireNonEmpty(*this, dst)) impl_->convertTo(*dst.impl_);
}

void CUMat::cvtColorTo(CUMat& dst, int code) const {
  if (RequireNonEmpty(*this, dst)) impl_->cvtColorTo(*dst.impl_, code);
}

void swap(CUMat& a, CUMat& b) {
  LOG_IF(E, !a.storage().Matches(b.storage())) << "swap size not matching. ";
  // Only pointers change hands: no pixels are copied, and views stay on the memory they were made
  // from.
  a.impl_.swap(b.impl_);
}

}  // namespace hqc
