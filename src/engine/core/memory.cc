#include "engine/core/memory.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qelengine {
namespace {

size_t Widened(int32_t size) { return static_cast<size_t>(static_cast<int64_t>(size)); }

std::chrono::steady_clock::time_point Start() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

// Takes the start during static initialisation, before main runs; it is only read afterwards.
[[maybe_unused]] const auto kStartTaken = Start();

}  // namespace

void* Memory::Alloc(int32_t size) { return std::malloc(Widened(size)); }

void* Memory::Realloc(void* pointer, int32_t size) { return std::realloc(pointer, Widened(size)); }

void Memory::Free(void* pointer) { std::free(pointer); }

int64_t Clock::Now() {
  // Converting the duration, not multiplying raw ticks, keeps the value exact for centuries.
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               Start())
      .count();
}

}  // namespace qelengine
