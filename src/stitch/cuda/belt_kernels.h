// Small image operations of the CUDA seamless blender's frame path: grey from BGR with the
// weights OpenCV's colour conversion uses, and setting the masked pixels of a belt.
#pragma once

#include <opencv2/core/cuda.hpp>

#include "platform/cuda/runtime.h"

namespace tvq::cuda_tvq_seamless {

// One thread per pixel: image = value where mask is non-zero. The parameter list is a macro that
// belt_kernels.cu defines the kernel with.
#define TVQ_SET_TO_MASKED_PARAMS \
  cv::cuda::PtrStepSz<uchar> image, cv::cuda::PtrStepSz<uchar> mask, uchar value
__global__ void kernel_setToMasked(TVQ_SET_TO_MASKED_PARAMS);

// Both 8-bit one-channel images of one size; on `stream`, waiting for the device on the null
// stream. cudaErrorInvalidValue for images that do not fit.
cudaError_t setToMasked(cv::cuda::GpuMat& image, const cv::cuda::GpuMat& mask, uchar value,
                        cudaStream_t stream);

// 0.114 B + 0.587 G + 0.299 R of an 8-bit three-channel image into an 8-bit one-channel image
// of its size, rounded, on the default stream. cudaErrorInvalidValue for images that do not fit.
cudaError_t bgrToGrey(const cv::cuda::GpuMat& bgr, cv::cuda::GpuMat& grey);

}  // namespace tvq::cuda_tvq_seamless
