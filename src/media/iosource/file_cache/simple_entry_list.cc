#include "media/iosource/file_cache/simple_entry_list.h"

#include <algorithm>

#include "base/log.h"

namespace tvq {

void SimpleEntryList::WriteData(int64_t offset, int64_t dataSize) {
  CHECK(offset >= 0);
  CHECK(dataSize >= 0);
  Append(offset, dataSize);
  std::ranges::sort(entries_, {}, &Entry::offset);
  auto run = entries_.begin();
  for (auto next = run + 1; next != entries_.end(); ++next) {
    if (next->offset > run->end()) {
      *++run = *next;
    } else {
      run->size = std::max(run->end(), next->end()) - run->offset;
    }
  }
  entries_.erase(run + 1, entries_.end());
}

bool SimpleEntryList::ReadData(int64_t offset, int64_t& inOutSize) const {
  CHECK(offset >= 0);
  CHECK(inOutSize >= 0);
  const auto entry = std::ranges::find_if(entries_, [&](const Entry& e) {
    return offset == e.offset || (offset > e.offset && offset < e.end());
  });
  const bool found = entry != entries_.end();
  inOutSize = found ? std::min(inOutSize, entry->end() - offset) : 0;
  return found;
}

const SimpleEntryList::Entry& SimpleEntryList::Get(size_t index) const {
  CHECK(index < entries_.size()) << " index: " << index << " size: " << entries_.size();
  return entries_[index];
}

int64_t SimpleEntryList::TotalSize() const {
  int64_t total = 0;
  for (const Entry& entry : entries_) total += entry.size;
  return total;
}

}  // namespace tvq
