#include "gpu/cuda/primitives/pixel.cuh"
#include "vision/isp/white_balance/white_balance_kernels.h"

namespace hqc::isp::internal {

using primitives::Pixel;
using primitives::ThisPixel;
using primitives::View;

__device__ inline int CellPosition(const Pixel& p) { return ((p.y & 1) << 1) | (p.x & 1); }

__global__ void kernel_WhiteBalance(View<const uint16_t> src, View<uint16_t> dst,
                                    CellBalance balance) {
  const Pixel p = ThisPixel();
  if (!p.IsIn(dst)) return;
  const int k = CellPosition(p);
  const float value = (src.row(p.y)[p.x] - balance.black[k]) / balance.factor[k] + 0.5F;
  int out = 0;
  if (value >= 0) out = static_cast<int>(value < balance.white ? value : balance.white);
  dst.row(p.y)[p.x] = static_cast<uint16_t>(out < 65535 ? out : 65535);
}

__global__ void kernel_InvWhiteBalance(View<const uint16_t> src, View<uint16_t> dst,
                                       CellBalance balance) {
  const Pixel p = ThisPixel();
  if (!p.IsIn(dst)) return;
  const int k = CellPosition(p);
  const int value = static_cast<int>(src.row(p.y)[p.x] * balance.factor[k] + balance.black[k]);
  const int low = static_cast<int>(balance.black[k]);
  int high = static_cast<int>(balance.white);
  high = high < 65535 ? high : 65535;
  int out = value < low ? low : (value < high ? value : high);
  out = out < 0 ? 0 : (out > 65535 ? 65535 : out);
  dst.row(p.y)[p.x] = static_cast<uint16_t>(out);
}

cudaError_t LaunchWhiteBalance(const primitives::Image& src, const primitives::Image& dst,
                               const CellBalance& balance, bool inverse) {
  // The kernels read the source at the destination's samples.
  if (src.type != CV_16UC1 || dst.type != CV_16UC1 || src.cols != dst.cols ||
      src.rows != dst.rows) {
    return cudaErrorInvalidValue;
  }
  const auto in = primitives::ViewOf<const uint16_t>(src);
  const auto out = primitives::ViewOf<uint16_t>(dst);
  if (inverse) return primitives::LaunchOver<kernel_InvWhiteBalance>(dst, in, out, balance);
  return primitives::LaunchOver<kernel_WhiteBalance>(dst, in, out, balance);
}

}  // namespace hqc::isp::internal
