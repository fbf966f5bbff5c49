// Sums of absolute differences between two blocks, one kernel per block size and sample type.
//
// A kernel reads exactly width x height samples of each block, row y at base + y * pitch (a pitch
// may be negative), and returns the sum of |a - b| over them. Samples are unsigned 8-bit, or
// unsigned 16-bit in the machine's byte order. Kernels are re-entrant and keep no state.
#pragma once

#include <cstdint>

namespace hqc::block_flow {

using SadFunction = uint32_t (*)(const uint8_t* src, int32_t srcPitch, const uint8_t* ref,
                                 int32_t refPitch);

inline constexpr int kPortableIsa = 0;
inline constexpr int kSse2Isa = 2;

// The kernel for a block size, bits per sample (8 or 16; 10 to 15 count as 16) and family, or null
// when there is none. Meant to be called when a search is set up, never per block.
SadFunction GetSadFunction(int width, int height, int bitsPerSample, int isa);

// Returns 0 and reads nothing: the chroma term of a search without chroma.
uint32_t ZeroSad(const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch);

}  // namespace hqc::block_flow
