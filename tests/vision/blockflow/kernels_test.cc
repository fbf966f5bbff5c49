/*
 * Checks the SAD, SATD and blit kernels returned by the lookup functions against slow reference
 * loops. Each comparison test asks for a kernel by block size and sample format, fills Block
 * objects with random samples at several pitches, and compares the kernel's result with DirectSad,
 * HadamardSatd or the source samples. Other tests pin down the lookup's edges: keys that must give
 * null, bit depths that share a kernel, and sums of extreme samples. Pitches are in bytes and may
 * be negative, so row 0 can be the highest row in memory. The generators have fixed seeds, so a
 * failure repeats under the same build.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/blockflow/kernels/blit.h"
#include "vision/blockflow/kernels/sad.h"
#include "vision/blockflow/kernels/satd.h"

namespace hqc::block_flow {
namespace {

struct Size {
  int width;
  int height;
};

// The block sizes each table holds.
const std::vector<Size> kSadSizes = {
    {64, 64}, {64, 48}, {64, 32}, {64, 16}, {48, 64}, {48, 48}, {48, 24}, {48, 12}, {32, 64},
    {32, 32}, {32, 24}, {32, 16}, {32, 8},  {24, 48}, {24, 32}, {24, 24}, {24, 12}, {24, 6},
    {16, 64}, {16, 32}, {16, 16}, {16, 12}, {16, 8},  {16, 4},  {16, 2},  {16, 1},  {12, 48},
    {12, 24}, {12, 16}, {12, 12}, {12, 6},  {12, 3},  {8, 32},  {8, 16},  {8, 8},   {8, 4},
    {8, 2},   {8, 1},   {6, 24},  {6, 12},  {6, 6},   {6, 3},   {4, 8},   {4, 4},   {4, 2},
    {4, 1},   {3, 6},   {3, 3},   {2, 4},   {2, 2},   {2, 1},
};
const std::vector<Size> kSatdSizes = {
    {64, 64}, {64, 48}, {64, 32}, {64, 16}, {48, 64}, {48, 48}, {48, 24}, {48, 12}, {32, 64},
    {32, 32}, {32, 24}, {32, 16}, {32, 8},  {32, 4},  {24, 48}, {24, 32}, {24, 24}, {24, 12},
    {16, 64}, {16, 32}, {16, 16}, {16, 12}, {16, 8},  {16, 4},  {12, 48}, {12, 24}, {12, 16},
    {12, 12}, {8, 32},  {8, 16},  {8, 8},   {8, 4},   {4, 32},  {4, 16},  {4, 8},   {4, 4},
};

// A block of random samples in storage that ends with its last sample, so that a kernel reading
// beyond the block's rows trips the address sanitiser. Row y starts at origin + y * pitch.
class Block {
 public:
  // The last row takes its samples and no padding: 4x2 one-byte samples at pitch 7 need 1 * 7 + 4
  // = 11 bytes, not 14. The height must be at least 1, and the pitch's magnitude at least one row
  // of bytes, or rows would overlap and overwrite each other.
  Block(Size size, int bytesPerSample, int pitch, std::mt19937& random) : pitch_(pitch) {
    const size_t span = static_cast<size_t>(size.height - 1) * std::abs(pitch) +
                        static_cast<size_t>(size.width) * bytesPerSample;
    storage_.resize(span);
    const int maximum = bytesPerSample == 1 ? 255 : 65535;
    std::uniform_int_distribution<int> sample(0, maximum);
    // With a negative pitch, row 0 is the highest in memory. At pitch -7 and height 2 the origin
    // is byte 7 and row 1 starts at byte 0, so no row falls below the storage.
    origin_ = storage_.data() + (pitch < 0 ? static_cast<size_t>(size.height - 1) * -pitch : 0);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) Set(y, x, bytesPerSample, sample(random));
    }
  }
  void Set(int y, int x, int bytesPerSample, int value) {
    uint8_t* at = origin_ + static_cast<intptr_t>(y) * pitch_ + x * bytesPerSample;
    if (bytesPerSample == 1) {
      *at = static_cast<uint8_t>(value);
    } else {
      const auto v = static_cast<uint16_t>(value);
      // A pitch such as row + 7 puts 16-bit samples at odd addresses, so they are copied as bytes;
      // access through a uint16_t pointer would be misaligned.
      std::memcpy(at, &v, 2);
    }
  }
  // Returns int so that two samples can be subtracted into a signed difference.
  int Get(int y, int x, int bytesPerSample) const {
    const uint8_t* at = origin_ + static_cast<intptr_t>(y) * pitch_ + x * bytesPerSample;
    if (bytesPerSample == 1) return *at;
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
  }
  const uint8_t* origin() const { return origin_; }
  int pitch() const { return pitch_; }

 private:
  std::vector<uint8_t> storage_;
  // Points into the buffer of storage_, which must therefore keep its size after construction. A
  // copied Block would still address the samples of the one it was copied from.
  uint8_t* origin_;
  int pitch_;
};

// Pitches beyond the row, different for the two blocks, and walking upward.
std::vector<std::pair<int, int>> PitchPairs(Size size, int bytesPerSample) {
  // For 16 one-byte samples the pairs are {16, 16}, {23, 48}, {-19, 17} and {-16, -32}: packed
  // rows, padded rows, opposite directions, and both blocks upward. A kernel that mixes up its two
  // pitches or treats them as unsigned fails on at least one of them.
  const int row = size.width * bytesPerSample;
  return {{row, row}, {row + 7, row + 32}, {-(row + 3), row + 1}, {-row, -(row + 16)}};
}

uint32_t DirectSad(const Block& a, const Block& b, Size size, int bytesPerSample) {
  uint32_t sum = 0;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      sum += std::abs(a.Get(y, x, bytesPerSample) - b.Get(y, x, bytesPerSample));
    }
  }
  return sum;
}

TEST(SadKernels, EveryKernelIsTheDirectSum) {
  std::mt19937 random(11);
  int checked = 0;
  for (const Size size : kSadSizes) {
    // The first element spells out std::pair so that the list's type can be deduced; the others
    // take it from there.
    for (const auto& [bits, isa] : {std::pair{8, 0}, {16, 0}, {8, 2}}) {
      if (isa == 2 && size.width < 4) continue;
      SCOPED_TRACE(testing::Message()
                   << size.width << "x" << size.height << " bits " << bits << " isa " << isa);
      const SadFunction sad = GetSadFunction(size.width, size.height, bits, isa);
      ASSERT_NE(sad, nullptr);
      const int bytes = bits / 8;
      for (const auto& [pitchA, pitchB] : PitchPairs(size, bytes)) {
        const Block a(size, bytes, pitchA, random), b(size, bytes, pitchB, random);
        const uint32_t expected = DirectSad(a, b, size, bytes);
        EXPECT_EQ(sad(a.origin(), a.pitch(), b.origin(), b.pitch()), expected);
        // Swapping the blocks leaves the sum unchanged but gives each pitch to the other
        // parameter.
        EXPECT_EQ(sad(b.origin(), b.pitch(), a.origin(), a.pitch()), expected);
        ++checked;
      }
    }
  }
  // Four pitch pairs for 51 sizes at 8 bits, 51 at 16 bits, and the 46 sizes at least 4 wide for
  // isa 2: 592 in all. The count fails if a loop silently skips work, and must follow any change
  // to kSadSizes or PitchPairs.
  EXPECT_EQ(checked, 4 * (2 * 51 + 46));
}

TEST(SadKernels, KeysOutsideTheTableGiveNull) {
  const struct {
    const char* key;
    int width, height, bits, isa;
  } cases[] = {
      {"64x8", 64, 8, 8, 0},
      {"8x64", 8, 64, 8, 0},
      {"1x1", 1, 1, 8, 0},
      {"isa 1", 16, 16, 8, 1},
      {"isa 2, 16 bits", 16, 16, 16, 2},
      {"isa 2, width 3", 3, 3, 8, 2},
      {"isa 2, width 2", 2, 2, 8, 2},
      {"isa 2, zero size", 0, 0, 8, 2},
      {"9 bits", 16, 16, 9, 0},
      {"32 bits", 16, 16, 32, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetSadFunction(c.width, c.height, c.bits, c.isa), nullptr);
  }
  // An isa of 1 has no kernel at any listed size, so a caller gets null rather than a fallback to
  // isa 0.
  for (const Size size : kSadSizes)
    EXPECT_EQ(GetSadFunction(size.width, size.height, 8, 1), nullptr);
}

TEST(SadKernels, TenToFifteenBitsSelectTheSixteenBitKernels) {
  for (int bits = 10; bits <= 15; ++bits) {
    EXPECT_EQ(GetSadFunction(16, 8, bits, 0), GetSadFunction(16, 8, 16, 0)) << bits;
  }
  // Without this, the equalities above would also hold for a lookup that ignores the bit depth.
  EXPECT_NE(GetSadFunction(16, 8, 16, 0), GetSadFunction(16, 8, 8, 0));
}

TEST(SadKernels, ZeroSizeReadsNothingAndExtremesFit) {
  for (const int bits : {8, 16}) {
    const SadFunction zero = GetSadFunction(0, 0, bits, 0);
    ASSERT_NE(zero, nullptr);
    // Null pointers are passed on purpose: a kernel that touched even one sample would crash here.
    EXPECT_EQ(zero(nullptr, 0, nullptr, 0), 0u);
  }
  const std::vector<uint8_t> black(64 * 64, 0), white(64 * 64, 255);
  // The largest 8-bit sum, 4096 * 255 = 1044480, is well past 16 bits, so a kernel that gathers in
  // narrow lanes must widen them in time.
  EXPECT_EQ(GetSadFunction(64, 64, 8, 0)(black.data(), 64, white.data(), 64), 1044480u);
  EXPECT_EQ(GetSadFunction(64, 64, 8, 2)(black.data(), 64, white.data(), 64), 1044480u);
  const std::vector<uint16_t> low(64 * 64, 0), high(64 * 64, 65535);
  EXPECT_EQ(GetSadFunction(64, 64, 16, 0)(reinterpret_cast<const uint8_t*>(low.data()), 128,
                                          reinterpret_cast<const uint8_t*>(high.data()), 128),
            268431360u);
}

TEST(BlitKernels, CopyExactlyTheBlock) {
  std::mt19937 random(5);
  constexpr uint8_t kUntouched = 0xA5;
  for (const Size size : kSadSizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const BlitFunction blit = GetBlitFunction(size.width, size.height, 1);
    ASSERT_NE(blit, nullptr);
    for (const auto& [srcPitch, dstPitch] : PitchPairs(size, 1)) {
      const Block src(size, 1, srcPitch, random);
      // The destination has a margin of untouched bytes right of and below the block.
      const int margin = 3;
      // The margin is added away from zero, so that the direction stays: for 16 samples, 17
      // becomes 20 and -32 becomes -35.
      const int pitch = dstPitch < 0 ? dstPitch - margin : dstPitch + margin;
      std::vector<uint8_t> dst(static_cast<size_t>(size.height + margin) * std::abs(pitch),
                               kUntouched);
      // With a negative pitch the block starts in the last stored row, and the margin rows below
      // it occupy the lowest addresses.
      uint8_t* origin =
          dst.data() + (pitch < 0 ? static_cast<size_t>(size.height + margin - 1) * -pitch : 0);
      blit(origin, pitch, src.origin(), src.pitch());
      for (int y = 0; y < size.height + margin; ++y) {
        for (int x = 0; x < std::abs(pitch); ++x) {
          const uint8_t got = origin[static_cast<intptr_t>(y) * pitch + x];
          if (y < size.height && x < size.width) {
            ASSERT_EQ(got, src.Get(y, x, 1)) << y << "," << x;
          } else {
            ASSERT_EQ(got, kUntouched) << y << "," << x;
          }
        }
      }
    }
  }
  // Unlike the SAD lookup at isa 0, a zero size has no blit kernel.
  for (const auto& key : {std::array{8, 8, 2}, {64, 8, 1}, {0, 0, 1}, {3, 1, 1}}) {
    EXPECT_EQ(GetBlitFunction(key[0], key[1], key[2]), nullptr);
  }
}

// The SATD by matrix products: each 4x4 group of differences D becomes H D H^T.
uint32_t HadamardSatd(const Block& a, const Block& b, Size size, int bytesPerSample) {
  const cv::Matx44d h(1, 1, 1, 1, 1, -1, 1, -1, 1, 1, -1, -1, 1, -1, -1, 1);
  // Widths that are multiples of 8 are summed in 8x4 tiles, the rest (12 and 4) in 4x4 tiles.
  // Sizes must be multiples of 4 both ways, or Get would read outside the block.
  const int tile = size.width % 8 == 0 ? 8 : 4;
  uint64_t total = 0;
  for (int ty = 0; ty < size.height; ty += 4) {
    for (int tx = 0; tx < size.width; tx += tile) {
      double tileSum = 0;
      for (int gx = tx; gx < tx + tile; gx += 4) {
        cv::Matx44d d;
        for (int y = 0; y < 4; ++y) {
          for (int x = 0; x < 4; ++x) {
            d(y, x) = a.Get(ty + y, gx + x, bytesPerSample) - b.Get(ty + y, gx + x, bytesPerSample);
          }
        }
        const cv::Matx44d coefficients = h * d * h.t();
        for (int i = 0; i < 16; ++i) tileSum += std::abs(coefficients.val[i]);
      }
      // The halving loses nothing. Each coefficient adds or subtracts the same 16 differences, so
      // the 16 coefficients of a group are all odd or all even, and their magnitudes sum to an
      // even number.
      total += static_cast<uint64_t>(tileSum) >> 1;
    }
  }
  return static_cast<uint32_t>(total);
}

TEST(SatdKernels, EveryKernelIsTheHadamardProduct) {
  std::mt19937 random(3);
  for (const Size size : kSatdSizes) {
    for (const int bytes : {1, 2}) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " bytes " << bytes);
      const SatdFunction satd = GetSatdFunction(size.width, size.height, bytes);
      ASSERT_NE(satd, nullptr);
      for (const auto& [pitchA, pitchB] : PitchPairs(size, bytes)) {
        const Block a(size, bytes, pitchA, random), b(size, bytes, pitchB, random);
        const uint32_t expected = HadamardSatd(a, b, size, bytes);
        EXPECT_EQ(satd(a.origin(), a.pitch(), b.origin(), b.pitch()), expected);
        EXPECT_EQ(satd(b.origin(), b.pitch(), a.origin(), a.pitch()), expected);
      }
    }
  }
}

TEST(SatdKernels, TableEdgesAndExtremes) {
  EXPECT_EQ(GetSatdFunction(8, 4, 1), &Satd8x4<uint8_t>);
  EXPECT_EQ(GetSatdFunction(8, 4, 2), &Satd8x4<uint16_t>);
  for (const auto& key : {std::array{6, 6, 1}, {8, 2, 1}, {64, 64, 4}, {64, 8, 1}}) {
    EXPECT_EQ(GetSatdFunction(key[0], key[1], key[2]), nullptr);
  }
  const std::vector<uint8_t> black(16 * 16, 0), white(16 * 16, 255);
  // A constant difference leaves one nonzero coefficient per 4x4 group: 16 * 255 = 4080, halved to
  // 2040, times 16 groups gives 32640. The 16-bit case below is 16 * 65535 / 2 * 256 = 134215680.
  EXPECT_EQ(GetSatdFunction(16, 16, 1)(black.data(), 16, white.data(), 16), 32640u);
  const std::vector<uint16_t> low(64 * 64, 0), high(64 * 64, 65535);
  EXPECT_EQ(GetSatdFunction(64, 64, 2)(reinterpret_cast<const uint8_t*>(low.data()), 128,
                                       reinterpret_cast<const uint8_t*>(high.data()), 128),
            134215680u);
}

}  // namespace
}  // namespace hqc::block_flow
