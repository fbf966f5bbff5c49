// Running the stitching kernels on small images in pitched device memory, and the numpy side.
#pragma once

#include <gmock/gmock.h>

#include <opencv2/core.hpp>
#include <opencv2/core/cuda.hpp>

#include <string>
#include <vector>

#include "gpu/cuda/cumat/cumat.h"
#include "platform/cuda/kernel.h"
#include "support/cuda.h"
#include "support/process.h"

namespace tvq::testing_cuda {

// Provides a device; on the host build it also fails a test that leaves anything allocated.
class KernelTest : public ::testing::Test {
 protected:
  KernelTest() { support::UseCudaDevice(); }
#ifndef TELVANOR_CUDA_DEVICE
  ~KernelTest() override { EXPECT_EQ(hostcuda::LiveResourceCount(), 0); }
#endif

  cv::Mat Noise(cv::Size size, int type, double low, double high) {
    cv::Mat image(size, type);
    random_.fill(image, cv::RNG::UNIFORM, low, high);
    return image;
  }

  // No multiple of a block's side.
  const cv::Size kSize{37, 21};

 private:
  cv::RNG random_{7};
};

template <typename T>
cv::cuda::PtrStepSz<T> View(const hqc::CUMat& matrix) {
  return cv::cuda::PtrStepSz<T>(matrix.toGpuMat());
}

// One thread per pixel of a cols x rows image, in 16 x 16 blocks, on the null stream.
template <auto kernel, typename... Arguments>
void Launch(int cols, int rows, Arguments... arguments) {
  LaunchKernel<kernel>(dim3((cols + 15) / 16, (rows + 15) / 16), dim3(16, 16), nullptr,
                       arguments...);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

// The bytes of continuous matrices, one after the other.
inline std::string Bytes(const std::vector<cv::Mat>& matrices) {
  std::string bytes;
  for (const cv::Mat& m : matrices) {
    const cv::Mat dense = m.isContinuous() ? m : m.clone();
    bytes.append(reinterpret_cast<const char*>(dense.data), dense.total() * dense.elemSize());
  }
  return bytes;
}

// Cuts a numpy answer into matrices of the given sizes and types.
inline std::vector<cv::Mat> Split(const std::string& bytes,
                                  const std::vector<std::pair<cv::Size, int>>& shapes) {
  std::vector<cv::Mat> parts;
  size_t offset = 0;
  for (const auto& [size, type] : shapes) {
    cv::Mat part(size, type);
    const size_t length = part.total() * part.elemSize();
    EXPECT_LE(offset + length, bytes.size());
    if (offset + length > bytes.size()) break;
    std::memcpy(part.data, bytes.data() + offset, length);
    offset += length;
    parts.push_back(part);
  }
  EXPECT_EQ(offset, bytes.size());
  return parts;
}

inline int CountDifferent(const cv::Mat& a, const cv::Mat& b, double tolerance) {
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  return cv::countNonZero(difference.reshape(1) > tolerance);
}

}  // namespace tvq::testing_cuda
