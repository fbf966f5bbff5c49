#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace tvq {

// Fills bytes that are already in place, front to back. The width is named at every call, as it is
// part of a file format.
class LittleEndianCursor {
 public:
  explicit LittleEndianCursor(uint8_t* at) : at_(at) {}

  template <std::integral T>
  void Put(std::type_identity_t<T> value) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at_, &value, sizeof(T));
    } else {
      for (size_t i = 0; i < sizeof(T); ++i) at_[i] = static_cast<uint8_t>(value >> 8 * i);
    }
    at_ += sizeof(T);
  }

  void PutBytes(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }

 private:
  uint8_t* at_;
};

template <std::integral T>
void AppendLittleEndian(std::vector<uint8_t>& out, std::type_identity_t<T> value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  LittleEndianCursor(out.data() + at).Put<T>(value);
}

// A signed 32-bit length, then the bytes.
inline void AppendWithLength(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  AppendLittleEndian<int32_t>(out, static_cast<int32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace tvq
