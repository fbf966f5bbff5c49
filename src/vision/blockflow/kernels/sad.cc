#include "vision/blockflow/kernels/sad.h"

#include <emmintrin.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <type_traits>
#include <utility>

#include "vision/blockflow/kernels/kernel_table.h"

namespace hqc::block_flow {
namespace {

// The SSE2 family: the sizes of width 4 and more.
constexpr size_t kSse2SizeCount = 46;

// Written as the plain sum of absolute differences, which compilers turn into packed SAD
// instructions; no block of a table can overflow the 32-bit sum.
template <int Width, int Height, typename Sample>
uint32_t PortableSad(const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch) {
  int32_t sum = 0;
#pragma GCC unroll 16
  for (int y = 0; y < Height; ++y) {
    const uint8_t* a = src + static_cast<intptr_t>(y) * srcPitch;
    const uint8_t* b = ref + static_cast<intptr_t>(y) * refPitch;
    for (int x = 0; x < Width; ++x)
      sum += std::abs(LoadSample<Sample>(a, x) - LoadSample<Sample>(b, x));
  }
  return static_cast<uint32_t>(sum);
}

// Loads of exactly the bytes of a piece, so that nothing beyond a block's row is touched.
inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof(v));
  return _mm_cvtsi32_si128(v);
}
inline __m128i Load2(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return _mm_cvtsi32_si128(v);
}

template <int Bytes>
inline __m128i LoadPiece(const uint8_t* p) {
  if constexpr (Bytes == 16) return Load16(p);
  if constexpr (Bytes == 8) return Load8(p);
  if constexpr (Bytes == 4) return Load4(p);
  if constexpr (Bytes == 2) return Load2(p);
}

// The SAD of a piece of `Bytes` at column `Offset` of one row.
template <int Bytes, int Offset>
inline __m128i PieceSad(const uint8_t* a, const uint8_t* b) {
  return _mm_sad_epu8(LoadPiece<Bytes>(a + Offset), LoadPiece<Bytes>(b + Offset));
}

// The SAD of a piece of 4 or 8 bytes in two successive rows, interleaved into one register.
template <int Bytes, int Offset>
inline __m128i PairedPieceSad(const uint8_t* a0, const uint8_t* a1, const uint8_t* b0,
                              const uint8_t* b1) {
  const __m128i a = _mm_unpacklo_epi8(LoadPiece<Bytes>(a0 + Offset), LoadPiece<Bytes>(a1 + Offset));
  const __m128i b = _mm_unpacklo_epi8(LoadPiece<Bytes>(b0 + Offset), LoadPiece<Bytes>(b1 + Offset));
  return _mm_sad_epu8(a, b);
}

// The wide pieces of a row (16 bytes each), then the narrow tail: 8 for width 24, 8 + 4 for 12,
// 4 + 2 for 6, the whole row for 8 and 4.
template <int Width>
struct RowPieces {
  static constexpr int kWide = Width >= 16 ? Width / 16 : 0;
  static constexpr int kTail = Width - 16 * kWide;
};

template <int Width>
inline __m128i RowSad(const uint8_t* a, const uint8_t* b) {
  __m128i sum = _mm_setzero_si128();
  [&]<int... I>(std::integer_sequence<int, I...>) {
    ((sum = _mm_add_epi32(sum, PieceSad<16, 16 * I>(a, b))), ...);
  }
  (std::make_integer_sequence<int, RowPieces<Width>::kWide>());
  constexpr int tail = RowPieces<Width>::kTail;
  constexpr int base = 16 * RowPieces<Width>::kWide;
  if constexpr (tail == 8 || tail == 4) {
    sum = _mm_add_epi32(sum, PieceSad<tail, base>(a, b));
  } else if constexpr (tail == 12) {
    sum = _mm_add_epi32(sum, PieceSad<8, base>(a, b));
    sum = _mm_add_epi32(sum, PieceSad<4, base + 8>(a, b));
  } else if constexpr (tail == 6) {
    sum = _mm_add_epi32(sum, PieceSad<4, base>(a, b));
    sum = _mm_add_epi32(sum, PieceSad<2, base + 4>(a, b));
  }
  return sum;
}

// Two rows at once: the wide pieces separately, the 4- and 8-byte pieces interleaved.
template <int Width>
inline __m128i RowPairSad(const uint8_t* a0, const uint8_t* a1, const uint8_t* b0,
                          const uint8_t* b1) {
  __m128i sum = _mm_setzero_si128();
  [&]<int... I>(std::integer_sequence<int, I...>) {
    ((sum = _mm_add_epi32(
          sum, _mm_add_epi32(PieceSad<16, 16 * I>(a0, b0), PieceSad<16, 16 * I>(a1, b1)))),
     ...);
  }
  (std::make_integer_sequence<int, RowPieces<Width>::kWide>());
  constexpr int tail = RowPieces<Width>::kTail;
  constexpr int base = 16 * RowPieces<Width>::kWide;
  if constexpr (tail == 8 || tail == 4) {
    sum = _mm_add_epi32(sum, PairedPieceSad<tail, base>(a0, a1, b0, b1));
  } else if constexpr (tail == 12) {
    sum = _mm_add_epi32(sum, PairedPieceSad<8, base>(a0, a1, b0, b1));
    sum = _mm_add_epi32(sum, PairedPieceSad<4, base + 8>(a0, a1, b0, b1));
  } else if constexpr (tail == 6) {
    sum = _mm_add_epi32(sum, _mm_add_epi32(PieceSad<4, base>(a0, b0), PieceSad<4, base>(a1, b1)));
    sum = _mm_add_epi32(
        sum, _mm_add_epi32(PieceSad<2, base + 4>(a0, b0), PieceSad<2, base + 4>(a1, b1)));
  }
  return sum;
}

template <int Width, int Height>
uint32_t Sse2Sad(const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch) {
  __m128i sum = _mm_setzero_si128();
  if constexpr (Height % 2 == 0) {
#pragma GCC unroll 32
    for (int y = 0; y < Height; y += 2) {
      const uint8_t* a0 = src + static_cast<intptr_t>(y) * srcPitch;
      const uint8_t* b0 = ref + static_cast<intptr_t>(y) * refPitch;
      sum = _mm_add_epi32(sum, RowPairSad<Width>(a0, a0 + srcPitch, b0, b0 + refPitch));
    }
  } else {
#pragma GCC unroll 32
    for (int y = 0; y < Height; ++y) {
      sum = _mm_add_epi32(sum, RowSad<Width>(src + static_cast<intptr_t>(y) * srcPitch,
                                             ref + static_cast<intptr_t>(y) * refPitch));
    }
  }
  // PSADBW leaves one partial sum in the low 32 bits of each 64-bit half.
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum)) +
         static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum)));
}

}  // namespace

uint32_t ZeroSad(const uint8_t*, int32_t, const uint8_t*, int32_t) { return 0; }

SadFunction GetSadFunction(int width, int height, int bitsPerSample, int isa) {
  if (bitsPerSample >= 10 && bitsPerSample <= 15) bitsPerSample = 16;
  static const std::map<KernelKey, SadFunction> table = [] {
    std::map<KernelKey, SadFunction> sads;
    // The zero size stands for the kernel that reads nothing.
    sads[{0, 0, 8, kPortableIsa}] = &PortableSad<0, 0, uint8_t>;
    sads[{0, 0, 16, kPortableIsa}] = &PortableSad<0, 0, uint16_t>;
    ForEachSize<kBlockSizes>([&]<int W, int H>() {
      sads[{W, H, 8, kPortableIsa}] = &PortableSad<W, H, uint8_t>;
      sads[{W, H, 16, kPortableIsa}] = &PortableSad<W, H, uint16_t>;
    });
    ForEachSize<kBlockSizes, kSse2SizeCount>([&]<int W, int H>() {
      sads[{W, H, 8, kSse2Isa}] = &Sse2Sad<W, H>;
    });
    return sads;
  }();
  return FindKernel(table, {width, height, bitsPerSample, isa});
}

}  // namespace hqc::block_flow
