/*
 * Costs a block by transforming its sample differences in 4x4 groups and adding up the coefficient
 * magnitudes. GetSatdFunction looks up an instantiation of Satd, which walks the block tile by
 * tile and calls Satd8x4 or Satd4x4; both halve what TransformedSum returns. The kernels keep no
 * state, and the table is filled during the first lookup and read after that.
 */
#include "vision/blockflow/kernels/satd.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "vision/blockflow/kernels/kernel_table.h"

namespace hqc::block_flow {
namespace {

// Widths and heights must be multiples of 4. Satd steps four rows at a time, so a height of 6
// would read rows 6 and 7 below the block, and a width of 6 would leave its last two columns out.
constexpr std::array<BlockSize, 36> kSatdSizes = {{
    {64, 64}, {64, 48}, {64, 32}, {64, 16},                    //
    {48, 64}, {48, 48}, {48, 24}, {48, 12},                    //
    {32, 64}, {32, 32}, {32, 24}, {32, 16}, {32, 8}, {32, 4},  //
    {24, 48}, {24, 32}, {24, 24}, {24, 12},                    //
    {16, 64}, {16, 32}, {16, 16}, {16, 12}, {16, 8}, {16, 4},  //
    {12, 48}, {12, 24}, {12, 16}, {12, 12},                    //
    {8, 32},  {8, 16},  {8, 8},   {8, 4},                      //
    {4, 32},  {4, 16},  {4, 8},   {4, 4},
}};

// The 4-point butterfly; the order of its outputs does not matter to the sums.
inline void Butterfly(int32_t& a0, int32_t& a1, int32_t& a2, int32_t& a3) {
  const int32_t t0 = a0 + a1, t1 = a0 - a1, t2 = a2 + a3, t3 = a2 - a3;
  a0 = t0 + t2;
  a1 = t1 + t3;
  a2 = t0 - t2;
  a3 = t1 - t3;
}

// The magnitude sum of the transform of the 4x4 differences at column `x` of the tile. The largest
// coefficient is 16 * 65535, and 16 of them stay far below 2^31.
template <typename Sample>
uint32_t TransformedSum(const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch,
                        int x) {
  int32_t d[4][4];
  for (int y = 0; y < 4; ++y) {
    const uint8_t* a = src + static_cast<intptr_t>(y) * srcPitch;
    const uint8_t* b = ref + static_cast<intptr_t>(y) * refPitch;
    for (int i = 0; i < 4; ++i)
      d[y][i] = LoadSample<Sample>(a, x + i) - LoadSample<Sample>(b, x + i);
    Butterfly(d[y][0], d[y][1], d[y][2], d[y][3]);
  }
  uint32_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    // The column pass needs all four rows already transformed. If each difference is 1, the rows
    // become 4, 0, 0, 0, the first column then gives 16 and the others 0, so the sum is 16.
    Butterfly(d[0][i], d[1][i], d[2][i], d[3][i]);
    for (int y = 0; y < 4; ++y) sum += static_cast<uint32_t>(std::abs(d[y][i]));
  }
  return sum;
}

template <int Width, int Height, typename Sample>
uint32_t Satd(const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch) {
  constexpr int tile = Width % 8 == 0 ? 8 : 4;
  // In bytes, because a and b are byte pointers: 16 for a tile of eight 16-bit samples.
  constexpr intptr_t step = tile * sizeof(Sample);
  uint32_t sum = 0;
  for (int y = 0; y < Height; y += 4) {
    const uint8_t* a = src + static_cast<intptr_t>(y) * srcPitch;
    const uint8_t* b = ref + static_cast<intptr_t>(y) * refPitch;
    for (int x = 0; x < Width / tile; ++x) {
      sum += tile == 8 ? Satd8x4<Sample>(a + x * step, srcPitch, b + x * step, refPitch)
                       : Satd4x4<Sample>(a + x * step, srcPitch, b + x * step, refPitch);
    }
  }
  return sum;
}

}  // namespace

template <typename Sample>
uint32_t Satd8x4(const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch) {
  return (TransformedSum<Sample>(src, srcPitch, ref, refPitch, 0) +
          TransformedSum<Sample>(src, srcPitch, ref, refPitch, 4)) >>
         1;
}

template <typename Sample>
uint32_t Satd4x4(const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch) {
  // The 16 coefficients are all odd or all even, as each adds or subtracts the same 16
  // differences, so the sum is even and the shift drops nothing.
  return TransformedSum<Sample>(src, srcPitch, ref, refPitch, 0) >> 1;
}

template uint32_t Satd8x4<uint8_t>(const uint8_t*, int32_t, const uint8_t*, int32_t);
template uint32_t Satd8x4<uint16_t>(const uint8_t*, int32_t, const uint8_t*, int32_t);
template uint32_t Satd4x4<uint8_t>(const uint8_t*, int32_t, const uint8_t*, int32_t);
template uint32_t Satd4x4<uint16_t>(const uint8_t*, int32_t, const uint8_t*, int32_t);

SatdFunction GetSatdFunction(int width, int height, int bytesPerSample) {
  static const std::map<KernelKey, SatdFunction> table = [] {
    std::map<KernelKey, SatdFunction> satds;
    ForEachSize<kSatdSizes>([&]<int W, int H>() {
      satds[{W, H, 1, 0}] = &Satd<W, H, uint8_t>;
      satds[{W, H, 2, 0}] = &Satd<W, H, uint16_t>;
    });
    // Replaces the 8x4 entries that the walk has just stored. Satd would make a single Satd8x4
    // call for that size, so the result is the same.
    satds[{8, 4, 1, 0}] = &Satd8x4<uint8_t>;
    satds[{8, 4, 2, 0}] = &Satd8x4<uint16_t>;
    return satds;
  }();
  return FindKernel(table, {width, height, bytesPerSample, 0});
}

}  // namespace hqc::block_flow
