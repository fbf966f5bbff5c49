#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace tvq {

// Reads the syntax elements of an unescaped H.264 or HEVC unit. After the first element that is
// cut off or out of range, every read yields 0 and `ok` stays false: counts then bound their loops
// at once, and one check can follow a whole structure.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // u(n), up to 32 bits; a wider or negative `count` is out of range.
  uint32_t Bits(int count);
  bool Flag() { return Bits(1) != 0; }
  void Skip(size_t bit_count);

  // ue(v) and se(v).
  uint32_t Unsigned(uint32_t max = std::numeric_limits<uint32_t>::max());
  int32_t Signed();
  // Passes over `count` elements of either kind.
  void SkipGolomb(uint32_t count = 1);

  // In bits from the start.
  size_t position() const { return position_; }
  bool ok() const { return ok_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace tvq
