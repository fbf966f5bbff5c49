// The kinds of array that the operations take, and the GPU matrices behind them.
//
// Stock OpenCV has no CUDA: a GPU matrix is a header over our own device memory, reached through
// the array's object and never allocated through it.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/cuda.hpp>

#include "base/status.h"

namespace hqc::isp {

enum class ArrayKind { kHost, kGpu, kUMat, kOther };

inline ArrayKind KindOf(const cv::_InputArray& array) {
  switch (array.kind()) {
    case cv::_InputArray::MAT:
      return ArrayKind::kHost;
    case cv::_InputArray::CUDA_GPU_MAT:
      return ArrayKind::kGpu;
    case cv::_InputArray::UMAT:
      return ArrayKind::kUMat;
    default:
      return ArrayKind::kOther;
  }
}

inline bool IsHost(const cv::_InputArray& array) { return KindOf(array) == ArrayKind::kHost; }
inline bool IsGpu(const cv::_InputArray& array) { return KindOf(array) == ArrayKind::kGpu; }

// The matrix behind an input array of kind kGpu.
inline const cv::cuda::GpuMat& GpuInput(const cv::_InputArray& array) {
  return *static_cast<const cv::cuda::GpuMat*>(array.getObj());
}

// Logs "hqc: unsupported data type." and returns -3.
Status UnsupportedKind();

// The host matrix itself when its rows follow each other, else a continuous copy.
inline cv::Mat Continuous(const cv::Mat& image) {
  return image.isContinuous() ? image : image.clone();
}

}  // namespace hqc::isp
