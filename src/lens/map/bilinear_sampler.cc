/*
 * Samples a row of map entries with bilinear weights, in blocks where possible and one by one
 * elsewhere. SampleRow picks the instruction set, then the channel count picks a block routine for
 * 1 to 4 channels. A block of 32 entries takes the vectorisable path only if all of them lie far
 * enough inside the picture; other blocks, the rest of the row and other channel counts go to
 * SampleEach, which handles the edges.
 */
#include "lens/map/bilinear_sampler.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

namespace hqc::internal {
namespace {

static_assert(std::endian::native == std::endian::little, "a word's low byte is its first channel");

// Pixels that go through each step together, so that the compiler can vectorise the steps.
constexpr int kBlock = 32;

// The block and the single pixel share this, and so agree to the bit.
struct Weights {
  // The four weights sum to 1 apart from rounding: fx 0.25 and fy 0.5 give 0.375, 0.125, 0.375 and
  // 0.125.
  Weights(float fx, float fy)
      : top_left((1 - fx) * (1 - fy)),
        top_right(fx * (1 - fy)),
        bottom_left((1 - fx) * fy),
        bottom_right(fx * fy) {}

  // Adding 0.5 before truncation rounds to nearest, as the sum is never negative. With the weights
  // above, 10, 20, 30 and 40 make 22.5, which becomes 23.
  int Blend(int a, int b, int c, int d) const {
    return static_cast<int>(a * top_left + b * top_right + c * bottom_left + d * bottom_right +
                            0.5f);
  }

  float top_left, top_right, bottom_left, bottom_right;
};

// Blends each channel of four pixels that are held a byte a channel.
template <int... Channel>
[[gnu::always_inline]] inline uint32_t BlendWords(const Weights& weights, uint32_t a, uint32_t b,
                                                  uint32_t c, uint32_t d,
                                                  std::integer_sequence<int, Channel...>) {
  const auto byte = [](uint32_t word, int index) {
    return static_cast<int>(word >> 8 * index & 0xFF);
  };
  return ((static_cast<uint32_t>(weights.Blend(byte(a, Channel), byte(b, Channel), byte(c, Channel),
                                               byte(d, Channel)))
           << 8 * Channel) |
          ...);
}

// Pixel addresses needn't be multiples of 4, so the word is copied rather than read through a cast
// pointer.
uint32_t LoadWord(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

BilinearSampler::BilinearSampler(const uint8_t* pixels, int width, int height, int channels,
                                 bool normalized)
    : pixels_(pixels),
      width_(width),
      height_(height),
      channels_(channels),
      scale_x_(normalized ? static_cast<float>(width) : 1),
      scale_y_(normalized ? static_cast<float>(height) : 1) {}

void BilinearSampler::SampleRow(const float* entries, int count, uint8_t* out) const {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return SampleWithAvx2(entries, count, out);
#endif
  SampleByChannels(entries, count, out);
}

#if defined(__x86_64__)
// The same code in vectors twice as wide. Fused multiply-adds stay off, so the results are the
// same.
[[gnu::target("avx2"), gnu::flatten]] void BilinearSampler::SampleWithAvx2(const float* entries,
                                                                           int count,
                                                                           uint8_t* out) const {
  // `flatten` inlines the helpers here; those left as calls would keep the baseline instruction
  // set.
  SampleByChannels(entries, count, out);
}
#endif

void BilinearSampler::SampleByChannels(const float* entries, int count, uint8_t* out) const {
  switch (channels_) {
    case 1:
      return SampleInBlocks<1>(entries, count, out);
    case 2:
      return SampleInBlocks<2>(entries, count, out);
    case 3:
      return SampleInBlocks<3>(entries, count, out);
    case 4:
      return SampleInBlocks<4>(entries, count, out);
    default:
      return SampleEach(entries, count, out);
  }
}

void BilinearSampler::SampleEach(const float* entries, int count, uint8_t* out) const {
  const ptrdiff_t stride = ptrdiff_t{width_} * channels_;
  for (int i = 0; i < count; ++i, out += channels_) {
    const float x = entries[2 * i] * scale_x_;
    const float y = entries[2 * i + 1] * scale_y_;
    // Negated so that NaN is rejected too. It must precede the casts below, which are undefined
    // for values an int can't hold.
    if (!(x >= 0 && x < width_ && y >= 0 && y < height_)) {
      std::fill_n(out, channels_, 0);
      continue;
    }
    const int column = static_cast<int>(x);
    const int row = static_cast<int>(y);
    const Weights weights(x - column, y - row);
    const uint8_t* top = pixels_ + row * stride + ptrdiff_t{column} * channels_;
    // On the last row or column the missing neighbour is replaced by the pixel itself, so x = 99.5
    // in a picture 100 wide gives column 99 unmixed.
    const uint8_t* bottom = row + 1 < height_ ? top + stride : top;
    const int right = column + 1 < width_ ? channels_ : 0;
    for (int k = 0; k < channels_; ++k) {
      out[k] = weights.Blend(top[k], top[right + k], bottom[k], bottom[right + k]);
    }
  }
}

template <int Channels>
void BilinearSampler::SampleInBlocks(const float* entries, int count, uint8_t* out) const {
  // A row of 100 entries makes three blocks and leaves 4. One entry near an edge sends only its
  // own block to SampleEach.
  for (; count >= kBlock; count -= kBlock, entries += 2 * kBlock, out += Channels * kBlock) {
    if (!SampleInteriorBlock<Channels>(entries, out)) SampleEach(entries, kBlock, out);
  }
  SampleEach(entries, count, out);
}

// False, having written nothing, unless a whole word can be read at every neighbour.
template <int Channels>
bool BilinearSampler::SampleInteriorBlock(const float* entries, uint8_t* out) const {
  // Rounded up: 4, 2, 2 and 1 pixels for 1 to 4 channels. With 3 channels and width 100, `end_x`
  // is 98, so the right neighbour starts at column 98 at most and its four bytes end within column
  // 99.
  constexpr int kPixelsPerWord = (sizeof(uint32_t) + Channels - 1) / Channels;
  const auto end_x = static_cast<float>(width_ - kPixelsPerWord);
  const auto end_y = static_cast<float>(height_ - 1);
  float x[kBlock], y[kBlock];
  int interior = 0;
  for (int i = 0; i < kBlock; ++i) {
    x[i] = entries[2 * i] * scale_x_;
    y[i] = entries[2 * i + 1] * scale_y_;
    // The single & evaluates every comparison without branching, which suits vectorising; NaN
    // counts as outside.
    interior += (x[i] >= 0) & (x[i] < end_x) & (y[i] >= 0) & (y[i] < end_y);
  }
  if (interior != kBlock) return false;

  int column[kBlock], row[kBlock];
  for (int i = 0; i < kBlock; ++i) {
    column[i] = static_cast<int>(x[i]);
    row[i] = static_cast<int>(y[i]);
  }

  const ptrdiff_t stride = ptrdiff_t{width_} * Channels;
  uint32_t corner[4][kBlock];
  for (int i = 0; i < kBlock; ++i) {
    const uint8_t* top = pixels_ + row[i] * stride + ptrdiff_t{column[i]} * Channels;
    corner[0][i] = LoadWord(top);
    corner[1][i] = LoadWord(top + Channels);
    corner[2][i] = LoadWord(top + stride);
    corner[3][i] = LoadWord(top + stride + Channels);
  }

  uint32_t blended[kBlock];
  for (int i = 0; i < kBlock; ++i) {
    const Weights weights(x[i] - column[i], y[i] - row[i]);
    blended[i] = BlendWords(weights, corner[0][i], corner[1][i], corner[2][i], corner[3][i],
                            std::make_integer_sequence<int, Channels>());
  }
  // Copies only the pixel's own bytes; a whole word could run past the row into one that another
  // thread is writing.
  for (int i = 0; i < kBlock; ++i) std::memcpy(out + i * Channels, &blended[i], Channels);
  return true;
}

}  // namespace hqc::internal
