#pragma once

#include <unistd.h>

#include <cstdint>

namespace chisel {

// The machine's physical memory in bytes; UINT64_MAX where the system does not say. A buffer
// larger than this could never be held, and is best refused before the allocator is asked, since
// some allocators end the process where others throw.
inline uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  return pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * page_size : UINT64_MAX;
}

}  // namespace chisel
