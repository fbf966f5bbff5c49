// MD5 (RFC 1321). It names cache entries and reveals damage; it is no defence against an attacker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tvq {

class MD5 {
 public:
  using Digest = std::array<uint8_t, 16>;

  void Update(std::span<const uint8_t> bytes);
  // Ends the message: the object takes no more bytes, and gives this digest again.
  Digest Finish();

 private:
  static constexpr size_t kBlockSize = 64;

  void ProcessBlock();

  std::array<uint8_t, kBlockSize> block_{};
  size_t block_bytes_ = 0;
  uint64_t message_bits_ = 0;
  std::array<uint32_t, 4> state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::optional<Digest> digest_;  // Once finished.
};

constexpr size_t Md5HexLength() { return 2 * sizeof(MD5::Digest); }

// The digest in lower-case hexadecimal.
std::string Md5Hex(const uint8_t* data, size_t size);
std::string Md5Hex(std::string_view text);

}  // namespace tvq
