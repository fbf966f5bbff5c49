// The GPU matrix: an image of an OpenCV element type in pitched device memory.
//
// Nothing here returns a status. A CUDA error, a size or type that does not fit and an empty
// operand are logged, and the destination stays as it was. Copies are complete when they return;
// kernels may still run, on the default stream. One thread at a time per matrix.
#pragma once

#include <memory>
#include <opencv2/core/cuda.hpp>

#include "gpu/cuda/cumat/cumatimpl.h"

namespace hqc {

enum CUMatInterpolation : int {
  kResizeLinear = 0,  // OpenCV numbers these two the other way round.
  kResizeNearest = 1,
  kResizeLanczos = 2,
  kResizeSuperSampling = 4,
};

enum CUMatColorCode : int { kRgbToBgr = 0, kRgbToGray = 1, kBgrToGray = 2, kBgrToRgb = 3 };

// Move-only: share with view() or a region, duplicate with clone(). A view and a wrapped GpuMat
// do not keep their memory alive.
class CUMat {
 public:
  CUMat() = default;
  CUMat(int rows, int cols, int type);
  // Uploads.
  explicit CUMat(const cv::Mat& host);
  // Borrows.
  explicit CUMat(const cv::cuda::GpuMat& wrapped);
  // Takes the memory over from its only holder; otherwise borrows.
  explicit CUMat(cv::cuda::GpuMat&& taken);
  // A view. Empty if `region` reaches outside the parent.
  CUMat(const CUMat& parent, const cv::Rect& region);

  CUMat operator()(const cv::Rect& region) const { return {*this, region}; }
  CUMat view() const { return {*this, cv::Rect({}, size())}; }
  CUMat clone() const;

  // Always allocates anew. A negative side is logged and leaves the matrix empty.
  void create(int rows, int cols, int type);
  void create(cv::Size size, int type) { create(size.height, size.width, type); }
  void release() { impl_.reset(); }

  // An empty matrix answers with zeros.
  bool empty() const { return !impl_; }
  const CUMatImpl& storage() const;
  cv::Size size() const { return storage().size(); }
  int cols() const { return storage().cols; }
  int rows() const { return storage().rows; }
  int type() const { return storage().type; }
  size_t step() const { return storage().pitch; }
  uint8_t* data() const { return storage().data; }
  bool isBorrowed() const { return storage().borrowed; }
  bool isContinuous() const { return step() == storage().rowBytes; }
  // A header over the same memory, which owns nothing.
  cv::cuda::GpuMat toGpuMat() const { return storage().toGpuMat(); }

  // An empty matrix takes the source's size and type; any other must have them.
  void copyFrom(const cv::Mat& host);
  void copyFrom(const cv::cuda::GpuMat& device);
  void upload(const cv::Mat& host) { copyFrom(host); }

  // Re-creates `host` unless it has this size and type.
  void copyTo(cv::Mat& host) const;
  void download(cv::Mat& host) const { copyTo(host); }
  cv::Mat download() const;
  // Allocates an empty `dst`; any other needs rows of the same length, and enough of them.
  void copyTo(CUMat& dst) const;
  // Copies the rows' bytes into a `dst` that the caller knows to be large enough.
  void copyDataTo(CUMat& dst) const;

  // Element-wise and saturating, for 1 or 3 channels of CV_8U, CV_16U or CV_32F.
  CUMat& add(const CUMat& other);
  CUMat& subtract(const CUMat& other);
  CUMat& mul(const CUMat& other);
  CUMat& operator+=(const CUMat& other) { return add(other); }
  CUMat& operator-=(const CUMat& other) { return subtract(other); }
  CUMat& operator*=(const CUMat& other) { return mul(other); }

  // These write into a `dst` that exists and has this size.
  void copyChannelTo(CUMat& dst, int srcChannel, int dstChannel) const;
  // To the depth of `dst`, without scaling; rounds half away from zero and saturates.
  void convertTo(CUMat& dst) const;
  // `code` is a CUMatColorCode; any other does nothing. Grey has the weights of BT.709.
  void cvtColorTo(CUMat& dst, int code) const;

  // Complains if the two differ in size or type, and exchanges them all the same.
  friend void swap(CUMat& a, CUMat& b);

 private:
  std::unique_ptr<CUMatImpl> impl_;
};

void swap(CUMat& a, CUMat& b);

// The functions below take the types of CUMat::add() and write into a `dst` that exists.

void add(const CUMat& a, const CUMat& b, CUMat& dst);
void subtract(const CUMat& a, const CUMat& b, CUMat& dst);
void multiply(const CUMat& a, const CUMat& b, CUMat& dst);

// Scales to the size of `dst`, with pixel centres at +0.5 as in cv::resize().
// `interpolation` is a CUMatInterpolation.
void resize(const CUMat& src, CUMat& dst, int interpolation);

// Both filters replicate the border.
// A square mask with the weights that cv::getGaussianKernel() derives from its size. Not in place.
void gaussian(const CUMat& src, CUMat& dst, int ksize);
// Two passes through `buffer`, each truncating integer results. A `sigmaY` of 0 means `sigmaX`.
// The result is complete on return.
void gaussian(const CUMat& src, CUMat& dst, CUMat& buffer, cv::Size ksize, float sigmaX,
              float sigmaY);

struct CUMatImplFilter {
  // The side of the mask used for `ksize`: itself if odd and from 3 to 15, otherwise 5.
  static int maskSize(int ksize);
};

}  // namespace hqc
