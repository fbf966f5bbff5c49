#include "gpu/cuda/primitives/pixel.cuh"
#include "vision/isp/demosaic/mosaic_kernel.h"

namespace hqc::isp {

using primitives::Pixel;
using primitives::View;

__global__ void kernel_mosaic(View<const uint16_t> src, View<uint16_t> dst, int width, int height,
                              uint32_t filters) {
  const Pixel p = primitives::ThisPixel();
  if (p.x >= width || p.y >= height) return;
  const int color = static_cast<int>((filters >> ((((p.y << 1) & 14) | (p.x & 1)) << 1)) & 3);
  dst.row(p.y)[p.x] = src.row(p.y)[3 * p.x + 2 - color];
}

cudaError_t LaunchMosaic(const primitives::Image& src, const primitives::Image& dst,
                         uint32_t filters) {
  if (src.data == nullptr || dst.data == nullptr) return cudaErrorInvalidDevicePointer;
  // The kernel reads the source at the destination's pixels, three samples each.
  if (src.type != CV_16UC3 || dst.type != CV_16UC1 || src.cols != dst.cols ||
      src.rows != dst.rows) {
    return cudaErrorInvalidValue;
  }
  const dim3 block(32, 16);
  const dim3 grid((dst.cols + block.x - 1) / block.x, (dst.rows + block.y - 1) / block.y);
  LaunchKernel<kernel_mosaic>(grid, block, nullptr, primitives::ViewOf<const uint16_t>(src),
                              primitives::ViewOf<uint16_t>(dst), dst.cols, dst.rows, filters);
  return cudaGetLastError();
}

}  // namespace hqc::isp
