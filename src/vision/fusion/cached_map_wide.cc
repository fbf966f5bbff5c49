#include "vision/fusion/cached_map_wide.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>
#define TELVANOR_WIDE_MEND 1
#endif

namespace hqc::fusion_internal {
namespace {

std::atomic<bool>& WideMendFlag() {
  static std::atomic<bool> flag{HasWideMend()};
  return flag;
}

}  // namespace

bool HasWideMend() {
#if TELVANOR_WIDE_MEND
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool WideMendEnabled() { return WideMendFlag().load(std::memory_order_relaxed); }

void EnableWideMend(bool enabled) {
  WideMendFlag().store(enabled && HasWideMend(), std::memory_order_relaxed);
}

void WideMendBytes(uint8_t* to, const uint8_t* from, size_t bytes) {
  size_t b = 0;
#if TELVANOR_WIDE_MEND
  constexpr size_t kStep = 4 * sizeof(__m256i);
  for (; b + kStep <= bytes; b += kStep) {
    const auto* in = reinterpret_cast<const __m256i*>(from + b);
    auto* out = reinterpret_cast<__m256i*>(to + b);
    const __m256i w0 = _mm256_loadu_si256(in), w1 = _mm256_loadu_si256(in + 1);
    const __m256i w2 = _mm256_loadu_si256(in + 2), w3 = _mm256_loadu_si256(in + 3);
    const __m256i same =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(w0, _mm256_loadu_si256(out)),
                                          _mm256_cmpeq_epi8(w1, _mm256_loadu_si256(out + 1))),
                         _mm256_and_si256(_mm256_cmpeq_epi8(w2, _mm256_loadu_si256(out + 2)),
                                          _mm256_cmpeq_epi8(w3, _mm256_loadu_si256(out + 3))));
    if (_mm256_movemask_epi8(same) != -1) {
      _mm256_storeu_si256(out, w0);
      _mm256_storeu_si256(out + 1, w1);
      _mm256_storeu_si256(out + 2, w2);
      _mm256_storeu_si256(out + 3, w3);
    }
  }
#endif
  if (b < bytes && std::memcmp(to + b, from + b, bytes - b) != 0) {
    std::memcpy(to + b, from + b, bytes - b);
  }
}

void WideMendRepeatedBlock(uint8_t* to, const uint8_t* from, int count) {
#if TELVANOR_WIDE_MEND
  static_assert(kMendBlockBytes == 3 * sizeof(__m256i));
  const auto* block = reinterpret_cast<const __m256i*>(from);
  const __m256i b0 = _mm256_loadu_si256(block), b1 = _mm256_loadu_si256(block + 1);
  const __m256i b2 = _mm256_loadu_si256(block + 2);
  for (int k = 0; k < count; ++k, to += kMendBlockBytes) {
    const auto* held = reinterpret_cast<const __m256i*>(to);
    const __m256i same =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(b0, _mm256_loadu_si256(held)),
                                          _mm256_cmpeq_epi8(b1, _mm256_loadu_si256(held + 1))),
                         _mm256_cmpeq_epi8(b2, _mm256_loadu_si256(held + 2)));
    if (_mm256_movemask_epi8(same) != -1) std::memcpy(to, from, kMendBlockBytes);
  }
#else
  (void)to, (void)from, (void)count;
#endif
}

}  // namespace hqc::fusion_internal
