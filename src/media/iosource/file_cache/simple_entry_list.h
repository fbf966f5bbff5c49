#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvq {

// The byte ranges that a file holds. Not thread-safe.
class SimpleEntryList {
 public:
  struct Entry {
    int64_t offset = 0;
    int64_t size = 0;

    int64_t end() const { return offset + size; }
    bool operator==(const Entry&) const = default;
  };

  // Records a range, and leaves the list sorted, with no two entries overlapping or touching.
  // False, with nothing recorded, for a negative offset or size, or an end past the largest offset.
  bool WriteData(int64_t offset, int64_t dataSize);
  // Records a range as it is, at the end.
  void Append(int64_t offset, int64_t size) { entries_.push_back({offset, size}); }

  // Whether an entry holds `offset`: the byte there is present, or an entry of size 0 begins
  // there. Shortens `inOutSize` to what that entry holds from there on, or to 0. A negative offset
  // or size finds nothing.
  bool ReadData(int64_t offset, int64_t& inOutSize) const;

  // An empty entry at 0 for an index past the last.
  const Entry& Get(size_t index) const;
  int64_t EntryEnd(size_t index) const { return Get(index).end(); }
  int64_t TotalSize() const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace tvq
