#pragma once

#include <cstdint>

namespace extra_info {

// Positioned access to a byte store of known size.
//
// Every operation returns 0 on success. Any other value, of either sign, is a failure whose meaning
// belongs to the implementation; callers pass it on unchanged. Used by one thread at a time.
class IOSource {
 public:
  // The position at which Write appends.
  static constexpr int64_t kAtEnd = -1;

  virtual ~IOSource() = default;

  [[nodiscard]] virtual int GetSize(int64_t* size) = 0;

  // Copies exactly `len` bytes, or fails.
  [[nodiscard]] virtual int Read(void* dst, int len, int64_t pos) = 0;

  // A negative `pos` appends.
  [[nodiscard]] virtual int Write(const void* src, int len, int64_t pos) = 0;

  [[nodiscard]] virtual int Truncate(int64_t size) = 0;

  // Makes the writes so far durable, so that later ones cannot reach the storage before them.
  // Stores that are lost with the process anyway have nothing to do.
  [[nodiscard]] virtual int Flush() { return 0; }
};

}  // namespace extra_info
