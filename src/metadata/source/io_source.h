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
  static constexpr int kCopyBlock = 1 << 20;
  // What Reserve gives where the store keeps no room to reserve.
  static constexpr int kCannotReserve = -2;

  virtual ~IOSource() = default;

  [[nodiscard]] virtual int GetSize(int64_t* size) = 0;

  // Copies exactly `len` bytes, or fails.
  [[nodiscard]] virtual int Read(void* dst, int len, int64_t pos) = 0;

  // A negative `pos` appends.
  [[nodiscard]] virtual int Write(const void* src, int len, int64_t pos) = 0;

  [[nodiscard]] virtual int Truncate(int64_t size) = 0;

  // Copies `len` bytes from `from` to `to`, which may overlap, as if through a buffer of their own.
  // This one moves them through a buffer of at most kCopyBlock bytes, in the order that reads no
  // byte it has overwritten.
  [[nodiscard]] virtual int CopyWithin(int64_t from, int len, int64_t to);

  // Takes the room for `len` bytes from `pos` on, which may lie behind the end, without changing
  // the bytes or the size, so that writes into it later find room where there is no more. 0, or
  // the failure (with no room left, for one) with the bytes and size as they were; kCannotReserve
  // where the store has no way to, as this one.
  [[nodiscard]] virtual int Reserve(int64_t /*pos*/, int64_t /*len*/) { return kCannotReserve; }

  // Makes the writes so far durable, so that later ones cannot reach the storage before them.
  // Stores that are lost with the process anyway have nothing to do.
  [[nodiscard]] virtual int Flush() { return 0; }
};

}  // namespace extra_info
