#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tvq {

// A codec's extradata as a value, so that it can travel in an `any`. Copies share no bytes. The
// buffer carries none of the padding that FFmpeg wants behind the extradata of a context.
class Extradata {
 public:
  Extradata() = default;
  explicit Extradata(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  // Copies `size` bytes; a null pointer or a size below 1 gives empty extradata.
  Extradata(const uint8_t* data, int size) {
    if (data != nullptr && size > 0) bytes_.assign(data, data + size);
  }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  int size() const { return static_cast<int>(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }
  std::span<const uint8_t> bytes() const { return bytes_; }

  bool operator==(const Extradata&) const = default;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tvq
