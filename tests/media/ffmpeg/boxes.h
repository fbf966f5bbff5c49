// Writes MP4 boxes by hand, for tests that read damaged or hostile files.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace tvq::mp4::test {

// `value` in its `size` lowest bytes, most significant first.
inline std::string BigEndian(uint64_t value, size_t size) {
  std::string bytes;
  for (size_t i = size; i-- > 0;) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

inline std::string Box(const char (&type)[5], const std::string& payload) {
  return BigEndian(8 + payload.size(), 4) + std::string(type, 4) + payload;
}

// A full box of version 0 whose fields are 32-bit.
inline std::string FullBox(const char (&type)[5], std::initializer_list<uint32_t> fields,
                           uint32_t flags = 0) {
  std::string payload = BigEndian(flags, 4);
  for (const uint32_t field : fields) payload += BigEndian(field, 4);
  return Box(type, payload);
}

}  // namespace tvq::mp4::test
