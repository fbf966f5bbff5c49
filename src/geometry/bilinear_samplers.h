// The bilinear samplers through which the stitcher reads images and coordinate maps at fractional
// positions: one member per pixel type and coordinate mode, all with the signature
//
//   void (const cv::Mat& image, const cv::Vec<float, 2>& point, cv::Vec<E, N>& out, int channels)
//
// A point is (x, y) = (column, row). The mode index is a wrap mode plus 4 times a normalised flag.
// Wrap mode 0 clamps both axes, 1 wraps y, 2 wraps x and 3 wraps both. Normalised points are
// scaled by (cols, rows) in the clamping mode 4, and by (cols - 1, rows - 1) in modes 5 to 7.
//
// A clamped axis takes any value: NaN and +inf give the last index, -inf gives 0. On a wrapped
// axis a value that is not finite has no place, and the output is left untouched. An empty image,
// or a matrix of more than two dimensions, leaves it untouched too. Only the first
// min(channels, N) channels are written.
//
// Weights and sums are in single precision in a fixed order, so results are reproducible to the
// bit. Integer results are truncated toward zero, never rounded: a uniform 107 may come out 106.
//
// The members are pure: they keep no state and allocate nothing, and any number of threads may
// call them at once on one image.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/mat.hpp>
#include <type_traits>
#include <utility>

namespace tvq::stitcher {

inline constexpr int kSamplerModes = 8;

// The mode index of a wrap mode (0 to 3) and a normalised flag (0 or 1).
constexpr int SamplerMode(int wrap_mode, int normalized) { return wrap_mode + 4 * normalized; }

constexpr bool IsSamplerMode(int mode) { return mode >= 0 && mode < kSamplerModes; }

// What the samplers read of a matrix, taken once so that a loop over pixels need not reread it.
// Rows are reached through the row stride, so a region of a larger matrix is read correctly.
struct SampledImage {
  explicit SampledImage(const cv::Mat& image)
      : data(image.data), step(image.step[0]), rows(image.rows), cols(image.cols) {}

  const uchar* data;
  size_t step;
  int rows;
  int cols;
};

namespace internal {

// Brings one coordinate into [0, size) and returns its two neighbours, or false when a wrapped
// coordinate is not finite.
template <bool kWrapped>
[[gnu::always_inline]] inline bool PlaceOnAxis(float& v, int size, int& first, int& second) {
  const auto extent = static_cast<float>(size);
  if constexpr (kWrapped) {
    if (!(v >= 0 && v < extent)) {  // rare, and NaN too
      if (!std::isfinite(v)) return false;
      if (v < 0) {
        v = std::fmod(v, extent) + extent;
        // A tiny negative value, or a negative multiple of the size, rounds up to the size.
        if (v >= extent) v = 0;
      } else {
        v = std::fmod(v, extent);
      }
    }
    first = static_cast<int>(v);
    second = first + 1 >= size ? 0 : first + 1;
  } else {
    const float last = extent - 1;
    v = v < last ? v : last;  // NaN fails the test and lands on the last index.
    v = v > 0 ? v : 0;
    first = static_cast<int>(v);
    second = std::min(first + 1, size - 1);
  }
  return true;
}

// Bytes as floats: a table read is cheaper than a conversion.
inline constexpr auto kByteFloats = [] {
  std::array<float, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i);
  return table;
}();

template <typename E>
[[gnu::always_inline]] inline float ToFloat(E value) {
  if constexpr (std::is_same_v<E, unsigned char>) {
    return kByteFloats[value];
  } else {
    return static_cast<float>(value);
  }
}

template <typename E>
inline E FromSum(float value) {
  if constexpr (std::is_integral_v<E>) {
    // Truncation toward zero; the low bits are kept, and a weighted mean needs no saturation.
    return static_cast<E>(static_cast<int>(value));
  } else {
    return static_cast<E>(value);
  }
}

#if CV_SIMD128
// Pixels of two or three channels are blended with their channels side by side in one vector, by
// the same products and sums in the same order as the scalar rule.
template <typename E, int N>
inline constexpr bool kLaneBlend = (N == 2 || N == 3) &&
                                   (std::is_same_v<E, float> || std::is_same_v<E, unsigned char> ||
                                    std::is_same_v<E, unsigned short>);

// `kPadded` reads four elements, the pixel's and those after it, which the caller has made sure
// lie in the same row; the lanes past N are never stored.
template <typename E, int N, bool kPadded>
[[gnu::always_inline]] inline cv::v_float32x4 LoadLanes(const E* p) {
  if constexpr (std::is_same_v<E, float>) {
    if constexpr (N == 2) return cv::v_load_low(p);
    if constexpr (N == 3 && kPadded) return cv::v_load(p);
    if constexpr (N == 3 && !kPadded) return cv::v_float32x4(p[0], p[1], p[2], 0.0f);
  } else if constexpr (kPadded && std::is_same_v<E, unsigned char>) {
    // Copied, not read as an int: the pixel need not be aligned.
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    cv::v_uint16x8 words, unused_words;
    cv::v_expand(cv::v_reinterpret_as_u8(cv::v_uint32x4(word, 0, 0, 0)), words, unused_words);
    cv::v_uint32x4 lanes, unused_lanes;
    cv::v_expand(words, lanes, unused_lanes);
    return cv::v_cvt_f32(cv::v_reinterpret_as_s32(lanes));
  } else if constexpr (kPadded && std::is_same_v<E, unsigned short>) {
    return cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand(p)));
  } else {
    return cv::v_cvt_f32(cv::v_int32x4(p[0], p[1], N > 2 ? p[N - 1] : 0, 0));
  }
}

template <typename E, int N, bool kPadded>
[[gnu::always_inline]] inline cv::v_float32x4 BlendLanes(const E* top, const E* bottom, int x0,
                                                         int x1, float w00, float w10, float w01,
                                                         float w11) {
  return ((LoadLanes<E, N, kPadded>(top + x1 * N) * cv::v_setall_f32(w10) +
           LoadLanes<E, N, kPadded>(top + x0 * N) * cv::v_setall_f32(w00)) +
          LoadLanes<E, N, kPadded>(bottom + x0 * N) * cv::v_setall_f32(w01)) +
         LoadLanes<E, N, kPadded>(bottom + x1 * N) * cv::v_setall_f32(w11);
}

template <typename E, int N>
[[gnu::always_inline]] inline void StoreLanes(const cv::v_float32x4& sum, cv::Vec<E, N>& out) {
  if constexpr (std::is_same_v<E, float>) {
    cv::v_store_low(out.val, sum);
    if constexpr (N == 3) out[2] = cv::v_extract_n<2>(sum);
  } else {
    // Truncation toward zero, keeping the low bits, as FromSum does.
    int lanes[4];
    cv::v_store(lanes, cv::v_trunc(sum));
    for (int c = 0; c < N; ++c) out[c] = static_cast<E>(lanes[c]);
  }
}
#endif

}  // namespace internal

// The one rule of the family. `kValidOnly` adds the test of the map sampler that treats an entry
// whose first channel is below 1e-8 (compared in double) as having no source: if any of the four
// neighbours is such an entry, the output is 0.
template <int kMode, bool kValidOnly = false, typename E, int N>
[[gnu::always_inline]] inline void SampleBilinearAt(const SampledImage& image,
                                                    const cv::Vec<float, 2>& point,
                                                    cv::Vec<E, N>& out, int channels) {
  static_assert(IsSamplerMode(kMode));
  // Matrices of more than two dimensions have no rows or columns (-1) and are not images.
  if (image.rows <= 0 || image.cols <= 0) return;
  float x = point[0];
  float y = point[1];
  if constexpr (kMode == 4) {
    x *= static_cast<float>(image.cols);
    y *= static_cast<float>(image.rows);
  } else if constexpr (kMode > 4) {
    x *= static_cast<float>(image.cols - 1);
    y *= static_cast<float>(image.rows - 1);
  }
  int x0, x1, y0, y1;
  if (!internal::PlaceOnAxis<(kMode & 2) != 0>(x, image.cols, x0, x1)) return;
  if (!internal::PlaceOnAxis<(kMode & 1) != 0>(y, image.rows, y0, y1)) return;

  const float a = (1 - x) + static_cast<float>(x0);
  const float b = (1 - y) + static_cast<float>(y0);
  const float w00 = b * a;
  const float w10 = b - w00;
  const float w01 = a - w00;
  const float w11 = ((1 - a) - b) + w00;

  const auto* top = reinterpret_cast<const E*>(image.data + static_cast<size_t>(y0) * image.step);
  const auto* bottom =
      reinterpret_cast<const E*>(image.data + static_cast<size_t>(y1) * image.step);
#if CV_SIMD128
  if constexpr (!kValidOnly && internal::kLaneBlend<E, N>) {
    if (channels >= N) {
      // Four elements from the right neighbour on stay inside its row unless it is the last.
      const bool padded = (N == 3 || sizeof(E) == 2) && std::max(x0, x1) + 1 < image.cols;
      const cv::v_float32x4 sum =
          padded ? internal::BlendLanes<E, N, true>(top, bottom, x0, x1, w00, w10, w01, w11)
                 : internal::BlendLanes<E, N, false>(top, bottom, x0, x1, w00, w10, w01, w11);
      internal::StoreLanes(sum, out);
      return;
    }
  }
#endif
  float p00[N], p10[N], p01[N], p11[N];
#pragma GCC unroll 4
  for (int c = 0; c < N; ++c) {
    p00[c] = internal::ToFloat(top[x0 * N + c]);
    p10[c] = internal::ToFloat(top[x1 * N + c]);
    p01[c] = internal::ToFloat(bottom[x0 * N + c]);
    p11[c] = internal::ToFloat(bottom[x1 * N + c]);
  }
  const int count = std::min(channels, N);
  if constexpr (kValidOnly) {
    constexpr double kNoSource = 1e-8;
    if (static_cast<double>(p00[0]) < kNoSource || static_cast<double>(p10[0]) < kNoSource ||
        static_cast<double>(p01[0]) < kNoSource || static_cast<double>(p11[0]) < kNoSource) {
      for (int c = 0; c < count; ++c) out[c] = 0;
      return;
    }
  }
  const auto blend = [&](int c) {
    const float sum = p10[c] * w10 + p00[c] * w00 + p01[c] * w01 + p11[c] * w11;
    out[c] = internal::FromSum<E>(sum);
  };
  // A fixed count in the usual case lets the channel loop unroll.
  if (count == N) {
#pragma GCC unroll 4
    for (int c = 0; c < N; ++c) blend(c);
  } else {
    for (int c = 0; c < count; ++c) blend(c);
  }
}

// The member of mode `kMode` for pixels cv::Vec<E, N>, with the family's signature.
template <int kMode, typename E, int N>
void SampleBilinear(const cv::Mat& image, const cv::Vec<float, 2>& point, cv::Vec<E, N>& out,
                    int channels) {
  SampleBilinearAt<kMode>(SampledImage(image), point, out, channels);
}

template <typename Pixel>
using Sampler = void (*)(const cv::Mat&, const cv::Vec<float, 2>&, Pixel&, int);

// The eight members of one pixel type in mode order, for callers that choose one at run time.
template <typename E, int N>
constexpr std::array<Sampler<cv::Vec<E, N>>, kSamplerModes> SamplerTable() {
  return {&SampleBilinear<0, E, N>, &SampleBilinear<1, E, N>, &SampleBilinear<2, E, N>,
          &SampleBilinear<3, E, N>, &SampleBilinear<4, E, N>, &SampleBilinear<5, E, N>,
          &SampleBilinear<6, E, N>, &SampleBilinear<7, E, N>};
}

// Calls `body` with std::integral_constant<int, mode>, so that a loop inside it is compiled once
// per mode and its per-pixel sampler inlines. Returns false, calling nothing, for a mode outside
// 0 to 7.
template <typename Body>
bool WithSamplerMode(int mode, Body&& body) {
  return [&]<int... kModes>(std::integer_sequence<int, kModes...>) {
    return ((mode == kModes ? (body(std::integral_constant<int, kModes>{}), true) : false) || ...);
  }
  (std::make_integer_sequence<int, kSamplerModes>{});
}

// The named members. Each type word names an element type and a channel count; each mode word a
// mode index, in the order Clamp, WrapY, Wrap (x), WrapXY, then the same four normalised.
#define TVQ_SAMPLER_MEMBER(mode_word, type_word, mode, E, N)                                    \
  inline void sampleBilinear##mode_word##type_word(                                             \
      const cv::Mat& image, const cv::Vec<float, 2>& point, cv::Vec<E, N>& out, int channels) { \
    SampleBilinearAt<mode>(SampledImage(image), point, out, channels);                          \
  }
#define TVQ_SAMPLER_MEMBERS(type_word, E, N)        \
  TVQ_SAMPLER_MEMBER(Clamp, type_word, 0, E, N)     \
  TVQ_SAMPLER_MEMBER(WrapY, type_word, 1, E, N)     \
  TVQ_SAMPLER_MEMBER(Wrap, type_word, 2, E, N)      \
  TVQ_SAMPLER_MEMBER(WrapXY, type_word, 3, E, N)    \
  TVQ_SAMPLER_MEMBER(ClampNorm, type_word, 4, E, N) \
  TVQ_SAMPLER_MEMBER(WrapYNorm, type_word, 5, E, N) \
  TVQ_SAMPLER_MEMBER(WrapNorm, type_word, 6, E, N)  \
  TVQ_SAMPLER_MEMBER(WrapXYNorm, type_word, 7, E, N)

TVQ_SAMPLER_MEMBERS(U8, unsigned char, 1)
TVQ_SAMPLER_MEMBERS(Vec3b, unsigned char, 3)
TVQ_SAMPLER_MEMBERS(U16, unsigned short, 1)
TVQ_SAMPLER_MEMBERS(F32, float, 1)
TVQ_SAMPLER_MEMBERS(Vec2f, float, 2)
TVQ_SAMPLER_MEMBERS(Vec3f, float, 3)

#undef TVQ_SAMPLER_MEMBERS
#undef TVQ_SAMPLER_MEMBER

// sampleBilinearClampVec2f for coordinate maps in which a first channel of 0 marks an entry
// without a source: near such an entry the result is (0, 0), even on a valid neighbour.
inline void sampleBilinearClampValidVec2f(const cv::Mat& image, const cv::Vec<float, 2>& point,
                                          cv::Vec<float, 2>& out, int channels) {
  SampleBilinearAt<0, true>(SampledImage(image), point, out, channels);
}

}  // namespace tvq::stitcher
