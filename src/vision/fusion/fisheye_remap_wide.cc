#include "vision/fusion/fisheye_remap_wide.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>
#define TELVANOR_WIDE_BLEND 1
#endif

namespace hqc::fusion_internal {
namespace {

std::atomic<bool>& WideBlendFlag() {
  static std::atomic<bool> flag{HasWideBlend()};
  return flag;
}

#if TELVANOR_WIDE_BLEND
// Round to nearest, ties to even, as the default mode gives both forms.
[[gnu::always_inline]] inline __m256 Round(__m256 value) {
  return _mm256_round_ps(value, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// The words at eight offsets. Loaded one by one: a gather instruction is slower on some of the
// processors that have it.
[[gnu::always_inline]] inline __m256i Words(const uint8_t* data, const uint32_t* at) {
  const auto word = [&](int l) {
    int value;
    std::memcpy(&value, data + at[l], sizeof(value));
    return value;
  };
  return _mm256_setr_epi32(word(0), word(1), word(2), word(3), word(4), word(5), word(6), word(7));
}

// The neighbours and weight along one axis of a plane of `size` samples, as the four-lane
// placement takes them: the position clamped to [0, size - 1] (NaN to the last sample), its
// truncation and the next sample unless it is the last.
struct Axis8 {
  __m256i first, second;
  __m256 fraction;
};

[[gnu::always_inline]] inline Axis8 PlaceAxis(__m256 normalized, int size) {
  const __m256 last = _mm256_set1_ps(static_cast<float>(size - 1)), zero = _mm256_setzero_ps();
  __m256 x = _mm256_mul_ps(_mm256_set1_ps(static_cast<float>(size)), normalized);
  x = _mm256_blendv_ps(last, x, _mm256_cmp_ps(x, last, _CMP_LT_OQ));
  x = _mm256_blendv_ps(zero, x, _mm256_cmp_ps(x, zero, _CMP_GT_OQ));
  const __m256i first = _mm256_cvttps_epi32(x);
  const __m256i next = _mm256_add_epi32(first, _mm256_set1_epi32(1));
  const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(size - 1), first);
  return {first, _mm256_blendv_epi8(first, next, inside),
          _mm256_sub_ps(x, _mm256_cvtepi32_ps(first))};
}

// The 32-bit words at byte offsets `at` of a plane of `extent` bytes, bytes past its end read as
// 0. Whole words are gathered at once unless one would reach past the end.
[[gnu::always_inline]] inline __m256i PlaneWords(const uint8_t* data, __m256i at, int extent) {
  const __m256i last_whole = _mm256_set1_epi32(extent - 4);
  if (extent >= 4 && _mm256_movemask_epi8(_mm256_cmpgt_epi32(at, last_whole)) == 0) {
    alignas(32) uint32_t whole[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(whole), at);
    return Words(data, whole);
  }
  alignas(32) int offsets[8], words[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), at);
  for (int l = 0; l < 8; ++l) {
    uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      if (offsets[l] + b < extent) word |= static_cast<uint32_t>(data[offsets[l] + b]) << (8 * b);
    }
    words[l] = static_cast<int>(word);
  }
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
}

// Byte `index` of each word, as a float.
[[gnu::always_inline]] inline __m256 ByteOf(__m256i words, int index) {
  const char z = static_cast<char>(0x80), i = static_cast<char>(index);
  const __m256i pick =
      _mm256_setr_epi8(i, z, z, z, i + 4, z, z, z, i + 8, z, z, z, i + 12, z, z, z, i, z, z, z,
                       i + 4, z, z, z, i + 8, z, z, z, i + 12, z, z, z);
  return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(words, pick));
}

// The byte offsets of the top and the bottom left neighbours in a plane of `channels` bytes a
// pixel, and whether the right neighbour is the next pixel rather than the left one itself.
struct Corners8 {
  __m256i top, bottom, step;
  __m256 fx, fy;
};

[[gnu::always_inline]] inline Corners8 PlaceCorners(const WidePlane& plane, int channels, __m256 u,
                                                    __m256 v) {
  const Axis8 x = PlaceAxis(u, plane.cols), y = PlaceAxis(v, plane.rows);
  const __m256i stride = _mm256_set1_epi32(static_cast<int>(plane.stride));
  const __m256i left = _mm256_mullo_epi32(x.first, _mm256_set1_epi32(channels));
  return {_mm256_add_epi32(_mm256_mullo_epi32(y.first, stride), left),
          _mm256_add_epi32(_mm256_mullo_epi32(y.second, stride), left),
          _mm256_cmpgt_epi32(x.second, x.first), x.fraction, y.fraction};
}

[[gnu::always_inline]] inline int Extent(const WidePlane& plane, int channels) {
  return static_cast<int>(static_cast<size_t>(plane.rows - 1) * plane.stride +
                          static_cast<size_t>(plane.cols) * static_cast<size_t>(channels));
}

[[gnu::always_inline]] inline __m256 Select(__m256i mask, __m256 yes, __m256 no) {
  return _mm256_blendv_ps(no, yes, _mm256_castsi256_ps(mask));
}

// The rounded blend of one channel, as the four-lane BlendRounded.
[[gnu::always_inline]] inline __m256 BlendRounded(__m256 p00, __m256 p01, __m256 p10, __m256 p11,
                                                  __m256 fx, __m256 gx, __m256 fy, __m256 gy) {
  const __m256 byte_max = _mm256_set1_ps(255.0f);
  const __m256 lower_sum = _mm256_min_ps(
      byte_max, _mm256_add_ps(Round(_mm256_mul_ps(p11, fx)), Round(_mm256_mul_ps(p10, gx))));
  const __m256 upper_sum = _mm256_min_ps(
      byte_max, _mm256_add_ps(Round(_mm256_mul_ps(p01, fx)), Round(_mm256_mul_ps(p00, gx))));
  return _mm256_min_ps(byte_max, _mm256_add_ps(Round(_mm256_mul_ps(upper_sum, gy)),
                                               Round(_mm256_mul_ps(lower_sum, fy))));
}
#endif

}  // namespace

bool HasWideBlend() {
#if TELVANOR_WIDE_BLEND
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool WideBlendEnabled() { return WideBlendFlag().load(std::memory_order_relaxed); }

void EnableWideBlend(bool enabled) {
  WideBlendFlag().store(enabled && HasWideBlend(), std::memory_order_relaxed);
}

void WideBlendPackedRun(const uint8_t* data, const uint32_t (*offsets)[kPackedRunPixels],
                        const float* fx_run, const float* fy_run, float (*out)[kPackedRunPixels]) {
#if TELVANOR_WIDE_BLEND
  constexpr int kLanes = 8;
  const __m256 one = _mm256_set1_ps(1.0f);
  for (int k = 0; k < kPackedRunPixels; k += kLanes) {
    const __m256 fx = _mm256_loadu_ps(fx_run + k), fy = _mm256_loadu_ps(fy_run + k);
    const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
    __m256i words[4];
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) words[n] = Words(data, offsets[n] + k);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
      _mm256_storeu_ps(out[c] + k,
                       BlendRounded(ByteOf(words[0], c), ByteOf(words[1], c), ByteOf(words[2], c),
                                    ByteOf(words[3], c), fx, gx, fy, gy));
    }
  }
#else
  (void)data, (void)offsets, (void)fx_run, (void)fy_run, (void)out;
#endif
}

void WideWriteRun(const float (*values)[kPackedRunPixels], const int* order, uint8_t* out) {
#if TELVANOR_WIDE_BLEND
  constexpr int kLanes = 8, kHalf = 4 * 3;
  // The three low bytes of each of the four pixels of a half, side by side.
  const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                        1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const float* blue = values[order[0]];
  const float* green = values[order[1]];
  const float* red = values[order[2]];
  for (int k = 0; k < kPackedRunPixels; k += kLanes) {
    const __m256i b = _mm256_cvtps_epi32(_mm256_loadu_ps(blue + k));
    const __m256i g = _mm256_cvtps_epi32(_mm256_loadu_ps(green + k));
    const __m256i r = _mm256_cvtps_epi32(_mm256_loadu_ps(red + k));
    const __m256i pixels = _mm256_shuffle_epi8(
        _mm256_or_si256(b, _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(r, 16))),
        pick);
    const __m128i first = _mm256_castsi256_si128(pixels);
    const __m128i second = _mm256_extracti128_si256(pixels, 1);
    uint8_t* at = out + 3 * k;
    // Each whole store spills four bytes past its pixels, which the next store then writes; the
    // run's last twelve bytes are stored exactly.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), first);
    if (k + kLanes < kPackedRunPixels) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + kHalf), second);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at + kHalf), second);
      const int last = _mm_extract_epi32(second, 2);
      std::memcpy(at + kHalf + 8, &last, sizeof(last));
    }
  }
#else
  (void)values, (void)order, (void)out;
#endif
}

bool WideSampleMapRun(const float* top, const float* bottom, int cols, float b_value, int first,
                      int last, float sx, float* u, float* v) {
#if TELVANOR_WIDE_BLEND
  constexpr int kLanes = 8;
  alignas(32) int x0[kPackedRunPixels];
  alignas(32) float a[kPackedRunPixels];
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 extent = _mm256_set1_ps(static_cast<float>(cols)), step = _mm256_set1_ps(sx);
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int k = 0; k < kPackedRunPixels; k += kLanes) {
    const __m256i column = _mm256_min_epi32(_mm256_add_epi32(_mm256_set1_epi32(first + k), iota),
                                            _mm256_set1_epi32(last));
    const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(column), step);
    const __m256 on_map =
        _mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GE_OQ), _mm256_cmp_ps(x, extent, _CMP_LT_OQ));
    if (_mm256_movemask_ps(on_map) != 0xff) return false;
    const __m256i left = _mm256_cvttps_epi32(x);
    _mm256_store_si256(reinterpret_cast<__m256i*>(x0 + k), left);
    _mm256_store_ps(a + k, _mm256_add_ps(_mm256_sub_ps(one, x), _mm256_cvtepi32_ps(left)));
  }
  const __m256 b = _mm256_set1_ps(b_value);
  const __m256i last_column = _mm256_set1_epi32(cols - 1);
  for (int k = 0; k < kPackedRunPixels; k += kLanes) {
    const __m256 wa = _mm256_load_ps(a + k);
    const __m256 w00 = _mm256_mul_ps(b, wa);
    const __m256 w10 = _mm256_sub_ps(b, w00);
    const __m256 w01 = _mm256_sub_ps(wa, w00);
    const __m256 w11 = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(one, wa), b), w00);
    const int* l0 = x0 + k;
    // (u, v) of the left [0] and right [1] neighbours, of the top [.][0] and bottom [.][1] rows,
    // channel by channel.
    __m256 n[2][2][2];
    const float* rows[2] = {top, bottom};
    const __m256i left = _mm256_load_si256(reinterpret_cast<const __m256i*>(l0));
    // Lanes on consecutive columns, each but the map's last, have their two neighbours side by
    // side and the lanes' pairs one after another.
    const __m256i consecutive = _mm256_add_epi32(_mm256_set1_epi32(l0[0]), iota);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(left, consecutive)) == -1 && l0[7] < cols - 1) {
      // Consecutive columns: the pairs of eight lanes and of the eight after them, deinterleaved.
      for (int r = 0; r < 2; ++r) {
        for (int side = 0; side < 2; ++side) {
          const float* at = rows[r] + 2 * (l0[0] + side);
          const __m256 lo = _mm256_loadu_ps(at), hi = _mm256_loadu_ps(at + 8);
          const auto order = [](__m256 value) {
            return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(value), 0xd8));
          };
          n[side][r][0] = order(_mm256_shuffle_ps(lo, hi, 0x88));
          n[side][r][1] = order(_mm256_shuffle_ps(lo, hi, 0xdd));
        }
      }
    } else {
      const __m256i right_column = _mm256_add_epi32(left, _mm256_set1_epi32(1));
      const __m256i right =
          _mm256_andnot_si256(_mm256_cmpgt_epi32(right_column, last_column), right_column);
      const __m256i columns[2] = {left, right};
      for (int side = 0; side < 2; ++side) {
        const __m256i at = _mm256_add_epi32(columns[side], columns[side]);
        for (int r = 0; r < 2; ++r) {
          n[side][r][0] = _mm256_i32gather_ps(rows[r], at, 4);
          n[side][r][1] = _mm256_i32gather_ps(rows[r] + 1, at, 4);
        }
      }
    }
    float* outs[2] = {u, v};
    for (int c = 0; c < 2; ++c) {
      const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(n[1][0][c], w10),
                                                                   _mm256_mul_ps(n[0][0][c], w00)),
                                                     _mm256_mul_ps(n[0][1][c], w01)),
                                       _mm256_mul_ps(n[1][1][c], w11));
      _mm256_storeu_ps(outs[c] + k, sum);
    }
  }
  return true;
#else
  (void)top, (void)bottom, (void)cols, (void)b_value, (void)first, (void)last, (void)sx, (void)u,
      (void)v;
  return false;
#endif
}

void WideNv12Run(const WidePlane& luma, const WidePlane& chroma, const float* u_run,
                 const float* v_run, const WideYuvConstants& k, float (*out)[kPackedRunPixels]) {
#if TELVANOR_WIDE_BLEND
  constexpr int kLanes = 8;
  const __m256 one = _mm256_set1_ps(1.0f);
  const int luma_extent = Extent(luma, 1), chroma_extent = Extent(chroma, 2);
  const __m256 y0 = _mm256_set1_ps(k.y0), ky = _mm256_set1_ps(k.ky), kr = _mm256_set1_ps(k.kr);
  const __m256 kgu = _mm256_set1_ps(k.kgu), kgv = _mm256_set1_ps(k.kgv);
  const __m256 kb = _mm256_set1_ps(k.kb), centre = _mm256_set1_ps(128.0f);
  const __m256 half = _mm256_set1_ps(8192.0f), scale = _mm256_set1_ps(1.0f / (1 << 14));
  const __m256 zero = _mm256_setzero_ps(), byte_max = _mm256_set1_ps(255.0f);
  const auto pack = [&](__m256 value) {
    return _mm256_floor_ps(
        _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(value, scale), zero), byte_max));
  };
  for (int l = 0; l < kPackedRunPixels; l += kLanes) {
    const __m256 u = _mm256_loadu_ps(u_run + l), v = _mm256_loadu_ps(v_run + l);

    // Luma: the left and right neighbours of a row from one word, interpolated and truncated.
    const Corners8 y = PlaceCorners(luma, 1, u, v);
    const __m256i y_top = PlaneWords(luma.data, y.top, luma_extent);
    const __m256i y_bottom = PlaneWords(luma.data, y.bottom, luma_extent);
    const __m256 p00 = ByteOf(y_top, 0), p10 = ByteOf(y_bottom, 0);
    const __m256 p01 = Select(y.step, ByteOf(y_top, 1), p00);
    const __m256 p11 = Select(y.step, ByteOf(y_bottom, 1), p10);
    const __m256 y_gx = _mm256_sub_ps(one, y.fx), y_gy = _mm256_sub_ps(one, y.fy);
    const __m256 luma_value = _mm256_add_ps(
        _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(p01, y.fx), _mm256_mul_ps(p00, y_gx)), y_gy),
        _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(p11, y.fx), _mm256_mul_ps(p10, y_gx)), y.fy));
    const __m256 luma_sample = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(luma_value));

    // Chroma: U and V of both neighbours of a row from one word, blended with rounding.
    const Corners8 c = PlaceCorners(chroma, 2, u, v);
    const __m256i c_top = PlaneWords(chroma.data, c.top, chroma_extent);
    const __m256i c_bottom = PlaneWords(chroma.data, c.bottom, chroma_extent);
    const __m256 c_gx = _mm256_sub_ps(one, c.fx), c_gy = _mm256_sub_ps(one, c.fy);
    __m256 uv[2];
    for (int ch = 0; ch < 2; ++ch) {
      const __m256 q00 = ByteOf(c_top, ch), q10 = ByteOf(c_bottom, ch);
      const __m256 q01 = Select(c.step, ByteOf(c_top, 2 + ch), q00);
      const __m256 q11 = Select(c.step, ByteOf(c_bottom, 2 + ch), q10);
      uv[ch] = BlendRounded(q00, q01, q10, q11, c.fx, c_gx, c.fy, c_gy);
    }

    const __m256 luma_term = _mm256_mul_ps(ky, _mm256_sub_ps(luma_sample, y0));
    const __m256 cb = _mm256_sub_ps(uv[0], centre), cr = _mm256_sub_ps(uv[1], centre);
    _mm256_storeu_ps(out[2] + l,
                     pack(_mm256_add_ps(_mm256_add_ps(luma_term, _mm256_mul_ps(kr, cr)), half)));
    _mm256_storeu_ps(
        out[1] + l,
        pack(_mm256_add_ps(
            _mm256_sub_ps(_mm256_sub_ps(luma_term, _mm256_mul_ps(kgu, cb)), _mm256_mul_ps(kgv, cr)),
            half)));
    _mm256_storeu_ps(out[0] + l,
                     pack(_mm256_add_ps(_mm256_add_ps(luma_term, _mm256_mul_ps(kb, cb)), half)));
  }
#else
  (void)luma, (void)chroma, (void)u_run, (void)v_run, (void)k, (void)out;
#endif
}

}  // namespace hqc::fusion_internal
