/*
 * Computes planes of samples lying halfway between those of an 8-bit source: to the right, below,
 * or diagonally. The bilinear functions average two or four neighbours directly. The bicubic and
 * six-tap ones pass their taps to FilterRow or FilterColumnRow, which decide by position whether
 * to apply the taps, fall back to the two-sample mean, or copy at the far edge. Output has the
 * source's width and height, and no sample outside that area is read, so the source needs no
 * padding.
 */
#include "vision/blockflow/pyramid/interpolate.h"

#include <algorithm>

namespace hqc::block_flow {
namespace {

inline const uint8_t* Row(const uint8_t* base, int pitch, int y) {
  return base + static_cast<intptr_t>(y) * pitch;
}
inline uint8_t* Row(uint8_t* base, int pitch, int y) {
  return base + static_cast<intptr_t>(y) * pitch;
}

inline uint8_t Mean2(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
inline uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The weights add up to 16, so flat areas keep their value. The negative outer taps can overshoot:
// 0, 255, 255, 0 gives 4598 >> 4 = 287, which the clamp brings to 255, and 255, 0, 0, 255 gives
// -32, which becomes 0.
inline uint8_t Bicubic(int a, int b, int c, int d) {
  return Clamp((-a + 9 * (b + c) - d + 8) >> 4);
}
// The weights 1, -5, 20, 20, -5, 1 add up to 32, and adding 16 before the shift rounds to nearest.
inline uint8_t SixTap(int a, int b, int c, int d, int e, int f) {
  return Clamp((a + f - 5 * (b + e) + 20 * (c + d) + 16) >> 5);
}

// A filter reaching Reach samples to the right of its centre applies from sample Reach - 1 up to
// sample n - Reach - 2, one short of where its taps would still fit; the two-tap mean covers the
// other samples but the last, which is copied.
template <int Reach>
constexpr int LastInner(int n) {
  // For Reach 3 and n = 16 this is 11, so the taps run from sample 2 to 11; samples 0, 1 and 12 to
  // 14 get the mean and 15 the copy.
  return n - Reach - 2;
}

// One output row of a horizontal filter: `taps(row, x)` for inner x.
template <int Reach, typename Taps>
void FilterRow(uint8_t* d, const uint8_t* s, int width, Taps taps) {
  const int inner_begin = Reach - 1;
  // The range is empty below 5 samples for Reach 2 and below 7 for Reach 3; such rows are made of
  // means and the final copy.
  const int inner_end = std::max(inner_begin, LastInner<Reach>(width) + 1);
  for (int x = 0; x < width; ++x) {
    // Tested first, because the mean would read s[width]. A row must not be filtered in place, as
    // the taps look back at samples already passed.
    if (x == width - 1) {
      d[x] = s[x];
    } else if (x >= inner_begin && x < inner_end) {
      d[x] = taps(s, x);
    } else {
      d[x] = Mean2(s[x], s[x + 1]);
    }
  }
}

// One output row of a vertical filter, from the source rows around it.
template <int Reach, typename Taps>
void FilterColumnRow(uint8_t* d, const uint8_t* src, int pitch, int y, int width, int height,
                     Taps taps) {
  const uint8_t* s = Row(src, pitch, y);
  if (y == height - 1) {
    std::copy(s, s + width, d);
    return;
  }
  const uint8_t* below = Row(src, pitch, y + 1);
  const int inner_begin = Reach - 1;
  const int inner_end = std::max(inner_begin, LastInner<Reach>(height) + 1);
  if (y < inner_begin || y >= inner_end) {
    for (int x = 0; x < width; ++x) d[x] = Mean2(s[x], below[x]);
    return;
  }
  // Position is decided once for the whole row, and the taps get the plane's base and y, since
  // they need rows above as well as below.
  taps(d, src, pitch, y, width);
}

}  // namespace

void InterpolateHorizontalBilinear(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                                   int width, int height) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = Row(src, srcPitch, y);
    uint8_t* d = Row(dst, dstPitch, y);
    for (int x = 0; x < width - 1; ++x) d[x] = Mean2(s[x], s[x + 1]);
    // A width of 0 skips this, which would otherwise write before the row.
    if (width > 0) d[width - 1] = s[width - 1];
  }
}

void InterpolateVerticalBilinear(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                                 int width, int height) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = Row(src, srcPitch, y);
    uint8_t* d = Row(dst, dstPitch, y);
    if (y == height - 1) {
      std::copy(s, s + width, d);
      continue;
    }
    const uint8_t* below = Row(src, srcPitch, y + 1);
    for (int x = 0; x < width; ++x) d[x] = Mean2(s[x], below[x]);
  }
}

void InterpolateDiagonalBilinear(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                                 int width, int height) {
  // Leaves out the last row, which has no row below; a height of 1 skips the loop altogether.
  for (int y = 0; y < height - 1; ++y) {
    const uint8_t* s = Row(src, srcPitch, y);
    const uint8_t* below = Row(src, srcPitch, y + 1);
    uint8_t* d = Row(dst, dstPitch, y);
    for (int x = 0; x < width - 1; ++x) {
      d[x] = static_cast<uint8_t>((s[x] + s[x + 1] + below[x] + below[x + 1] + 2) >> 2);
    }
    if (width > 0) d[width - 1] = Mean2(s[width - 1], below[width - 1]);
  }
  if (height > 0) {
    // The last row averages horizontally, and its corner sample ends up as a plain copy.
    InterpolateHorizontalBilinear(Row(dst, dstPitch, height - 1), Row(src, srcPitch, height - 1),
                                  dstPitch, srcPitch, width, 1);
  }
}

void InterpolateHorizontalBicubic(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                                  int width, int height) {
  for (int y = 0; y < height; ++y) {
    FilterRow<2>(Row(dst, dstPitch, y), Row(src, srcPitch, y), width, [](const uint8_t* s, int x) {
      return Bicubic(s[x - 1], s[x], s[x + 1], s[x + 2]);
    });
  }
}

void InterpolateVerticalBicubic(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                                int width, int height) {
  for (int y = 0; y < height; ++y) {
    FilterColumnRow<2>(Row(dst, dstPitch, y), src, srcPitch, y, width, height,
                       [](uint8_t* d, const uint8_t* s, int pitch, int row, int n) {
                         const uint8_t* a = Row(s, pitch, row - 1);
                         const uint8_t* b = Row(s, pitch, row);
                         const uint8_t* c = Row(s, pitch, row + 1);
                         const uint8_t* e = Row(s, pitch, row + 2);
                         for (int x = 0; x < n; ++x) d[x] = Bicubic(a[x], b[x], c[x], e[x]);
                       });
  }
}

void InterpolateHorizontalSixTap(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                                 int width, int height) {
  for (int y = 0; y < height; ++y) {
    FilterRow<3>(Row(dst, dstPitch, y), Row(src, srcPitch, y), width, [](const uint8_t* s, int x) {
      return SixTap(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]);
    });
  }
}

void InterpolateVerticalSixTap(uint8_t* dst, const uint8_t* src, int dstPitch, int srcPitch,
                               int width, int height) {
  for (int y = 0; y < height; ++y) {
    FilterColumnRow<3>(Row(dst, dstPitch, y), src, srcPitch, y, width, height,
                       [](uint8_t* d, const uint8_t* s, int pitch, int row, int n) {
                         const uint8_t* r0 = Row(s, pitch, row - 2);
                         const uint8_t* r1 = Row(s, pitch, row - 1);
                         const uint8_t* r2 = Row(s, pitch, row);
                         const uint8_t* r3 = Row(s, pitch, row + 1);
                         const uint8_t* r4 = Row(s, pitch, row + 2);
                         const uint8_t* r5 = Row(s, pitch, row + 3);
                         // Rows row - 2 to row + 3 lie inside the plane, because FilterColumnRow
                         // calls the taps just for rows 2 to height - 5.
                         for (int x = 0; x < n; ++x) {
                           d[x] = SixTap(r0[x], r1[x], r2[x], r3[x], r4[x], r5[x]);
                         }
                       });
  }
}

}  // namespace hqc::block_flow
