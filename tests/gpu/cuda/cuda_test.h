#pragma once

#include <gmock/gmock.h>

#include <opencv2/core.hpp>

#include "support/cuda.h"
#include "support/log_capture.h"

namespace hqc {

// Provides a device and the log. On the host build it also fails a test that leaks device memory.
class CudaTest : public testing::Test {
 protected:
  CudaTest() { support::UseCudaDevice(); }
#ifndef TELVANOR_CUDA_DEVICE
  ~CudaTest() override { EXPECT_EQ(hostcuda::LiveResourceCount(), 0); }
#endif

  // Noise over the whole range of an unsigned depth, and from 0 to 255 otherwise.
  cv::Mat Noise(cv::Size size, int type) {
    cv::Mat image(size, type);
    random_.fill(image, cv::RNG::UNIFORM, 0, FullScale(type) + 1);
    return image;
  }

  static double FullScale(int type) { return CV_MAT_DEPTH(type) == CV_16U ? 65535 : 255; }
  static double Difference(const cv::Mat& a, const cv::Mat& b) {
    return cv::norm(a, b, cv::NORM_INF);
  }

  // No multiple of a block's side.
  const cv::Size kSize{37, 21};
  const support::LogCapture log_;

 private:
  cv::RNG random_{1};
};

}  // namespace hqc
