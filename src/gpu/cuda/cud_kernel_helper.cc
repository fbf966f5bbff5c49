/*
 * Works out the blocks that cover an image: QueryLimits() reads the warp size and the kernel's
 * thread limit, and Cover() turns them into the block and the grid.
 */
#include "gpu/cuda/cud_kernel_helper.h"

#include "base/log.h"
#include "gpu/cuda/cuda_error.h"

namespace hqc::cud {

void CudKernelHelper::Cover(int image_width, int image_height) {
  if (warpSize <= 0 || maxThreadsPerBlock < warpSize) {
    LOG(E) << "hqc: no launch limits: warp " << warpSize << ", threads " << maxThreadsPerBlock;
    return;
  }
  if (image_width < 0 || image_height < 0) {
    RefuseSize(image_width, image_height);
    return;
  }
  width = image_width;
  height = image_height;
  block = dim3(warpSize, maxThreadsPerBlock / warpSize);
  // Rounds up so that partial blocks cover the edges: a warp of 32 and 1024 threads make blocks of
  // 32 x 32, and 1920 x 1080 needs 60 x 34 of them. Threads of the last 8 rows then lie outside
  // the image.
  grid = dim3((width + block.x - 1) / block.x, (height + block.y - 1) / block.y);
}

Status CudKernelHelper::RefuseSize(int image_width, int image_height) {
  LOG(E) << "hqc: negative image size " << image_width << " x " << image_height;
  return Status(kCudaError, CudaErrorString(cudaErrorInvalidValue) + " image size");
}

Status CudKernelHelper::QueryLimits(const void* kernel) {
  cudaFuncAttributes attributes{};
  int device = -1, warp = 0;
  Status status = CudaStatus(cudaFuncGetAttributes(&attributes, kernel), "cudaFuncGetAttributes");
  if (status.ok()) status = CudaStatus(cudaGetDevice(&device), "cudaGetDevice");
  if (status.ok()) {
    status = CudaStatus(cudaDeviceGetAttribute(&warp, cudaDevAttrWarpSize, device),
                        "cudaDeviceGetAttribute");
  }
  // Both limits are stored together after the last query, so a failure keeps the earlier pair.
  if (status.ok()) {
    maxThreadsPerBlock = attributes.maxThreadsPerBlock;
    warpSize = warp;
  }
  return status;
}

}  // namespace hqc::cud
