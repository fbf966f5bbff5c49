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

// A CV_32F rotation by the angles (radians) about x, then y, then z.
inline cv::Mat Rotation(double ax, double ay, double az) {
  const cv::Matx33d x(1, 0, 0, 0, cos(ax), -sin(ax), 0, sin(ax), cos(ax));
  const cv::Matx33d y(cos(ay), 0, sin(ay), 0, 1, 0, -sin(ay), 0, cos(ay));
  const cv::Matx33d z(cos(az), -sin(az), 0, sin(az), cos(az), 0, 0, 0, 1);
  cv::Mat rotation;
  cv::Mat(z * y * x).convertTo(rotation, CV_32F);
  return rotation;
}

// A numpy script with the map-space bilinear read of the blend kernels defined first: taps(x, y,
// width, rows) wraps the column into [0, width) with the last column's right neighbour at 0 and
// clamps the row; sample(table, taps) mixes the four cells, per channel for a 3-D table.
inline std::string MapSampling(const std::string& script) {
  return R"(
import numpy as np
def taps(x, y, width, rows):
    x = np.fmod(np.fmod(x, width) + width, width)
    y = np.clip(y, 0, rows - 1)
    x0, y0 = x.astype(int), y.astype(int)
    return x0, np.where(x0 + 1 >= width, 0, x0 + 1), y0, np.minimum(y0 + 1, rows - 1), x - x0, y - y0

def sample(table, t):
    x0, x1, y0, y1, fx, fy = t
    if table.ndim == 3: fx, fy = fx[..., None], fy[..., None]
    return (table[y0, x0] * (1 - fx) * (1 - fy) + table[y0, x1] * fx * (1 - fy) +
            table[y1, x0] * (1 - fx) * fy + table[y1, x1] * fx * fy))" +
         script;
}

inline int CountDifferent(const cv::Mat& a, const cv::Mat& b, double tolerance) {
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  return cv::countNonZero(difference.reshape(1) > tolerance);
}

}  // namespace tvq::testing_cuda
