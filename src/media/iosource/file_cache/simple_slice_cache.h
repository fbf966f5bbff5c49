#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media/iosource/file_cache/basic_meta_info.h"
#include "media/iosource/file_cache/simple_entry_list.h"

namespace tvq {

// The part of a byte range that falls into one slice.
struct SlicePiece {
  int64_t offset = 0;  // Inside the slice.
  int64_t size = 0;
  int32_t sliceIndex = 0;

  bool operator==(const SlicePiece&) const = default;
};

// Which bytes of a file are cached, in two forms: a list for each slice, which reads and writes
// use, and the block list in file offsets, which the meta file stores. Not thread-safe.
class SimpleSliceCache {
 public:
  using EntryListPtr = std::shared_ptr<SimpleEntryList>;

  explicit SimpleSliceCache(std::shared_ptr<BasicMetaInfo> metainfo);

  const std::shared_ptr<BasicMetaInfo>& GetCacheInfo() const { return info_; }
  // As last loaded or rebuilt.
  const EntryListPtr& GetBlockList() const { return blockList_; }

  // Cuts the range at the end of the file; `offset` must not lie beyond that. No pieces for a
  // negative `offset`, or a record that cannot be sliced.
  std::vector<SlicePiece> SplitRange(int64_t offset, int64_t size) const;

  // Null for a slice that holds nothing.
  EntryListPtr GetSliceEntries(int32_t index) const;
  EntryListPtr GetOrCreateSliceEntries(int32_t index);
  void RemoveSliceEntries(int32_t index) { slices_.erase(index); }
  // Ascending.
  std::vector<int32_t> GetSliceIndexes() const;

  int64_t DiskSpaceSize() const;
  // Whether writing to this slice would add a file although `limit` (0 for none) is reached.
  bool ExceedsSizeLimit(int64_t limit, int32_t index) const;

  // Brings the record and the block list up to date, for saving.
  void UpdateMeta();
  void RebuildBlockList();
  // Derives the slices' lists from stored blocks. False if one does not lie inside the file, or the
  // record cannot be sliced.
  [[nodiscard]] bool BuildSliceList(const EntryListPtr& blocks);

 private:
  bool IsPlausible(const SimpleEntryList::Entry& block) const;

  std::shared_ptr<BasicMetaInfo> info_;
  int64_t sliceDataSize_ = 0;
  bool sliceable_ = false;  // As the record was at construction.
  EntryListPtr blockList_ = std::make_shared<SimpleEntryList>();
  std::map<int32_t, EntryListPtr> slices_;  // An open `SliceFile` shares its list.
};

}  // namespace tvq
