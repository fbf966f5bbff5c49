/*
 * Checks the grey conversion and the masked fill against OpenCV's CPU results on random images.
 * Each test uploads its input, runs the kernel on GpuMat headers that share the memory of the
 * CUMat objects, compares the download, and then passes a matrix of another size to see it
 * refused.
 */
#include "stitch/cuda/belt_kernels.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "gpu/cuda/cumat/cumat.h"
#include "support/cuda.h"

namespace tvq::cuda_tvq_seamless {
namespace {

// Sizes that are not multiples of the 16 x 16 blocks, in pitched device memory.
const cv::Size kSize(37, 23);

TEST(BeltKernels, GreyHasTheWeightsOfOpenCv) {
  support::UseCudaDevice();
  cv::Mat bgr(kSize, CV_8UC3);
  cv::RNG(3).fill(bgr, cv::RNG::UNIFORM, 0, 256);
  bgr.at<cv::Vec3b>(0, 0) = {255, 0, 0};  // pure blue weighs 0.114
  cv::Mat expected;
  cv::cvtColor(bgr, expected, cv::COLOR_BGR2GRAY);
  {
    const hqc::CUMat source(bgr);
    hqc::CUMat grey(kSize.height, kSize.width, CV_8UC1);
    cv::cuda::GpuMat out = grey.toGpuMat();
    ASSERT_EQ(bgrToGrey(source.toGpuMat(), out), cudaSuccess);
    EXPECT_LE(cv::norm(grey.download(), expected, cv::NORM_INF), 1);
    // 255 * 0.114 is 29.07, which rounds to 29; with red and blue swapped the pixel would give 76.
    EXPECT_EQ(grey.download().at<uchar>(0, 0), 29);

    hqc::CUMat small(kSize.height - 1, kSize.width, CV_8UC1);
    cv::cuda::GpuMat wrong = small.toGpuMat();
    EXPECT_EQ(bgrToGrey(source.toGpuMat(), wrong), cudaErrorInvalidValue);
  }
#ifndef TELVANOR_CUDA_DEVICE
  // The inner scope has ended, so the device matrices are released before the count.
  EXPECT_EQ(hostcuda::LiveResourceCount(), 0u);
#endif
}

TEST(BeltKernels, SetsOnlyTheMaskedPixels) {
  support::UseCudaDevice();
  cv::Mat image(kSize, CV_8UC1), mask(kSize, CV_8UC1);
  cv::RNG(5).fill(image, cv::RNG::UNIFORM, 1, 256);
  // The mask holds 0, 1 and 2, so nonzero values other than 255 must count as set. The image
  // starts at 1, so a zero in it can only come from the fill.
  cv::RNG(6).fill(mask, cv::RNG::UNIFORM, 0, 3);
  cv::Mat expected = image.clone();
  expected.setTo(0, mask);
  {
    hqc::CUMat device(image);
    const hqc::CUMat device_mask(mask);
    cv::cuda::GpuMat header = device.toGpuMat();
    ASSERT_EQ(setToMasked(header, device_mask.toGpuMat(), 0, nullptr), cudaSuccess);
    EXPECT_EQ(cv::norm(device.download(), expected, cv::NORM_INF), 0);
    const hqc::CUMat other(cv::Mat(kSize.height, kSize.width + 1, CV_8UC1, cv::Scalar(1)));
    EXPECT_EQ(setToMasked(header, other.toGpuMat(), 0, nullptr), cudaErrorInvalidValue);
  }
#ifndef TELVANOR_CUDA_DEVICE
  EXPECT_EQ(hostcuda::LiveResourceCount(), 0u);
#endif
}

}  // namespace
}  // namespace tvq::cuda_tvq_seamless
