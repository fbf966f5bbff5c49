// The AVX2 form of the three-channel remap. The build compiles this file alone for AVX2, with the
// universal intrinsics at that width and in a namespace of their own, so that none of its code is
// shared with the baseline's; it calls nothing inline from outside but the vector intrinsics and
// the always-inlined placement and weights that the four-pixel form instantiates at its own width.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <opencv2/core/hal/intrin.hpp>
#include <type_traits>

#include "geometry/bilinear_weights.h"
#include "geometry/remap_image_wide.h"

namespace tvq::internal {
namespace {

// Read and written with the compiler's atomic built-ins, not std::atomic, whose inline members
// would be compiled here for AVX2.
bool wide_enabled = true;

constexpr int kLanes = kWideRemapPixels;
constexpr int kChannels = 3;

// Of a 32-bit word read at a pixel, byte `channel` is that channel of the pixel.
template <int kChannel>
[[gnu::always_inline]] inline cv::v_float32x8 ChannelOf(__m256i words) {
  constexpr char z = static_cast<char>(0x80), c = kChannel;
  const __m256i pick =
      _mm256_setr_epi8(c, z, z, z, 4 + c, z, z, z, 8 + c, z, z, z, 12 + c, z, z, z,  //
                       c, z, z, z, 4 + c, z, z, z, 8 + c, z, z, z, 12 + c, z, z, z);
  return cv::v_float32x8(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(words, pick)));
}

// The low bytes of the four ints of each half as channel `kChannel` of four packed pixels, in the
// first twelve bytes of the half; the other bytes are 0.
template <int kChannel>
[[gnu::always_inline]] inline __m256i PlaceChannel(__m256i values) {
  constexpr auto pick = [](int i) {
    return static_cast<char>(i < 4 * kChannels && i % kChannels == kChannel ? 4 * (i / kChannels)
                                                                            : 0x80);
  };
  const __m256i order = _mm256_setr_epi8(
      pick(0), pick(1), pick(2), pick(3), pick(4), pick(5), pick(6), pick(7), pick(8), pick(9),
      pick(10), pick(11), pick(12), pick(13), pick(14), pick(15), pick(0), pick(1), pick(2),
      pick(3), pick(4), pick(5), pick(6), pick(7), pick(8), pick(9), pick(10), pick(11), pick(12),
      pick(13), pick(14), pick(15));
  return _mm256_shuffle_epi8(values, order);
}

// Channel `kChannel` of the eight samples, truncated toward zero; the taps are in the order of
// the scalar rule.
template <int kChannel>
[[gnu::always_inline]] inline __m256i Blend(__m256i p00, __m256i p10, __m256i p01, __m256i p11,
                                            const cv::v_float32x8& w00, const cv::v_float32x8& w10,
                                            const cv::v_float32x8& w01,
                                            const cv::v_float32x8& w11) {
  const cv::v_float32x8 sum = ((ChannelOf<kChannel>(p10) * w10 + ChannelOf<kChannel>(p00) * w00) +
                               ChannelOf<kChannel>(p01) * w01) +
                              ChannelOf<kChannel>(p11) * w11;
  return cv::v_trunc(sum).val;
}

// The four corners of eight pixels as words, each corner one gather: byte k of lane i is channel k
// of pixel i's tap. Returns false, reading nothing, when a lane's bottom right tap, the furthest,
// reaches past the source's final byte `end`.
[[gnu::always_inline]] inline bool GatherTaps(const uint8_t* data, const cv::v_int32x8& top,
                                              const cv::v_int32x8& bottom,
                                              const cv::v_int32x8& left, const cv::v_int32x8& right,
                                              int end, __m256i& p00, __m256i& p10, __m256i& p01,
                                              __m256i& p11) {
  constexpr int kWord = 4;
  if (cv::v_signmask(bottom + right > cv::v256_setall_s32(end - kWord)) != 0) return false;
  const auto* words = reinterpret_cast<const int*>(data);
  p00 = _mm256_i32gather_epi32(words, (top + left).val, 1);
  p10 = _mm256_i32gather_epi32(words, (top + right).val, 1);
  p01 = _mm256_i32gather_epi32(words, (bottom + left).val, 1);
  p11 = _mm256_i32gather_epi32(words, (bottom + right).val, 1);
  return true;
}

// The same words from one plain load of eight bytes per row and pixel, which holds the left tap
// and the pixel beside it. That pixel is the right tap but on the last column, where the clamped
// right tap is the left one again; there x lies on the column, the weights of the right taps are
// exactly 0, and whatever finite bytes lie beside add exactly 0 to the sums, as the left tap's
// would. Returns false, reading nothing, when a lane's bottom load, the further, reaches past
// `end`.
[[gnu::always_inline]] inline bool LoadTapPairs(const uint8_t* data, const cv::v_int32x8& top,
                                                const cv::v_int32x8& bottom,
                                                const cv::v_int32x8& left, int end, __m256i& p00,
                                                __m256i& p10, __m256i& p01, __m256i& p11) {
  constexpr int kPair = 8;
  if (cv::v_signmask(bottom + left > cv::v256_setall_s32(end - kPair)) != 0) return false;
  alignas(32) int offsets[2][kLanes];
  cv::v_store_aligned(offsets[0], top + left);
  cv::v_store_aligned(offsets[1], bottom + left);
  const auto pair = [&](const int* at, int i) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + at[i]));
  };
  // Pixels 0, 1, 4 and 5 in one vector and 2, 3, 6 and 7 in the other, one per 64-bit lane, so
  // that one shuffle within the halves takes a 32-bit word of each into the order of the pixels.
  const auto row_words = [&](const int* at, __m256i& left_words, __m256i& right_words) {
    const auto two = [&](int i) { return _mm_unpacklo_epi64(pair(at, i), pair(at, i + 1)); };
    const __m256i near = _mm256_inserti128_si256(_mm256_castsi128_si256(two(0)), two(4), 1);
    const __m256i far = _mm256_inserti128_si256(_mm256_castsi128_si256(two(2)), two(6), 1);
    const auto words = [](__m256i a, __m256i b) {
      return _mm256_castps_si256(
          _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
    };
    // The right tap's bytes start one pixel, three bytes, into the pair.
    constexpr int kRightBits = 8 * kChannels;
    left_words = words(near, far);
    right_words = words(_mm256_srli_epi64(near, kRightBits), _mm256_srli_epi64(far, kRightBits));
  };
  row_words(offsets[0], p00, p10);
  row_words(offsets[1], p01, p11);
  return true;
}

template <bool kMasked, bool kNormalized, bool kPaired>
int RemapRow(const WideRemapSource& source, const WideRemapRow& row, int begin) {
  using cv::v_float32x8;
  using cv::v_int32x8;
  const v_float32x8 zero = cv::v256_setzero_f32(), one = cv::v256_setall_f32(1);
  const v_float32x8 width = cv::v256_setall_f32(static_cast<float>(source.cols));
  const v_float32x8 height = cv::v256_setall_f32(static_cast<float>(source.rows));
  const v_float32x8 last_x = width - one, last_y = height - one;
  const v_int32x8 one_index = cv::v256_setall_s32(1);
  const v_int32x8 last_column = cv::v256_setall_s32(source.cols - 1);
  const v_int32x8 last_row = cv::v256_setall_s32(source.rows - 1);
  const v_int32x8 step = cv::v256_setall_s32(static_cast<int>(source.step));
  const int end = static_cast<int>(static_cast<size_t>(source.rows - 1) * source.step) +
                  kChannels * source.cols;
  int c = begin;
  for (; c + kLanes <= row.cols; c += kLanes) {
    v_float32x8 x, y;
    cv::v_load_deinterleave(row.entries + 2 * c, x, y);
    int written;
    if constexpr (kMasked) {
      // At this width a float inequality is ordered, false for NaN, while the rule writes every
      // entry that is not (0, 0), NaN included; so the lanes at (0, 0) are found and left out.
      const cv::v_uint32x8 allowed = cv::v256_load_expand_q(row.mask + c);
      const int at_origin = cv::v_signmask((x == zero) & (y == zero));
      written = cv::v_signmask(allowed != cv::v256_setzero_u32()) & ~at_origin;
    } else {
      written = cv::v_signmask((x > zero) & (y > zero));
    }
    if (written == 0) continue;
    if constexpr (kNormalized) {
      x = x * width;
      y = y * height;
    }
    v_int32x8 x0, x1, y0, y1;
    stitcher::ClampedTapsAt(x, last_x, zero, one_index, last_column, x0, x1);
    stitcher::ClampedTapsAt(y, last_y, zero, one_index, last_row, y0, y1);
    v_float32x8 w00, w10, w01, w11;
    stitcher::BilinearWeightsAt(x, y, x0, y0, one, w00, w10, w01, w11);
    const v_int32x8 top = y0 * step, bottom = y1 * step;
    const v_int32x8 left = x0 + x0 + x0, right = x1 + x1 + x1;
    // Every lane is read, written or not.
    __m256i p00, p10, p01, p11;
    if constexpr (kPaired) {
      if (!LoadTapPairs(source.data, top, bottom, left, end, p00, p10, p01, p11)) return c;
    } else {
      if (!GatherTaps(source.data, top, bottom, left, right, end, p00, p10, p01, p11)) return c;
    }
    const __m256i pixels = _mm256_or_si256(
        _mm256_or_si256(PlaceChannel<0>(Blend<0>(p00, p10, p01, p11, w00, w10, w01, w11)),
                        PlaceChannel<1>(Blend<1>(p00, p10, p01, p11, w00, w10, w01, w11))),
        PlaceChannel<2>(Blend<2>(p00, p10, p01, p11, w00, w10, w01, w11)));
    uint8_t* out = row.out + kChannels * c;
    constexpr int kHalf = kLanes / 2, kHalfBytes = kChannels * kHalf;
    if (written == (1 << kLanes) - 1) {
      const __m128i halves[2] = {_mm256_castsi256_si128(pixels),
                                 _mm256_extracti128_si256(pixels, 1)};
      for (int h = 0; h < 2; ++h) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + h * kHalfBytes), halves[h]);
        const int tail = _mm_extract_epi32(halves[h], 2);
        std::memcpy(out + h * kHalfBytes + 8, &tail, sizeof tail);
      }
    } else {
      alignas(32) uint8_t bytes[2 * 16];
      _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), pixels);
      for (int l = 0; l < kLanes; ++l) {
        if (written & (1 << l)) {
          std::memcpy(out + kChannels * l, bytes + 16 * (l / kHalf) + kChannels * (l % kHalf),
                      kChannels);
        }
      }
    }
  }
  return c;
}

// Two-channel floats in pixel units. Positions, taps and weights are those of the four-pixel form
// at twice its width; the two taps of a row lie side by side and are one load, and each vector
// blends four pixels, each weight given twice, once per channel. Pixels 0, 1, 4 and 5 of the group
// share one vector and 2, 3, 6 and 7 the other, so that the weights need no shuffle across the
// halves.
template <bool kWrappedX, bool kWrappedY>
int RemapPairs(const WideRemapSource& source, const WideRemapRow& row, int begin) {
  using cv::v_float32x8;
  using cv::v_int32x8;
  constexpr size_t kPixelBytes = 2 * sizeof(float);
  // The taps are reached by 32-bit byte offsets, two pixels at a time.
  if (source.cols < 2 ||
      static_cast<size_t>(source.rows - 1) * source.step + kPixelBytes * source.cols > INT32_MAX) {
    return begin;
  }
  const v_float32x8 zero = cv::v256_setzero_f32(), one = cv::v256_setall_f32(1);
  const v_float32x8 width = cv::v256_setall_f32(static_cast<float>(source.cols));
  const v_float32x8 height = cv::v256_setall_f32(static_cast<float>(source.rows));
  const v_int32x8 one_index = cv::v256_setall_s32(1);
  const v_int32x8 columns = cv::v256_setall_s32(source.cols);
  const v_int32x8 rows = cv::v256_setall_s32(source.rows);
  const v_int32x8 step = cv::v256_setall_s32(static_cast<int>(source.step));
  const auto* data = reinterpret_cast<const char*>(source.data);
  auto* out = reinterpret_cast<float*>(row.out);
  int c = begin;
  for (; c + kLanes <= row.cols; c += kLanes) {
    v_float32x8 x, y;
    cv::v_load_deinterleave(row.entries + 2 * c, x, y);
    const v_float32x8 sampled = (x > zero) & (y > zero);
    const int written = cv::v_signmask(sampled);
    if (written == 0) continue;
    // A wrapped lane outside [0, size), NaN included, is left to the four-pixel form.
    const auto place = [&](auto wrapped, v_float32x8& v, const v_float32x8& extent,
                           const v_int32x8& size, v_int32x8& first, v_int32x8& second) {
      if constexpr (decltype(wrapped)::value) {
        if ((cv::v_signmask((v >= zero) & (v < extent)) & written) != written) return false;
        first = cv::v_trunc(v);
        second = first + one_index;
        second = cv::v_select(second >= size, cv::v256_setzero_s32(), second);
      } else {
        stitcher::ClampedTapsAt(v, extent - one, zero, one_index, size - one_index, first, second);
      }
      return true;
    };
    v_int32x8 x0, x1, y0, y1;
    if (!place(std::bool_constant<kWrappedX>{}, x, width, columns, x0, x1)) return c;
    if (!place(std::bool_constant<kWrappedY>{}, y, height, rows, y0, y1)) return c;
    // The last column's right tap is not beside it (it is column 0, or the column itself).
    if ((cv::v_signmask(x1 != x0 + one_index) & written) != 0) return c;
    v_float32x8 w00, w10, w01, w11;
    stitcher::BilinearWeightsAt(x, y, x0, y0, one, w00, w10, w01, w11);
    // Lanes that are not written read the first two pixels, whatever their positions.
    const v_int32x8 lanes = cv::v_reinterpret_as_s32(sampled);
    const v_int32x8 left = cv::v_shl<3>(x0);
    const v_int32x8 top = (y0 * step + left) & lanes;
    // A clamped bottom row is the next one, or the top one again on the last row.
    const v_int32x8 bottom =
        kWrappedY ? (y1 * step + left) & lanes : top + (step & ((y1 != y0) & lanes));
    alignas(32) int tops[kLanes], bottoms[kLanes];
    cv::v_store_aligned(tops, top);
    cv::v_store_aligned(bottoms, bottom);
    // Pixels i and i + 4 of the row `offsets`, in the low and high halves.
    const auto taps = [&](const int* offsets, int i) {
      return _mm256_insertf128_ps(
          _mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(data + offsets[i]))),
          _mm_loadu_ps(reinterpret_cast<const float*>(data + offsets[i + 4])), 1);
    };
    // Pixels first, first + 1, first + 4 and first + 5.
    const auto blend = [&](int first, __m256 p00, __m256 p10, __m256 p01, __m256 p11) {
      const __m256 t0 = taps(tops, first), t1 = taps(tops, first + 1);
      const __m256 b0 = taps(bottoms, first), b1 = taps(bottoms, first + 1);
      const auto left_taps = [](__m256 a, __m256 b) {
        return _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
      };
      const auto right_taps = [](__m256 a, __m256 b) {
        return _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
      };
      return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(right_taps(t0, t1), p10),
                                                       _mm256_mul_ps(left_taps(t0, t1), p00)),
                                         _mm256_mul_ps(left_taps(b0, b1), p01)),
                           _mm256_mul_ps(right_taps(b0, b1), p11));
    };
    const auto low = [](const v_float32x8& w) { return _mm256_unpacklo_ps(w.val, w.val); };
    const auto high = [](const v_float32x8& w) { return _mm256_unpackhi_ps(w.val, w.val); };
    const __m256 near = blend(0, low(w00), low(w10), low(w01), low(w11));
    const __m256 far = blend(2, high(w00), high(w10), high(w01), high(w11));
    const __m256 pixels[2] = {_mm256_permute2f128_ps(near, far, 0x20),
                              _mm256_permute2f128_ps(near, far, 0x31)};
    float* values = out + 2 * c;
    if (written == (1 << kLanes) - 1) {
      _mm256_storeu_ps(values, pixels[0]);
      _mm256_storeu_ps(values + kLanes, pixels[1]);
    } else {
      alignas(32) float sums[2 * kLanes];
      _mm256_store_ps(sums, pixels[0]);
      _mm256_store_ps(sums + kLanes, pixels[1]);
      for (int l = 0; l < kLanes; ++l) {
        if (written & (1 << l)) std::memcpy(values + 2 * l, sums + 2 * l, kPixelBytes);
      }
    }
  }
  return c;
}

}  // namespace

bool HasWideRemap() { return __builtin_cpu_supports("avx2"); }

bool WideRemapEnabled() {
  return __atomic_load_n(&wide_enabled, __ATOMIC_RELAXED) && HasWideRemap();
}

void EnableWideRemap(bool enabled) { __atomic_store_n(&wide_enabled, enabled, __ATOMIC_RELAXED); }

int RemapRowWide(const WideRemapSource& source, const WideRemapRow& row, int begin, bool normalized,
                 bool paired) {
  const auto form = [&](auto masked, auto pairs) {
    constexpr bool kMasked = decltype(masked)::value, kPaired = decltype(pairs)::value;
    return normalized ? RemapRow<kMasked, true, kPaired>(source, row, begin)
                      : RemapRow<kMasked, false, kPaired>(source, row, begin);
  };
  const auto masked_or_not = [&](auto pairs) {
    return row.mask != nullptr ? form(std::true_type{}, pairs) : form(std::false_type{}, pairs);
  };
  return paired ? masked_or_not(std::true_type{}) : masked_or_not(std::false_type{});
}

int RemapRowWidePairs(const WideRemapSource& source, const WideRemapRow& row, int begin,
                      bool wrapped_x, bool wrapped_y) {
  if (wrapped_x) {
    return wrapped_y ? RemapPairs<true, true>(source, row, begin)
                     : RemapPairs<true, false>(source, row, begin);
  }
  return wrapped_y ? RemapPairs<false, true>(source, row, begin)
                   : RemapPairs<false, false>(source, row, begin);
}

}  // namespace tvq::internal
