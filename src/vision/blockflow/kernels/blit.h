// Copies of one block of bytes between two pitched buffers, one kernel per block size.
#pragma once

#include <cstdint>

namespace hqc::block_flow {

// Copies the block's rows top to bottom, row y from src + y * srcPitch to dst + y * dstPitch, and
// touches no other byte. A pitch may be negative.
using BlitFunction = void (*)(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch);

// The kernel for a block size with one byte per sample, or null when there is none.
BlitFunction GetBlitFunction(int width, int height, int bytesPerSample);

}  // namespace hqc::block_flow
