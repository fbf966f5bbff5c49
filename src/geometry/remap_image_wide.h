// The remap of three-channel 8-bit images through a map of the destination's size, on the
// clamping axes, eight pixels at a time in AVX2. Built with AVX2 enabled in a file of its own and
// run only on processors that have it. It takes the single-precision steps of the four-pixel form
// in the same order, and keeps the low bits of the truncated sums as it does, so both give the
// same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvq::internal {

// Pixels in a group of the wide form.
constexpr int kWideRemapPixels = 8;

// A source image of three bytes a pixel: `cols` x `rows` pixels, rows `step` bytes apart, the last
// row ending at byte (rows - 1) * step + 3 * cols, which fits an int32. Both sizes are positive.
struct WideRemapSource {
  const uint8_t* data;
  size_t step;
  int rows, cols;
};

// One destination row: the map's entries (x, y) of its `cols` pixels, the mask bytes of the row
// (null when the remap is unmasked) and the pixels.
struct WideRemapRow {
  const float* entries;
  const uint8_t* mask;
  uint8_t* out;
  int cols;
};

// Whether this processor runs RemapRowWide.
bool HasWideRemap();

// Whether the remap uses the wide form: where the processor has it, unless a test turned it off
// to reach the four-pixel form.
bool WideRemapEnabled();
void EnableWideRemap(bool enabled);

// Remaps the groups of kWideRemapPixels pixels of the row from column `begin` on, as the clamped
// sampler in pixel units (`normalized` false) or normalised units does: a masked row writes where
// the mask byte is set and the entry is not (0, 0), an unmasked one where both coordinates are
// above 0. Returns the first column of the first group that it left to the four-pixel form, which
// is one that reads the source's final bytes, or the end of the last whole group.
int RemapRowWide(const WideRemapSource& source, const WideRemapRow& row, int begin,
                 bool normalized);

}  // namespace tvq::internal
