#include "stitch/cuda/belt_kernels.h"

#include "gpu/cuda/primitives/primitives.h"
#include "stitch/cuda/device.cuh"

namespace tvq::cuda_tvq_seamless {

using namespace cuda_device;

// The weights of OpenCV's BGR-to-grey conversion, in channel order.
constexpr float kBlueWeight = 0.114f, kGreenWeight = 0.587f, kRedWeight = 0.299f;

namespace {

cudaError_t Finished(bool wait) {
  const cudaError_t launched = cudaGetLastError();
  if (launched != cudaSuccess || !wait) return launched;
  return cudaDeviceSynchronize();
}

}  // namespace

__global__ void kernel_setToMasked(TVQ_SET_TO_MASKED_PARAMS) {
  const Cell c = ThisCell();
  if (Outside(c, image) || Outside(c, mask)) return;
  if (mask.ptr(c.y)[c.x] != 0) image.ptr(c.y)[c.x] = value;
}

cudaError_t setToMasked(cv::cuda::GpuMat& image, const cv::cuda::GpuMat& mask, uchar value,
                        cudaStream_t stream) {
  if (image.empty() || image.type() != CV_8UC1 || mask.type() != CV_8UC1 ||
      mask.size() != image.size()) {
    return cudaErrorInvalidValue;
  }
  LaunchKernel<kernel_setToMasked>(GridOver(image.cols, image.rows), kBlock, stream,
                                   cv::cuda::PtrStepSz<uchar>(image),
                                   cv::cuda::PtrStepSz<uchar>(mask), value);
  return Finished(stream == nullptr);
}

cudaError_t bgrToGrey(const cv::cuda::GpuMat& bgr, cv::cuda::GpuMat& grey) {
  if (bgr.empty() || bgr.type() != CV_8UC3 || grey.type() != CV_8UC1 || grey.size() != bgr.size()) {
    return cudaErrorInvalidValue;
  }
  const hqc::primitives::Image src{bgr.data, bgr.step, bgr.cols, bgr.rows, bgr.type()};
  const hqc::primitives::Image dst{grey.data, grey.step, grey.cols, grey.rows, grey.type()};
  if (const cudaError_t error =
          hqc::primitives::WeightedGrey(src, dst, {kBlueWeight, kGreenWeight, kRedWeight});
      error != cudaSuccess) {
    return error;
  }
  return Finished(true);
}

}  // namespace tvq::cuda_tvq_seamless
