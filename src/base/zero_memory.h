#pragma once

#include <cstddef>
#include <cstring>

#include "base/log.h"

namespace chisel {

// Clears memory that held a secret. The compiler cannot drop the write, even just before a free.
inline void SecureZero(void* ptr, size_t len) {
  CHECK(ptr || !len);
  if (len > 0) explicit_bzero(ptr, len);
}

}  // namespace chisel
