#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace tvq {

// The width is named at every call, as it is part of a file format.
template <std::integral T>
void AppendLittleEndian(std::vector<uint8_t>& out, std::type_identity_t<T> value) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(value >> 8 * i));
}

// A signed 32-bit length, then the bytes.
inline void AppendWithLength(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  AppendLittleEndian<int32_t>(out, static_cast<int32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace tvq
