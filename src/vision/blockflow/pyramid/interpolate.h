// Half-sample interpolation of 8-bit planes: each filter writes the width x height plane shifted
// by half a sample right, half a row down, or both, and reads only the width x height source.
//
// Near the edges, where a filter's taps would leave the plane, the two-tap mean (a + b + 1) >> 1
// of the sample and its right (or lower) neighbour takes over, and the last column (or row) is
// copied. The bicubic and six-tap results are clamped to 0..255.
#pragma once

#include <cstdint>

namespace hqc::block_flow {

void InterpolateHorizontalBilinear(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                                   int width, int height);
void InterpolateVerticalBilinear(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                                 int width, int height);
void InterpolateDiagonalBilinear(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                                 int width, int height);
// Taps -1 9 9 -1.
void InterpolateHorizontalBicubic(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                                  int width, int height);
void InterpolateVerticalBicubic(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                                int width, int height);
// Taps 1 -5 20 20 -5 1.
void InterpolateHorizontalSixTap(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                                 int width, int height);
void InterpolateVerticalSixTap(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                               int width, int height);

}  // namespace hqc::block_flow
