#include "stitch/cuda/line_image_kernel.h"

#include <string>

#include "base/log.h"
#include "gpu/cuda/cuda_error.h"
#include "stitch/cuda/device.cuh"

namespace tvq::stitcher {
namespace cuda_kernel {
namespace {

using hqc::cud::CudBuffer2DDev;
using namespace tvq::cuda_device;

__device__ void LineImage(const CudBuffer2DDev<unsigned char>& plane, cudaTextureObject_t map,
                          cudaSurfaceObject_t line, int x, int y, int width, int height) {
  const float2 uv = tex2D<float2>(map, (x + 0.5f) / width, (y + 0.5f) / height);
  const float sx = ClampTo(plane.width * uv.x, 0, plane.width - 1);
  const float sy = ClampTo(plane.height * uv.y, 0, plane.height - 1);
  const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
  const int x1 = x0 + 1 < plane.width ? x0 + 1 : plane.width - 1;
  const int y1 = y0 + 1 < plane.height ? y0 + 1 : plane.height - 1;
  const float fx = sx - x0, fy = sy - y0;
  const float value = (1 - fx) * (1 - fy) * plane.row(y0)[x0] + fx * (1 - fy) * plane.row(y0)[x1] +
                      (1 - fx) * fy * plane.row(y1)[x0] + fx * fy * plane.row(y1)[x1];
  const auto out = static_cast<unsigned char>(static_cast<int>(rintf(value)) & 0xFF);
  surf2Dwrite(out, line, x, y);
}

}  // namespace

__global__ void get_map_line_image(TVQ_MAP_LINE_IMAGE_PARAMS) {
  const Cell c = ThisCell();
  if (c.x >= width || c.y >= height) return;
  LineImage(left, leftMap, leftLine, c.x, c.y, width, height);
  LineImage(right, rightMap, rightLine, c.x, c.y, width, height);
}

}  // namespace cuda_kernel

hqc::Status InitLineImageKernel(hqc::cud::CudKernelHelper& helper, int beltWidth, int beltHeight) {
  hqc::Status status = helper.Init(cuda_kernel::get_map_line_image, beltWidth, beltHeight);
  if (!status.ok()) LOG(V) << "hqc: " << status;
  return status;
}

hqc::Status MapLineImage(const std::shared_ptr<hqc::cud::CudBuffer2D>& left,
                         const std::shared_ptr<hqc::cud::CudBuffer2D>& right,
                         const std::shared_ptr<hqc::cud::CudTexture>& leftMap,
                         const std::shared_ptr<hqc::cud::CudTexture>& rightMap,
                         const std::shared_ptr<hqc::cud::CudTexture>& leftLine,
                         const std::shared_ptr<hqc::cud::CudTexture>& rightLine,
                         const hqc::cud::CudKernelHelper& helper) {
  constexpr char kWhere[] = "tvq::stitcher::CudaHpcSeamlessBlenderImpl::HpcCudaMapLineImage";
  const auto refuse = [&](const char* message) {
    LOG(V) << "hqc: " << kWhere << ": " << message;
    return hqc::Status(hqc::kInvalidParam, message);
  };
  if (!left) return refuse("left_image == nullptr");
  if (!right) return refuse("right_image == nullptr");
  // The kernel clamps its samples into the plane: it needs one pixel at least.
  if (!left->data() || left->width() < 1 || left->height() < 1)
    return refuse("left_image is empty");
  if (!right->data() || right->width() < 1 || right->height() < 1) {
    return refuse("right_image is empty");
  }
  // Every texture is read or written: without one the kernel would fault.
  if (!leftMap || !rightMap || !leftLine || !rightLine || !leftLine->surf_obj() ||
      !rightLine->surf_obj() || !leftMap->tex_obj() || !rightMap->tex_obj()) {
    return refuse("texture == nullptr");
  }
  const int width = leftLine->width(), height = leftLine->height();
  if (rightLine->width() != width || rightLine->height() != height) {
    return refuse("line textures differ in size");
  }
  // The grid of a helper set up for a smaller belt would leave the rest of the belts unwritten.
  if (helper.width < width || helper.height < height) {
    return refuse("kernel helper is for a smaller belt");
  }
  LaunchKernel<cuda_kernel::get_map_line_image>(
      helper.grid, helper.block, nullptr, left->GetDev<unsigned char>(),
      right->GetDev<unsigned char>(), leftMap->tex_obj(), rightMap->tex_obj(), leftLine->surf_obj(),
      rightLine->surf_obj(), width, height);
  cudaError_t error = cudaGetLastError();
  const cudaError_t waited = cudaDeviceSynchronize();
  if (error == cudaSuccess) error = waited != cudaSuccess ? waited : cudaGetLastError();
  if (error == cudaSuccess) return {};
  const std::string message =
      std::string(cudaGetErrorString(error)) + " HpcCudaMapLineImage failed";
  LOG(V) << "hqc: cuda error " << static_cast<int>(error) << " :" << message;
  return hqc::Status(hqc::kCudaError, message);
}

}  // namespace tvq::stitcher
