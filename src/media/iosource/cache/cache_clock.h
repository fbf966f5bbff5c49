#pragma once

#include <chrono>
#include <cstdint>

namespace tvq {

// The time that the caches store: whole seconds since 1970-01-01 UTC.
inline int64_t CacheClockNow() {
  return std::chrono::system_clock::now().time_since_epoch() / std::chrono::seconds(1);
}

}  // namespace tvq
