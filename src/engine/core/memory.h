// The engine's allocation and byte functions and its microsecond clock. Every engine container
// and module allocates through Memory. Sizes are int32, widened with their sign; nothing checks
// its arguments, and an exhausted allocator shows as a null result.
#pragma once

#include <cstdint>

namespace qelengine {

struct Memory {
  static void* Alloc(int32_t size);
  static void* Realloc(void* pointer, int32_t size);
  static void Free(void* pointer);
  // Sets `size` bytes to `value`. Size before value.
  static void Fill(void* destination, int32_t size, uint8_t value);
  // Source before destination; the blocks must not overlap.
  static void Copy(const void* source, void* destination, int32_t size);
  // Source before destination; the blocks may overlap.
  static void Move(const void* source, void* destination, int32_t size);
  static void Clear(void* destination, int32_t size);
};

struct Clock {
  // Microseconds since the program started, from a monotonic clock.
  static int64_t Now();
};

}  // namespace qelengine
