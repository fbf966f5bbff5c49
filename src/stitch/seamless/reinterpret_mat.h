// Views the rows of a matrix as rows of another element type, without copying a byte.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/traits.hpp>

#include "base/log.h"

namespace hqc {

// A one-channel matrix of T over the pixels of `source`, with its rows and row step: a CV_32FC2
// map of n columns becomes a CV_32FC1 image of 2n columns. A source that already has T's type
// comes back as itself and shares its ownership; any other result owns nothing, so `source`
// must outlive it. When the element or row sizes do not divide, logs why at VERBOSE and returns
// an empty matrix.
template <typename T>
cv::Mat ReinterpretCVMat(const cv::Mat& source) {
  constexpr int kType = cv::traits::Type<T>::value;
  if (source.type() == kType) return source;
  const size_t src_elem_size = source.dims > 0 ? source.step[source.dims - 1] : 0;
  constexpr size_t dst_elem_size = sizeof(T);
  if (src_elem_size % dst_elem_size != 0 && dst_elem_size % src_elem_size != 0) {
    LOG(V) << "hqc: "
           << "hqc::ReinterpretCVMat"
           << ": "
           << "0 != (src_elem_size % dst_elem_size) && 0 != (dst_elem_size % src_elem_size)";
    return {};
  }
  const size_t src_row_size = src_elem_size * static_cast<size_t>(source.cols);
  if (src_row_size % dst_elem_size != 0) {
    LOG(V) << "hqc: "
           << "hqc::ReinterpretCVMat"
           << ": "
           << "dst_cols * dst_elem_size != src_row_size";
    return {};
  }
  if (source.empty()) return {};
  return cv::Mat(source.rows, static_cast<int>(src_row_size / dst_elem_size), kType, source.data,
                 source.step[0]);
}

}  // namespace hqc
