// The lens samples of the plain BGR blend eight pixels at a time in AVX2, built with AVX2 enabled
// in a file of its own and run only on processors that have it. It takes the single-precision
// steps of the four-pixel form in the same order, so both give the same sums.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvq::stitcher::internal {

// One lens over a run of pixels of an output row on the map's grid.
struct WideBgrRun {
  const unsigned char* bits;  // coverage bits of the run's pixels
  int lens_bit;               // this lens's bit
  const float* alpha;         // its weights
  const float* entries;       // its map entries, two floats each
  int pixels;
  // The lens picture, CV_8UC3, whose bytes can be addressed in an int.
  const unsigned char* data;
  size_t step;
  int rows;
  int cols;
  float* sums[3];  // per channel, per pixel; the lens's products are added
  float* weights;  // per pixel; the lens's weights are added
};

// Whether this processor runs AddWideBgrRun.
bool HasWideBgrBlend();

// Whether the plain blend uses the wide form: where the processor has it, unless a test turned it
// off to reach the four-pixel form.
bool WideBgrBlendEnabled();
void EnableWideBgrBlend(bool enabled);

// Adds the lens's share to the sums of every whole group of eight pixels of the run, except
// groups with a lens tap in the picture's last column: bit g of the result is set for each group
// g left to the caller.
uint32_t AddWideBgrRun(const WideBgrRun& run);

}  // namespace tvq::stitcher::internal
