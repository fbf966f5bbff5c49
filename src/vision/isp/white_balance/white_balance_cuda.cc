/*
 * Applies raw white balance to a 16-bit single-channel mosaic on the GPU. The entry point checks
 * the levels, the gains, the image types and sizes and the raw type, and returns at the first
 * failure, before any GPU work. It then folds levels and gains into one set of values per cell
 * position and passes that to the kernel launch.
 */
#include "base/log.h"
#include "platform/cuda/runtime.h"
#include "vision/isp/common/levels.h"
#include "vision/isp/common/raw_type.h"
#include "vision/isp/white_balance/white_balance.h"
#include "vision/isp/white_balance/white_balance_kernels.h"

namespace hqc::isp::internal {
namespace {

primitives::Image ImageOf(const cv::cuda::GpuMat& mat) {
  return {mat.data, mat.step, mat.cols, mat.rows, mat.type()};
}

}  // namespace

Status RawWhiteBalancingCUDA(cv::cuda::GpuMat src, cv::cuda::GpuMat dst, int raw_type,
                             const float black_level[4], float white_level,
                             const float white_balance[3], int inverse) {
  if (Status status = CheckLevels({black_level, 4}, white_level); !status.ok()) return status;
  if (Status status = CheckWhiteBalance(white_balance); !status.ok()) return status;
  if (src.type() != CV_16UC1 || dst.type() != CV_16UC1) {
    LOG(V) << "hqc: input output data type not matched. ";
    return Status(kInvalidParam);
  }
  // The sizes are equal once the first test passes, so an empty dst also means an empty src.
  if (src.size() != dst.size() || dst.empty()) {
    LOG(V) << "hqc: output not initilized. ";
    return Status(kUninited);
  }
  uint32_t filter = 0;
  if (Status status = GetFilterFromRawType(raw_type, &filter); !status.ok()) return status;
  // The same per-position values as the CPU loops, so that both give the same samples.
  const float white16 = static_cast<float>(static_cast<int>(white_level) / 16 * 16);
  CellBalance balance{};
  balance.white = white_level;
  for (int k = 0; k < 4; ++k) {
    balance.black[k] = black_level[k];
    // Gains count relative to green, so a green position has a ratio of 1.
    const float ratio = white_balance[ColorOfPosition(filter, k)] / white_balance[kColorGreen];
    // With white level 1023, white16 is 63 * 16 = 1008. For black 64 and ratio 2 the forward
    // factor is 2 * (1008 - 64) / 1023, about 1.846, and the inverse one 2 * (1023 - 64) / 1023,
    // about 1.875.
    balance.factor[k] = ratio * ((inverse ? white_level : white16) - black_level[k]) / white_level;
  }
  cudaError_t error = LaunchWhiteBalance(ImageOf(src), ImageOf(dst), balance, inverse != 0);
  // The launch only queues the kernel. Waiting here means dst is complete on return and an error
  // during the run is reported too; a failed launch skips the wait.
  if (error == cudaSuccess) error = cudaDeviceSynchronize();
  if (error != cudaSuccess) {
    const std::string text = cudaGetErrorString(error);
    LOG(E) << "hqc: cuda error: " << text;
    return Status(-1, text);
  }
  return Status();
}

}  // namespace hqc::isp::internal
