// Bilinear samplers for interleaved images that wrap round at all four edges. They run per pixel,
// so they are inline and check nothing: sizes are positive and buffers as large as stated. Rows are
// packed unless a stride is given. A position that is not finite gives NaN, or 0 as a byte.
//
// A coordinate map holds two floats an entry, x then y: in pixels of the sampled image, or, with
// `normalized` equal to kNormalizedMap, as fractions of (width - 1, height - 1).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace hqc {

inline constexpr int kNormalizedMap = 1;

namespace internal {

// The two neighbours of a position on one axis, and the weight of the first.
struct WrappedSpan {
  WrappedSpan(float position, int size) {
    const auto extent = static_cast<float>(size);
    if (position < 0) position = std::fmod(position, extent) + extent;
    // Also catches a tiny negative position, which the sum above rounds up to the extent.
    if (position >= extent) position = std::fmod(position, extent);
    first = std::isnan(position) ? 0 : static_cast<int>(position);
    second = first + 1 < size ? first + 1 : 0;
    weight = 1 - position + static_cast<float>(first);
  }

  int first;
  int second;
  float weight;
};

// Calls `store(channel, value)` for the first `count` channels.
template <typename Sample, typename Store>
inline void SampleWrapped(const Sample* src, float x, float y, int width, int height, int channels,
                          ptrdiff_t stride, int count, Store store) {
  const WrappedSpan cols(x, width);
  const WrappedSpan rows(y, height);
  const float w00 = cols.weight * rows.weight;
  const float w11 = 1 - cols.weight - rows.weight + w00;
  const float w10 = rows.weight - w00;
  const float w01 = cols.weight - w00;
  const Sample* top = src + rows.first * stride;
  const Sample* bottom = src + rows.second * stride;
  const ptrdiff_t left = ptrdiff_t{cols.first} * channels;
  const ptrdiff_t right = ptrdiff_t{cols.second} * channels;
  for (int k = 0; k < count; ++k) {
    store(k, w00 * top[left + k] + w10 * top[right + k] + w01 * bottom[left + k] +
                 w11 * bottom[right + k]);
  }
}

inline uint8_t TruncateToByte(float value) {
  return value > 0 ? static_cast<uint8_t>(std::min(value, 255.0f)) : 0;
}

inline std::array<float, 2> EntryInPixels(const float* entry, int width, int height,
                                          int normalized) {
  if (normalized != kNormalizedMap) return {entry[0], entry[1]};
  return {entry[0] * static_cast<float>(width - 1), entry[1] * static_cast<float>(height - 1)};
}

}  // namespace internal

// `stride` counts floats.
inline void SampleBilinearWrapStrided(const float* src, float x, float y, float* out, int width,
                                      int height, int channels, ptrdiff_t stride) {
  internal::SampleWrapped(src, x, y, width, height, channels, stride, channels,
                          [out](int k, float value) { out[k] = value; });
}

inline void SampleBilinearWrap(const float* src, float x, float y, float* out, int width,
                               int height, int channels) {
  SampleBilinearWrapStrided(src, x, y, out, width, height, channels, ptrdiff_t{width} * channels);
}

// Writes the first min(wanted, channels) channels.
inline void SampleBilinearWrapU8Limited(const uint8_t* src, float x, float y, float* out, int width,
                                        int height, int channels, int wanted) {
  internal::SampleWrapped(src, x, y, width, height, channels, ptrdiff_t{width} * channels,
                          std::min(wanted, channels),
                          [out](int k, float value) { out[k] = value; });
}

inline void SampleBilinearWrapU8(const uint8_t* src, float x, float y, float* out, int width,
                                 int height, int channels) {
  SampleBilinearWrapU8Limited(src, x, y, out, width, height, channels, channels);
}

// Truncates; it does not round.
inline void SampleBilinearWrapU8ToU8(const uint8_t* src, float x, float y, uint8_t* out, int width,
                                     int height, int channels, int wanted) {
  internal::SampleWrapped(src, x, y, width, height, channels, ptrdiff_t{width} * channels,
                          std::min(wanted, channels),
                          [out](int k, float value) { out[k] = internal::TruncateToByte(value); });
}

// The samplers below read `map` at (x, y), and then `image` where the map points.

inline void SampleThroughMapLimited(const uint8_t* image, const float* map, float x, float y,
                                    float* out, int width, int height, int map_width,
                                    int map_height, int channels, int wanted, int normalized) {
  float entry[2];
  SampleBilinearWrap(map, x, y, entry, map_width, map_height, 2);
  const auto [u, v] = internal::EntryInPixels(entry, width, height, normalized);
  SampleBilinearWrapU8Limited(image, u, v, out, width, height, channels, wanted);
}

inline void SampleThroughMap(const uint8_t* image, const float* map, float x, float y, float* out,
                             int width, int height, int map_width, int map_height, int channels,
                             int normalized) {
  SampleThroughMapLimited(image, map, x, y, out, width, height, map_width, map_height, channels,
                          channels, normalized);
}

inline void SampleThroughMapToU8(const uint8_t* image, const float* map, float x, float y,
                                 uint8_t* out, int width, int height, int map_width, int map_height,
                                 int channels, int wanted, int normalized) {
  float entry[2];
  SampleBilinearWrap(map, x, y, entry, map_width, map_height, 2);
  const auto [u, v] = internal::EntryInPixels(entry, width, height, normalized);
  SampleBilinearWrapU8ToU8(image, u, v, out, width, height, channels, wanted);
}

}  // namespace hqc
