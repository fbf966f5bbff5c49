/*
 * Resamples 8-bit pictures through a map of source coordinates, and derives a validity mask from
 * such a map. TBB spreads the rows over threads; each row writes its own stretch of the output, so
 * no locking is needed. The Create functions allocate the output, run the matching in-place
 * function on it and hand ownership to the caller.
 */
#include "lens/map/apply_map.h"

#include <tbb/parallel_for.h>

#include <algorithm>

#include "geometry/wrap_sampling.h"
#include "lens/map/bilinear_sampler.h"

namespace hqc {
namespace {

ByteArray Zeros(int width, int height, int channels) {
  return std::make_unique<uint8_t[]>(size_t{1} * std::max(width, 0) * std::max(height, 0) *
                                     channels);
}

// Calls visit(index) for every entry of a map.
template <typename Visit>
void ForEachEntry(int width, int height, Visit visit) {
  tbb::parallel_for(0, height, [=](int row) {
    const ptrdiff_t first = ptrdiff_t{row} * width;
    for (ptrdiff_t i = first; i < first + width; ++i) visit(i);
  });
}

}  // namespace

void RemapBilinearParallel(const uint8_t* src, uint8_t* dst, const float* map, int src_width,
                           int src_height, int width, int height, int channels, int mode) {
  const internal::BilinearSampler sampler(src, src_width, src_height, channels,
                                          mode == kNormalizedMap);
  tbb::parallel_for(0, height, [&](int row) {
    const ptrdiff_t first = ptrdiff_t{row} * width;
    // An entry is two floats and a pixel `channels` bytes: with width 100 and 3 channels, row 2
    // starts at float 400 and byte 600.
    sampler.SampleRow(map + 2 * first, width, dst + first * channels);
  });
}

ByteArray CreateRemappedImage(const uint8_t* src, const float* map, int src_width, int src_height,
                              int width, int height, int channels) {
  ByteArray dst = Zeros(width, height, channels);
  RemapBilinearParallel(src, dst.get(), map, src_width, src_height, width, height, channels, 0);
  return dst;
}

void RemapWrappedParallel(const uint8_t* src, uint8_t* dst, const float* map, int src_width,
                          int src_height, int width, int height, int src_channels, int dst_channels,
                          int normalized) {
  ForEachEntry(width, height, [=](ptrdiff_t i) {
    const auto [x, y] = internal::EntryInPixels(map + 2 * i, src_width, src_height, normalized);
    SampleBilinearWrapU8ToU8(src, x, y, dst + i * dst_channels, src_width, src_height, src_channels,
                             dst_channels);
  });
}

ByteArray CreateRemappedImageWrapped(const uint8_t* src, const float* map, int src_width,
                                     int src_height, int width, int height, int src_channels,
                                     int dst_channels, int normalized) {
  // The zeros show in the result: destination channels that the source lacks are never written.
  ByteArray dst = Zeros(width, height, dst_channels);
  RemapWrappedParallel(src, dst.get(), map, src_width, src_height, width, height, src_channels,
                       dst_channels, normalized);
  return dst;
}

void BuildMapValidMask(uint8_t* mask, const float* map, int width, int height) {
  // A NaN coordinate compares false and so gives 0, as does an entry like (-1, 5).
  ForEachEntry(width, height,
               [=](ptrdiff_t i) { mask[i] = map[2 * i] >= 0 && map[2 * i + 1] >= 0; });
}

ByteArray CreateMapValidMask(const float* map, int width, int height) {
  ByteArray mask = Zeros(width, height, 1);
  BuildMapValidMask(mask.get(), map, width, height);
  return mask;
}

}  // namespace hqc
