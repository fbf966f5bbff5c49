// Filters that halve an 8-bit plane in both directions.
//
// width and height are the destination's. Each filter runs a vertical pass over 2 * width columns
// into the destination rows, which therefore need a pitch of at least 2 * width, and then reduces
// each destination row in place horizontally with the same taps. Source rows 0 to 2 * height - 1
// and columns 0 to 2 * width - 1 are read, so a last odd row or column is not. Source and
// destination must not overlap. Sums are formed in 32 bits and every result stays in 0..255.
//
// In the row-range forms, dst and src point at row 0 of the whole planes and rows rowBegin to
// rowEnd - 1 of the destination are produced; the first-row rule applies when rowBegin <= 0.
#pragma once

#include <cstdint>

namespace hqc::block_flow {

// Taps 1 3 3 1 with two-tap means at both edges; the reduction of every pyramid level. Rows run
// on worker threads, each through both passes at once, and only the width x height results are
// written. rowBegin and rowEnd do not change the result: the whole destination is produced.
void ReduceTaps1331(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int width,
                    int height, int rowBegin, int rowEnd);
// The vertical pass alone, over all rows, with rowSamples = 2 * width.
void ReduceTaps1331Vertical(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                            int rowSamples, int height);
// The horizontal pass alone, in place, on worker threads.
void ReduceTaps1331Horizontal(uint8_t* dst, int pitch, int width, int height);

// The mean of each 2x2 square, rounded; no edge rule.
void ReduceBox2x2(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int width,
                  int height);
// height is ignored.
void ReduceBox2x2(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int width,
                  int height, int rowBegin, int rowEnd);

// Taps 1 2 1 with a two-tap first row and column; height is ignored.
void ReduceTaps121(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int width,
                   int height, int rowBegin, int rowEnd);
void ReduceTaps121Vertical(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                           int rowSamples, int height, int rowBegin, int rowEnd);
void ReduceTaps121Horizontal(uint8_t* dst, int pitch, int width, int rowBegin, int rowEnd);

// Taps 1 9 22 22 9 1, two-tap first and last rows and columns.
void ReduceQuadratic6(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int width,
                      int height, int rowBegin, int rowEnd);
void ReduceQuadratic6Vertical(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                              int rowSamples, int height, int rowBegin, int rowEnd);
void ReduceQuadratic6Horizontal(uint8_t* dst, int pitch, int width, int rowBegin, int rowEnd);

// Taps 1 5 10 10 5 1, two-tap first and last rows and columns.
void ReduceCubic6(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int width,
                  int height, int rowBegin, int rowEnd);
void ReduceCubic6Vertical(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                          int rowSamples, int height, int rowBegin, int rowEnd);
void ReduceCubic6Horizontal(uint8_t* dst, int pitch, int width, int rowBegin, int rowEnd);

// The rounded mean of two planes, sample by sample; one pitch for all three.
void AveragePlanes(uint8_t* dst, const uint8_t* srcA, const uint8_t* srcB, int pitch, int width,
                   int height);

}  // namespace hqc::block_flow
