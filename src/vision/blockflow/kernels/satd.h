// Sums of absolute Hadamard-transformed differences (SATD) between two blocks.
//
// The block's differences are cut into bands of 4 rows and tiles of 8 columns (widths that are
// multiples of 8) or 4 columns (widths 4 and 12). Each 4x4 group of differences goes through the
// unnormalised 4x4 Walsh-Hadamard transform; a tile costs the sum of its coefficients' magnitudes,
// halved, and a block the sum of its tiles. Results are exact for 8- and 16-bit samples.
#pragma once

#include <cstdint>

namespace hqc::block_flow {

using SatdFunction = uint32_t (*)(const uint8_t* src, int32_t srcPitch, const uint8_t* ref,
                                  int32_t refPitch);

// The kernel for a block size and bytes per sample (1, or 2 for unsigned 16-bit samples), or null.
SatdFunction GetSatdFunction(int width, int height, int bytesPerSample);

// The tile kernels, for samples of type uint8_t or uint16_t.
template <typename Sample>
uint32_t Satd8x4(const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch);
template <typename Sample>
uint32_t Satd4x4(const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch);

}  // namespace hqc::block_flow
