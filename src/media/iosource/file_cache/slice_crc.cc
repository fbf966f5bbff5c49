#include "media/iosource/file_cache/slice_crc.h"

#include <immintrin.h>
#include <libdeflate.h>

#include <cstring>

namespace tvq {
namespace {

// The data is folded in four 256-bit lanes, 128 bytes a step; the lanes then fold into one
// 128-bit remainder, whose CRC, with the bytes left over, is the result. Folding a 128-bit value
// forward by d bits multiplies its low half by x^(d+32) mod P and its high half by x^(d-32) mod P,
// both bit-reflected and shifted left by one, where P is the CRC-32 polynomial 0x104C11DB7.
constexpr size_t kStep = 128;
constexpr int64_t kFold1024Low = 0x1e88ef372, kFold1024High = 0x14a7fe880;
constexpr int64_t kFold256Low = 0x0f1da05aa, kFold256High = 0x15a546366;
constexpr int64_t kFold128Low = 0x1751997d0, kFold128High = 0x0ccaa009e;

#define TVQ_WIDE_CLMUL __attribute__((target("avx2,pclmul,vpclmulqdq")))

TVQ_WIDE_CLMUL inline __m256i Load(const uint8_t* data) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
}

TVQ_WIDE_CLMUL inline __m256i Fold(__m256i value, __m256i factors, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(value, factors, 0x00),
                                           _mm256_clmulepi64_epi128(value, factors, 0x11)),
                          next);
}

TVQ_WIDE_CLMUL uint32_t WideCrc32(const uint8_t* data, size_t size, uint32_t crc) {
  const __m256i fold1024 =
      _mm256_set_epi64x(kFold1024High, kFold1024Low, kFold1024High, kFold1024Low);
  const __m256i fold256 = _mm256_set_epi64x(kFold256High, kFold256Low, kFold256High, kFold256Low);
  const __m128i fold128 = _mm_set_epi64x(kFold128High, kFold128Low);

  // zlib's CRC starts from the complement of `crc`, which joins the first four bytes.
  __m256i lane0 = _mm256_xor_si256(
      Load(data), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int32_t>(~crc)));
  __m256i lane1 = Load(data + 32), lane2 = Load(data + 64), lane3 = Load(data + 96);
  for (data += kStep, size -= kStep; size >= kStep; data += kStep, size -= kStep) {
    lane0 = Fold(lane0, fold1024, Load(data));
    lane1 = Fold(lane1, fold1024, Load(data + 32));
    lane2 = Fold(lane2, fold1024, Load(data + 64));
    lane3 = Fold(lane3, fold1024, Load(data + 96));
  }
  lane1 = Fold(lane0, fold256, lane1);
  lane2 = Fold(lane1, fold256, lane2);
  lane3 = Fold(lane2, fold256, lane3);
  const __m128i low = _mm256_castsi256_si128(lane3);
  const __m128i remainder = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(low, fold128, 0x00),
                                                        _mm_clmulepi64_si128(low, fold128, 0x11)),
                                          _mm256_extracti128_si256(lane3, 1));

  // The remainder stands for all the bytes folded so far, taken from a start of all ones.
  uint8_t tail[sizeof(__m128i) + kStep];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tail), remainder);
  std::memcpy(tail + sizeof(__m128i), data, size);
  return libdeflate_crc32(~0u, tail, sizeof(__m128i) + size);
}

bool HasWideClmul() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
  return has;
}

}  // namespace

uint32_t SliceCrc32(const uint8_t* data, size_t size, uint32_t crc) {
  if (size < 2 * kStep || !HasWideClmul()) return libdeflate_crc32(crc, data, size);
  return WideCrc32(data, size, crc);
}

}  // namespace tvq
