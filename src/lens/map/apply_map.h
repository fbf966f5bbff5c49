// Applies lookup maps (see lookup_map.h) to 8-bit pictures with interleaved channels and packed
// rows. The map has the destination's size, and nothing may overlap the destination. Rows run in
// parallel.
#pragma once

#include <cstdint>
#include <memory>

namespace hqc {

using ByteArray = std::unique_ptr<uint8_t[]>;

// Bilinear and rounded. With `mode` 1 the entries are fractions of the source size. An entry
// outside the source, or not a number, gives 0; the entry (0, 0) is sampled like any other.
void RemapBilinearParallel(const uint8_t* src, uint8_t* dst, const float* map, int src_width,
                           int src_height, int width, int height, int channels, int mode);
// For a map in pixels.
ByteArray CreateRemappedImage(const uint8_t* src, const float* map, int src_width, int src_height,
                              int width, int height, int channels);

// Bilinear and truncated, wrapping round at the source's edges. With `normalized` 1 the entries are
// fractions of the source size less 1. Channels that the source lacks are not written.
void RemapWrappedParallel(const uint8_t* src, uint8_t* dst, const float* map, int src_width,
                          int src_height, int width, int height, int src_channels, int dst_channels,
                          int normalized);
ByteArray CreateRemappedImageWrapped(const uint8_t* src, const float* map, int src_width,
                                     int src_height, int width, int height, int src_channels,
                                     int dst_channels, int normalized);

// 1 for each entry with no negative coordinate, (0, 0) included; otherwise 0.
void BuildMapValidMask(uint8_t* mask, const float* map, int width, int height);
ByteArray CreateMapValidMask(const float* map, int width, int height);

}  // namespace hqc
