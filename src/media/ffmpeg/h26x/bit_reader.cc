/*
 * Reads bits, most significant first, and decodes Exp-Golomb codes from them; all reading goes
 * through Skip, which alone moves the position and stops doing so once `ok_` is false.
 */
#include "media/ffmpeg/h26x/bit_reader.h"

namespace tvq {

uint32_t BitReader::Bits(int count) {
  constexpr int kMaxWidth = 32;
  if (count < 0 || count > kMaxWidth) ok_ = false;
  const size_t first = position_;
  Skip(count);
  uint32_t value = 0;
  for (size_t bit = first; bit < position_; ++bit) {
    value = value << 1 | (bytes_[bit / 8] >> (7 - bit % 8) & 1);
  }
  return value;
}

void BitReader::Skip(size_t bit_count) {
  if (bit_count > bytes_.size() * 8 - position_) ok_ = false;
  if (ok_) position_ += bit_count;
}

uint32_t BitReader::Unsigned(uint32_t max) {
  constexpr int kMaxLeadingZeros = 31;
  int zeros = 0;
  while (ok_ && !Flag()) {
    if (++zeros > kMaxLeadingZeros) ok_ = false;
  }
  if (!ok_) return 0;
  // For 00101, two zeros give 4 - 1 and the last two bits add 1, so the value is 4.
  const uint32_t value = (uint32_t{1} << zeros) - 1 + Bits(zeros);
  if (value > max) ok_ = false;
  return ok_ ? value : 0;
}

int32_t BitReader::Signed() {
  const uint32_t code = Unsigned();
  // Codes 1, 2, 3 and 4 mean 1, -1, 2 and -2.
  const auto magnitude = static_cast<int32_t>(code / 2 + code % 2);
  return code % 2 == 1 ? magnitude : -magnitude;
}

void BitReader::SkipGolomb(uint32_t count) {
  for (uint32_t i = 0; i < count && ok_; ++i) Unsigned();
}

}  // namespace tvq
