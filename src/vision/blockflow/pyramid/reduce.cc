/*
 * Halves 8-bit planes with a choice of kernels. The 1 2 1 and six-tap filters first write 2 *
 * width vertically filtered samples into each destination row, then shrink that row in place, so
 * the vertical pass must precede the horizontal one over the same rows. ReduceTaps1331 instead
 * fuses both passes and keeps the intermediate samples on the stack, and ReduceBox2x2 averages
 * squares directly. Where a kernel would reach outside the source, Mean2 of the two nearest
 * samples replaces it.
 */
#include "vision/blockflow/pyramid/reduce.h"

#include <algorithm>

#include "vision/blockflow/parallel_rows.h"

namespace hqc::block_flow {
namespace {

// The signed, pointer-wide product keeps the offset of a far row from overflowing int.
inline const uint8_t* Row(const uint8_t* base, int pitch, int y) {
  return base + static_cast<intptr_t>(y) * pitch;
}
inline uint8_t* Row(uint8_t* base, int pitch, int y) {
  return base + static_cast<intptr_t>(y) * pitch;
}

// Halves round up: 10 and 11 give 11.
inline uint8_t Mean2(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

void Taps1331Row(uint8_t* r, int width) {
  if (width <= 0) return;
  // Output 0 has no sample to its left, so the four taps cannot be used.
  r[0] = Mean2(r[0], r[1]);
  // Output x reads from 2x - 1 on, never a sample already overwritten.
  for (int x = 1; x < width - 1; ++x) {
    // The taps sum to 8 and the 4 rounds to nearest: samples 10, 20, 30, 40 give 204 >> 3 = 25.
    r[x] = static_cast<uint8_t>(
        (r[2 * x - 1] + 3 * r[2 * x] + 3 * r[2 * x + 1] + r[2 * x + 2] + 4) >> 3);
  }
  // The fourth tap would read r[2 * width], one past the row's input. At width 1 the first output
  // already covers the only pair.
  if (width >= 2) r[width - 1] = Mean2(r[2 * width - 2], r[2 * width - 1]);
}

void Taps121Row(uint8_t* r, int width) {
  if (width <= 0) return;
  r[0] = Mean2(r[0], r[1]);
  // The rightmost tap is r[2x + 1], at most r[2 * width - 1], so the last column needs no rule of
  // its own. Samples 10, 20, 40 give 92 >> 2 = 23.
  for (int x = 1; x < width; ++x) {
    r[x] = static_cast<uint8_t>((r[2 * x - 1] + 2 * r[2 * x] + r[2 * x + 1] + 2) >> 2);
  }
}

// Six taps over s[2k - 2] ... s[2k + 3], summing to 1 << Shift.
template <int T0, int T1, int T2, int Shift>
struct SixTaps {
  // The kernel is symmetric, so samples with equal weights are added before multiplying. The
  // weights sum to 64 for Quadratic and 32 for Cubic, which keeps a flat area unchanged and 255 at
  // 255. A step 0 0 0 100 100 100 through Cubic gives (1600 + 16) >> 5 = 50.
  static int Apply(int a, int b, int c, int d, int e, int f) {
    return (T0 * (a + f) + T1 * (b + e) + T2 * (c + d) + (1 << (Shift - 1))) >> Shift;
  }
};
using Quadratic = SixTaps<1, 9, 22, 6>;
using Cubic = SixTaps<1, 5, 10, 5>;

template <typename Taps>
void SixTapRow(uint8_t* r, int width) {
  if (width <= 0) return;
  // Output 1 reads r[0], which output 0 overwrites.
  const int first = r[0];
  // This destroys the source sample at index 0, which is why it was saved above.
  r[0] = Mean2(r[0], r[1]);
  for (int x = 1; x < width - 1; ++x) {
    // From x = 2 on, index 2x - 2 is at least x, so the sample is still unreduced; x = 2 reads
    // r[2] just before replacing it.
    const int left = x == 1 ? first : r[2 * x - 2];
    r[x] = static_cast<uint8_t>(
        Taps::Apply(left, r[2 * x - 1], r[2 * x], r[2 * x + 1], r[2 * x + 2], r[2 * x + 3]));
  }
  if (width >= 2) r[width - 1] = Mean2(r[2 * width - 2], r[2 * width - 1]);
}

template <typename Taps>
void SixTapVertical(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int rowSamples,
                    int height, int rowBegin, int rowEnd) {
  for (int y = std::max(rowBegin, 0); y < rowEnd; ++y) {
    uint8_t* d = Row(dst, dstPitch, y);
    const uint8_t* s0 = Row(src, srcPitch, 2 * y);
    const uint8_t* s1 = Row(src, srcPitch, 2 * y + 1);
    // Row 0 would need source row -2, and row height - 1 would need source row 2 * height + 1. The
    // row before the last reaches exactly 2 * height - 1, the last one available. The test uses
    // the full height, not rowEnd, so a band ending mid-plane gets no edge rule.
    if (y == 0 || y >= height - 1) {
      for (int x = 0; x < rowSamples; ++x) d[x] = Mean2(s0[x], s1[x]);
      continue;
    }
    const uint8_t* sm2 = Row(src, srcPitch, 2 * y - 2);
    const uint8_t* sm1 = Row(src, srcPitch, 2 * y - 1);
    const uint8_t* s2 = Row(src, srcPitch, 2 * y + 2);
    const uint8_t* s3 = Row(src, srcPitch, 2 * y + 3);
    for (int x = 0; x < rowSamples; ++x) {
      d[x] = static_cast<uint8_t>(Taps::Apply(sm2[x], sm1[x], s0[x], s1[x], s2[x], s3[x]));
    }
  }
}

// The vertical result at column j: the two-tap mean of rows 2y and 2y + 1 on the first and last
// destination rows, taps 1 3 3 1 over rows 2y - 1 ... 2y + 2 elsewhere.
template <bool Edge>
inline uint16_t Vertical1331(const uint8_t* const rows[4], int j) {
  // On an edge row the caller passes null for rows[0] and rows[3], so this branch must not touch
  // them. Samples 0, 20, 30, 100 give (20 + 30 + 1) >> 1 = 25 here and (0 + 150 + 100 + 4) >> 3 =
  // 31 in the other branch.
  if constexpr (Edge) {
    return static_cast<uint16_t>((rows[1][j] + rows[2][j] + 1) >> 1);
  } else {
    return static_cast<uint16_t>((rows[0][j] + 3 * (rows[1][j] + rows[2][j]) + rows[3][j] + 4) >>
                                 3);
  }
}

// One destination row of ReduceTaps1331, in chunks whose vertical results stay on the stack,
// split into even and odd columns so that both loops vectorise.
template <bool Edge>
void Taps1331FusedRow(uint8_t* d, const uint8_t* const rows[4], int width) {
  constexpr int kChunk = 256;
  uint16_t even[kChunk + 1];  // v[2x] of the chunk, then the first of the next chunk
  uint16_t odd[kChunk + 1];   // v[2x - 1] of the chunk, then its last v[2x + 1]
  // Chunking does not alter the result, because each chunk recomputes the neighbours it shares. At
  // width 300 the chunks hold 256 and 44 outputs; the first also evaluates column 512 and the
  // second column 511.
  for (int x0 = 0; x0 < width; x0 += kChunk) {
    const int n = std::min(kChunk, width - x0);
    const int base = 2 * x0;
    // Column -1 does not exist, so the first chunk takes a placeholder; the output it spoils,
    // d[0], is replaced below.
    odd[0] = x0 > 0 ? Vertical1331<Edge>(rows, base - 1) : 0;
    for (int i = 0; i < n; ++i) {
      even[i] = Vertical1331<Edge>(rows, base + 2 * i);
      odd[i + 1] = Vertical1331<Edge>(rows, base + 2 * i + 1);
    }
    // In the last chunk column 2 * width lies past the source, so 0 stands in until d[width - 1]
    // is replaced below.
    even[n] = x0 + n < width ? Vertical1331<Edge>(rows, base + 2 * n) : 0;
    for (int i = 0; i < n; ++i) {
      // With x = x0 + i, the four terms are the vertical results at columns 2x - 1, 2x, 2x + 1 and
      // 2x + 2. They are already rounded to 0..255, just as if they had been stored as bytes
      // between two passes.
      d[x0 + i] =
          static_cast<uint8_t>((odd[i] + 3 * (even[i] + odd[i + 1]) + even[i + 1] + 4) >> 3);
    }
    // The edge outputs are rewritten after the loop, which leaves the loop free of conditions.
    if (x0 == 0) d[0] = static_cast<uint8_t>((even[0] + odd[1] + 1) >> 1);
    if (x0 + n == width && width >= 2) {
      d[width - 1] = static_cast<uint8_t>((even[n - 1] + odd[n] + 1) >> 1);
    }
  }
}

}  // namespace

void ReduceTaps1331Vertical(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                            int rowSamples, int height) {
  for (int y = 0; y < height; ++y) {
    uint8_t* d = Row(dst, dstPitch, y);
    const uint8_t* s0 = Row(src, srcPitch, 2 * y);
    const uint8_t* s1 = Row(src, srcPitch, 2 * y + 1);
    // Source rows -1 and 2 * height are outside the plane, so the first and last rows use only
    // their own pair.
    if (y == 0 || y == height - 1) {
      for (int x = 0; x < rowSamples; ++x) d[x] = Mean2(s0[x], s1[x]);
      continue;
    }
    const uint8_t* sm1 = Row(src, srcPitch, 2 * y - 1);
    const uint8_t* s2 = Row(src, srcPitch, 2 * y + 2);
    for (int x = 0; x < rowSamples; ++x) {
      d[x] = static_cast<uint8_t>((sm1[x] + 3 * (s0[x] + s1[x]) + s2[x] + 4) >> 3);
    }
  }
}

void ReduceTaps1331Horizontal(uint8_t* dst, int pitch, int width, int height) {
  // Each call reads and writes a single row, so the rows may run in any order as long as the pitch
  // keeps their 2 * width samples apart.
  ParallelRows(0, height, [&](int y) { Taps1331Row(Row(dst, pitch, y), width); });
}

void ReduceTaps1331(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int width,
                    int height, int /*rowBegin*/, int /*rowEnd*/) {
  if (width <= 0) return;
  // Both passes of a destination row at once, row by row on worker threads: the same result as
  // the vertical pass over the whole plane followed by the horizontal one, in one sweep.
  ParallelRows(0, height, [&](int y) {
    const bool edge = y == 0 || y == height - 1;
    // The outer pointers stay null on edge rows, where they would point outside the source. A
    // plane one row high is an edge row too.
    const uint8_t* sources[4] = {edge ? nullptr : Row(src, srcPitch, 2 * y - 1),
                                 Row(src, srcPitch, 2 * y), Row(src, srcPitch, 2 * y + 1),
                                 edge ? nullptr : Row(src, srcPitch, 2 * y + 2)};
    // Choosing the variant once per row keeps the test out of the sample loops.
    if (edge) {
      Taps1331FusedRow<true>(Row(dst, dstPitch, y), sources, width);
    } else {
      Taps1331FusedRow<false>(Row(dst, dstPitch, y), sources, width);
    }
  });
}

void ReduceBox2x2(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int width,
                  int height) {
  ReduceBox2x2(dst, src, dstPitch, srcPitch, width, height, 0, height);
}

void ReduceBox2x2(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int width,
                  int /*height*/, int rowBegin, int rowEnd) {
  // A negative rowBegin is raised to 0, but rowEnd is used as given, so the caller must keep it
  // within the destination.
  for (int y = std::max(rowBegin, 0); y < rowEnd; ++y) {
    uint8_t* d = Row(dst, dstPitch, y);
    const uint8_t* s0 = Row(src, srcPitch, 2 * y);
    const uint8_t* s1 = Row(src, srcPitch, 2 * y + 1);
    for (int x = 0; x < width; ++x) {
      // The 2 rounds to nearest: samples 10, 20, 30, 41 give 103 >> 2 = 25.
      d[x] = static_cast<uint8_t>((s0[2 * x] + s0[2 * x + 1] + s1[2 * x] + s1[2 * x + 1] + 2) >> 2);
    }
  }
}

void ReduceTaps121Vertical(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                           int rowSamples, int /*height*/, int rowBegin, int rowEnd) {
  for (int y = std::max(rowBegin, 0); y < rowEnd; ++y) {
    uint8_t* d = Row(dst, dstPitch, y);
    const uint8_t* s0 = Row(src, srcPitch, 2 * y);
    const uint8_t* s1 = Row(src, srcPitch, 2 * y + 1);
    // Only the first row lacks a neighbour above. The lowest row read is 2y + 1, so the last row
    // takes the normal taps.
    if (y == 0) {
      for (int x = 0; x < rowSamples; ++x) d[x] = Mean2(s0[x], s1[x]);
      continue;
    }
    const uint8_t* sm1 = Row(src, srcPitch, 2 * y - 1);
    for (int x = 0; x < rowSamples; ++x) {
      d[x] = static_cast<uint8_t>((sm1[x] + 2 * s0[x] + s1[x] + 2) >> 2);
    }
  }
}

void ReduceTaps121Horizontal(uint8_t* dst, int pitch, int width, int rowBegin, int rowEnd) {
  // Each row must pass through here once only, since another run would halve it again.
  for (int y = std::max(rowBegin, 0); y < rowEnd; ++y) Taps121Row(Row(dst, pitch, y), width);
}

void ReduceTaps121(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int width,
                   int height, int rowBegin, int rowEnd) {
  // Every destination row depends on source rows alone until its own horizontal pass, so separate
  // row ranges give the same result as one call over the whole plane.
  ReduceTaps121Vertical(dst, src, dstPitch, srcPitch, 2 * width, height, rowBegin, rowEnd);
  ReduceTaps121Horizontal(dst, dstPitch, width, rowBegin, rowEnd);
}

void ReduceQuadratic6Vertical(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                              int rowSamples, int height, int rowBegin, int rowEnd) {
  SixTapVertical<Quadratic>(dst, src, dstPitch, srcPitch, rowSamples, height, rowBegin, rowEnd);
}

void ReduceQuadratic6Horizontal(uint8_t* dst, int pitch, int width, int rowBegin, int rowEnd) {
  for (int y = std::max(rowBegin, 0); y < rowEnd; ++y) {
    SixTapRow<Quadratic>(Row(dst, pitch, y), width);
  }
}

void ReduceQuadratic6(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int width,
                      int height, int rowBegin, int rowEnd) {
  // The vertical pass gets the full height even for a partial range, because it needs it to
  // recognise the last row.
  ReduceQuadratic6Vertical(dst, src, dstPitch, srcPitch, 2 * width, height, rowBegin, rowEnd);
  ReduceQuadratic6Horizontal(dst, dstPitch, width, rowBegin, rowEnd);
}

void ReduceCubic6Vertical(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                          int rowSamples, int height, int rowBegin, int rowEnd) {
  SixTapVertical<Cubic>(dst, src, dstPitch, srcPitch, rowSamples, height, rowBegin, rowEnd);
}

void ReduceCubic6Horizontal(uint8_t* dst, int pitch, int width, int rowBegin, int rowEnd) {
  for (int y = std::max(rowBegin, 0); y < rowEnd; ++y) SixTapRow<Cubic>(Row(dst, pitch, y), width);
}

void ReduceCubic6(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch, int width,
                  int height, int rowBegin, int rowEnd) {
  // The doubled width leaves the horizontal pass both samples of every output pair.
  ReduceCubic6Vertical(dst, src, dstPitch, srcPitch, 2 * width, height, rowBegin, rowEnd);
  ReduceCubic6Horizontal(dst, dstPitch, width, rowBegin, rowEnd);
}

void AveragePlanes(uint8_t* dst, const uint8_t* srcA, const uint8_t* srcB, int pitch, int width,
                   int height) {
  for (int y = 0; y < height; ++y) {
    uint8_t* d = Row(dst, pitch, y);
    const uint8_t* a = Row(srcA, pitch, y);
    const uint8_t* b = Row(srcB, pitch, y);
    for (int x = 0; x < width; ++x) d[x] = Mean2(a[x], b[x]);
  }
}

}  // namespace hqc::block_flow
