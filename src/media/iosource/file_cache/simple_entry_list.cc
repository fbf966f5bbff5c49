/*
 * Keeps byte ranges in one vector: a write appends, sorts and merges, while a lookup scans from
 * the front, so lists filled through `Append` alone can be searched as well.
 */
#include "media/iosource/file_cache/simple_entry_list.h"

#include <algorithm>
#include <limits>

namespace tvq {

bool SimpleEntryList::WriteData(int64_t offset, int64_t dataSize) {
  // Compared by subtraction, because `offset + dataSize` could overflow.
  if (offset < 0 || dataSize < 0 || dataSize > std::numeric_limits<int64_t>::max() - offset) {
    return false;
  }
  Append(offset, dataSize);
  std::ranges::sort(entries_, {}, &Entry::offset);
  // `run` is the last merged entry. With 0-10 and 20-25 stored, writing 10-20 joins all three into
  // 0-25.
  auto run = entries_.begin();
  for (auto next = run + 1; next != entries_.end(); ++next) {
    if (next->offset > run->end()) {
      *++run = *next;
    } else {
      run->size = std::max(run->end(), next->end()) - run->offset;
    }
  }
  entries_.erase(run + 1, entries_.end());
  return true;
}

bool SimpleEntryList::ReadData(int64_t offset, int64_t& inOutSize) const {
  if (offset < 0 || inOutSize < 0) {
    inOutSize = 0;
    return false;
  }
  const auto entry = std::ranges::find_if(entries_, [&](const Entry& e) {
    // The equality lets an entry of size 0 match. In an entry 100-150, a request for 64 bytes at
    // 120 is cut to 30.
    return offset == e.offset || (offset > e.offset && offset < e.end());
  });
  const bool found = entry != entries_.end();
  inOutSize = found ? std::min(inOutSize, entry->end() - offset) : 0;
  return found;
}

const SimpleEntryList::Entry& SimpleEntryList::Get(size_t index) const {
  static constexpr Entry kNone;
  return index < entries_.size() ? entries_[index] : kNone;
}

int64_t SimpleEntryList::TotalSize() const {
  int64_t total = 0;
  for (const Entry& entry : entries_) total += entry.size;
  return total;
}

}  // namespace tvq
