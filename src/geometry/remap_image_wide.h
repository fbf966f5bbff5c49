// The remaps of three-channel 8-bit images on the clamping axes and of two-channel float images in
// pixel units, through a map of the destination's size, eight pixels at a time in AVX2. Built with
// AVX2 enabled in a file of its own and run only on processors that have it. They take the
// single-precision steps of the four-pixel form in the same order, and the bytes keep the low bits
// of the truncated sums as it does, so both forms give the same values to the bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvq::internal {

// Pixels in a group of the wide form.
constexpr int kWideRemapPixels = 8;

// A source image: `cols` x `rows` pixels, rows `step` bytes apart. Both sizes are positive. For
// the three-channel form the last row ends at byte (rows - 1) * step + 3 * cols, which fits an
// int32.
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

// How the three-channel form reads its taps: each of the four corners of eight pixels by one
// gather, or the two taps of a row by one plain load of eight bytes per pixel. Gathers are cheap on
// some processors and take about ten cycles for eight lanes on others (a Zen 3), where the plain
// loads are the faster. The first use times both on a few rows, once per process, and keeps the
// faster, unless a test set it.
bool WideRemapPairedTaps();
void UseWideRemapPairedTaps(bool paired);

// Remaps the groups of kWideRemapPixels pixels of the row from column `begin` on, as the clamped
// sampler in pixel units (`normalized` false) or normalised units does: a masked row writes where
// the mask byte is set and the entry is not (0, 0), an unmasked one where both coordinates are
// above 0. The taps are read in pairs when `paired` is set, and gathered otherwise; both give the
// same values. Returns the first column of the first group that it left to the four-pixel form,
// which is one that reads the source's final bytes, or the end of the last whole group.
int RemapRowWide(const WideRemapSource& source, const WideRemapRow& row, int begin, bool normalized,
                 bool paired);

// Remaps the groups of kWideRemapPixels pixels of an unmasked row of two-channel floats (`out`
// holds floats) from column `begin` on, as the sampler in pixel units with x and y wrapped or
// clamped as told does, writing where both coordinates are above 0. Returns the first column of
// the first group that it left to the four-pixel form, which is one with a written position on a
// wrapped axis outside the image, or one whose two taps in a row are not side by side; or the end
// of the last whole group. Takes no group of a source whose byte offsets do not fit an int32, or
// of a single column.
int RemapRowWidePairs(const WideRemapSource& source, const WideRemapRow& row, int begin,
                      bool wrapped_x, bool wrapped_y);

}  // namespace tvq::internal
