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
__m256 Round(__m256 value) { return _mm256_cvtepi32_ps(_mm256_cvtps_epi32(value)); }

// The words at eight offsets. Loaded one by one: a gather instruction is slower on some of the
// processors that have it.
__m256i Words(const uint8_t* data, const uint32_t* at) {
  const auto word = [&](int l) {
    int value;
    std::memcpy(&value, data + at[l], sizeof(value));
    return value;
  };
  return _mm256_setr_epi32(word(0), word(1), word(2), word(3), word(4), word(5), word(6), word(7));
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
  const __m256 one = _mm256_set1_ps(1.0f), byte_max = _mm256_set1_ps(255.0f);
  const __m256i byte_mask = _mm256_set1_epi32(0xff);
  for (int k = 0; k < kPackedRunPixels; k += kLanes) {
    const __m256 fx = _mm256_loadu_ps(fx_run + k), fy = _mm256_loadu_ps(fy_run + k);
    const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
    __m256i words[4];
    for (int n = 0; n < 4; ++n) words[n] = Words(data, offsets[n] + k);
    for (int c = 0; c < 3; ++c) {
      const __m128i shift = _mm_cvtsi32_si128(8 * c);
      __m256 p[4];
      for (int n = 0; n < 4; ++n) {
        p[n] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(words[n], shift), byte_mask));
      }
      const __m256 lower_sum = _mm256_min_ps(
          byte_max, _mm256_add_ps(Round(_mm256_mul_ps(p[3], fx)), Round(_mm256_mul_ps(p[2], gx))));
      const __m256 upper_sum = _mm256_min_ps(
          byte_max, _mm256_add_ps(Round(_mm256_mul_ps(p[1], fx)), Round(_mm256_mul_ps(p[0], gx))));
      _mm256_storeu_ps(out[c] + k,
                       _mm256_min_ps(byte_max, _mm256_add_ps(Round(_mm256_mul_ps(upper_sum, gy)),
                                                             Round(_mm256_mul_ps(lower_sum, fy)))));
    }
  }
#else
  (void)data, (void)offsets, (void)fx_run, (void)fy_run, (void)out;
#endif
}

}  // namespace hqc::fusion_internal
