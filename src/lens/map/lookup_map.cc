/*
 * Allocates zeroed maps; a negative side counts as 0, and counting in 64 bits keeps large sizes
 * from wrapping before the limit is tested.
 */
#include "lens/map/lookup_map.h"

#include <algorithm>
#include <new>

namespace hqc {

FloatArray AllocateMap(int width, int height, int floats_per_entry) {
  constexpr int64_t kMaxEntries = int64_t{1} << 30;
  const int64_t entries = int64_t{std::max(width, 0)} * std::max(height, 0);
  if (entries >= kMaxEntries) throw std::bad_alloc();
  return std::make_unique<float[]>(entries * floats_per_entry);
}

}  // namespace hqc
