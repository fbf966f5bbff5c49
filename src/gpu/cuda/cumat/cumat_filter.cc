/*
 * Smooths images with Gaussian weights in two ways, refusing images that differ in size or type
 * before any device work. The square form computes its weights on the host and passes them to one
 * kernel launch. The separable form uploads a row of weights per axis and filters through a
 * buffer, with a wait before and after.
 */
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "base/log.h"
#include "gpu/cuda/cuda_error.h"
#include "gpu/cuda/cumat/cumat.h"

namespace hqc {
namespace {

constexpr int kMinMaskSize = 3;
constexpr int kFallbackMaskSize = 5;

// A sigma whose square is no positive float gives weights that are not numbers.
bool IsUsableSigma(float sigma) { return sigma > 0 && (sigma + sigma) * sigma > 0; }

// One row of device memory.
CUMatImpl UploadWeights(int taps, float sigma) {
  cv::Mat1f weights(1, taps);
  float sum = 0;
  for (int i = 0; i < taps; ++i) {
    // The square is taken in 64 bits, as it could overflow an int for a long mask. Five taps give
    // distances -2 to 2, with the peak at index 2.
    const int64_t distance = i - taps / 2;
    weights(i) = std::exp(-static_cast<float>(distance * distance) / ((sigma + sigma) * sigma));
    sum += weights(i);
  }
  // Makes the weights add up to 1, so filtering does not scale the brightness. Three taps with
  // sigma 1 start as 0.607, 1, 0.607 and become about 0.274, 0.452, 0.274.
  for (float& weight : weights) weight /= sum;
  return CUMatImpl(weights);
}

}  // namespace

int CUMatImplFilter::maskSize(int ksize) {
  if (ksize % 2 == 1 && ksize >= kMinMaskSize && ksize <= primitives::kMaxMaskSize) return ksize;
  LOG(E) << "unsupported kernel size, use 5x5";
  return kFallbackMaskSize;
}

void gaussian(const CUMat& src, CUMat& dst, int ksize) {
  if (!src.storage().Matches(dst.storage())) {
    LOG(E) << "size not matching. ";
    return;
  }
  const std::vector<float> weights =
      cv::getGaussianKernel(CUMatImplFilter::maskSize(ksize), /*sigma=*/0, CV_32F);
  HandlePrimitiveResult(
      primitives::FilterSquare(src.storage().image(), dst.storage().image(), weights));
}

void gaussian(const CUMat& src, CUMat& dst, CUMat& buffer, cv::Size ksize, float sigmaX,
              float sigmaY) {
  LOG_IF(E, ksize.width % 2 == 0 || ksize.height % 2 == 0) << "kernel size must be odd.";
  if (!src.storage().Matches(dst.storage()) || !src.storage().Matches(buffer.storage())) {
    LOG(E) << "size/type not matching.";
    return;
  }
  // Has to precede the check below, which would refuse a sigmaY of 0.
  if (sigmaY == 0) sigmaY = sigmaX;
  if (ksize.empty() || !IsUsableSigma(sigmaX) || !IsUsableSigma(sigmaY)) {
    LOG(E) << "kernel size and sigma must be positive.";
    return;
  }

  const CUMatImpl x_weights = UploadWeights(ksize.width, sigmaX);
  const CUMatImpl y_weights = UploadWeights(ksize.height, sigmaY);
  // Reports and clears an error left by earlier work, which could otherwise be taken for the
  // filter's.
  HandleError(cudaGetLastError());
  HandleError(cudaDeviceSynchronize());
  HandlePrimitiveResult(primitives::FilterSeparable(src.storage().image(), buffer.storage().image(),
                                                    dst.storage().image(), x_weights.image(),
                                                    y_weights.image()));
  // The kernels read the weights, whose device memory is freed on return, so the wait cannot be
  // dropped.
  HandleError(cudaDeviceSynchronize());
}

}  // namespace hqc
