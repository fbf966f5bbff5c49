// Raw types and Bayer filter codes.
//
// A raw type names the colours of the top-left 2×2 cell of a mosaic: 0 GRBG, 1 RGGB, 2 BGGR,
// 3 GBRG. Its filter code holds sixteen two-bit colours (0 red, 1 green, 2 blue) for a cell two
// columns wide and eight rows high; the four codes here repeat one byte. In three-channel images
// colour c lives in channel 2 − c (blue, green, red).
#pragma once

#include <cstdint>

#include "base/status.h"

namespace hqc::isp {

inline constexpr int kColorRed = 0;
inline constexpr int kColorGreen = 1;
inline constexpr int kColorBlue = 2;

// The colour of the pixel at (row, column) by a filter code.
constexpr int ColorAt(uint32_t filter, int row, int column) {
  return static_cast<int>((filter >> ((((row << 1) & 14) | (column & 1)) << 1)) & 3);
}

// The colour of cell position k (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right).
constexpr int ColorOfPosition(uint32_t filter, int k) { return ColorAt(filter, k >> 1, k & 1); }

// Stores the code of raw types 0 to 3; for any other stores 0, logs and returns -10.
Status GetFilterFromRawType(int raw_type, uint32_t* filter);

// The code of raw types 0 to 3; for any other logs and returns 0, which reads red everywhere.
uint32_t FilterCodeFromRawType(int raw_type);

}  // namespace hqc::isp
