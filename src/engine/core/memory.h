// The engine's allocation and byte functions and its microsecond clock. Every engine container
// and module allocates through Memory. Sizes are int32, widened with their sign; nothing checks
// its arguments, and an exhausted allocator shows as a null result.
#pragma once

#include <cstdint>
#include <cstring>

namespace qelengine {

struct Memory {
  static void* Alloc(int32_t size);
  static void* Realloc(void* pointer, int32_t size);
  static void Free(void* pointer);
  // Sets `size` bytes to `value`. Size before value.
  static void Fill(void* destination, int32_t size, uint8_t value) {
    std::memset(destination, value, Widen(size));
  }
  // Source before destination; the blocks must not overlap.
  static void Copy(const void* source, void* destination, int32_t size) {
    std::memcpy(destination, source, Widen(size));
  }
  // Source before destination; the blocks may overlap.
  static void Move(const void* source, void* destination, int32_t size) {
    std::memmove(destination, source, Widen(size));
  }
  static void Clear(void* destination, int32_t size) { std::memset(destination, 0, Widen(size)); }

 private:
  static size_t Widen(int32_t size) { return static_cast<size_t>(static_cast<int64_t>(size)); }
};

struct Clock {
  // Microseconds since the program started, from a monotonic clock.
  static int64_t Now();
};

}  // namespace qelengine
