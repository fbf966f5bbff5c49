/*
 * Copies a fixed-size block row by row, with one Blit instantiation per entry of kBlockSizes,
 * found through a table that the first lookup builds.
 */
#include "vision/blockflow/kernels/blit.h"

#include <cstring>
#include <map>

#include "vision/blockflow/kernels/kernel_table.h"

namespace hqc::block_flow {
namespace {

template <int Width, int Height>
void Blit(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch) {
  for (int y = 0; y < Height; ++y) {
    std::memcpy(dst + static_cast<intptr_t>(y) * dstPitch,
                src + static_cast<intptr_t>(y) * srcPitch, Width);
  }
}

}  // namespace

BlitFunction GetBlitFunction(int width, int height, int bytesPerSample) {
  static const std::map<KernelKey, BlitFunction> table = [] {
    std::map<KernelKey, BlitFunction> blits;
    ForEachSize<kBlockSizes>([&]<int W, int H>() { blits[{W, H, 1, 0}] = &Blit<W, H>; });
    return blits;
  }();
  // The table holds keys of sample size 1, so a request for 2 bytes per sample gets null.
  return FindKernel(table, {width, height, bytesPerSample, 0});
}

}  // namespace hqc::block_flow
