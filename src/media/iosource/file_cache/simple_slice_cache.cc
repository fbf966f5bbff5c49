/*
 * Translates between file offsets and slices of `sliceDataSize_` bytes. `BuildSliceList` cuts
 * stored blocks with `SplitRange` to fill the slices' lists, and `RebuildBlockList` goes the other
 * way. A change to a slice's list does not reach the block list by itself, so `UpdateMeta` must
 * run before the record is saved.
 */
#include "media/iosource/file_cache/simple_slice_cache.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "media/iosource/cache/cache_clock.h"

namespace tvq {
namespace {

// A terabyte of slices. Each takes memory, so a few stored numbers must not ask for billions.
constexpr int64_t kMaxStoredSlices = 1 << 20;

}  // namespace

SimpleSliceCache::SimpleSliceCache(std::shared_ptr<BasicMetaInfo> metainfo) {
  CHECK(metainfo != nullptr);
  info_ = std::move(metainfo);
  sliceDataSize_ = info_->sliceFileSize - kSliceCrcSize;
  sliceable_ = info_->CanBeSliced();
}

std::vector<SlicePiece> SimpleSliceCache::SplitRange(int64_t offset, int64_t size) const {
  if (!sliceable_ || offset < 0) return {};
  // With 100 data bytes a slice and a file of 250, a request for 200 bytes from 80 ends at 250. It
  // gives 20 bytes at 80 in slice 0, 100 in slice 1 and 50 in slice 2.
  const int64_t end = offset + std::min(size, info_->filesize - offset);
  std::vector<SlicePiece> pieces;
  for (; offset < end; offset += pieces.back().size) {
    const int64_t inside = offset % sliceDataSize_;
    pieces.push_back({inside, std::min(end - offset, sliceDataSize_ - inside),
                      static_cast<int32_t>(offset / sliceDataSize_)});
  }
  return pieces;
}

SimpleSliceCache::EntryListPtr SimpleSliceCache::GetSliceEntries(int32_t index) const {
  const auto found = slices_.find(index);
  return found == slices_.end() ? nullptr : found->second;
}

SimpleSliceCache::EntryListPtr SimpleSliceCache::GetOrCreateSliceEntries(int32_t index) {
  EntryListPtr& entries = slices_[index];
  if (!entries) entries = std::make_shared<SimpleEntryList>();
  return entries;
}

std::vector<int32_t> SimpleSliceCache::GetSliceIndexes() const {
  std::vector<int32_t> indexes;
  for (const auto& [index, entries] : slices_) indexes.push_back(index);
  return indexes;
}

int64_t SimpleSliceCache::DiskSpaceSize() const {
  // A slice counts in full, CRC included, however few bytes it holds.
  return (sliceDataSize_ + kSliceCrcSize) * std::ssize(slices_);
}

bool SimpleSliceCache::ExceedsSizeLimit(int64_t limit, int32_t index) const {
  return limit > 0 && DiskSpaceSize() >= limit && !slices_.contains(index);
}

void SimpleSliceCache::UpdateMeta() {
  info_->diskSpaceSize = DiskSpaceSize();
  info_->lastAccessTime = CacheClockNow();
  RebuildBlockList();
}

void SimpleSliceCache::RebuildBlockList() {
  // A fresh list, so whoever holds the old one keeps it unchanged. `WriteData` joins ranges that
  // touch across slices: with 100 data bytes each, 80-100 in slice 0 and 0-100 in slice 1 become
  // the block 80-200.
  blockList_ = std::make_shared<SimpleEntryList>();
  for (const auto& [index, list] : slices_) {
    for (const auto& entry : list->entries()) {
      blockList_->WriteData(index * sliceDataSize_ + entry.offset, entry.size);
    }
  }
}

bool SimpleSliceCache::IsPlausible(const SimpleEntryList::Entry& block) const {
  // Slices made for earlier blocks use up the limit too.
  return block.offset >= 0 && block.size >= 0 && block.size <= info_->filesize - block.offset &&
         block.size / sliceDataSize_ < kMaxStoredSlices - std::ssize(slices_);
}

// Without blocks nothing changes. A bad block gives false, but the lists made from the blocks
// before it stay.
bool SimpleSliceCache::BuildSliceList(const EntryListPtr& blocks) {
  if (!blocks) return true;
  if (!sliceable_) {
    LOG(W) << "slices of " << info_->sliceFileSize << " bytes cannot hold" << info_->ToString();
    return false;
  }
  slices_.clear();
  blockList_ = blocks;
  int64_t previous_offset = 0;
  for (size_t i = 0; i < blocks->entries().size(); ++i) {
    const SimpleEntryList::Entry& block = blocks->Get(i);
    // Wrong order is only logged: the map sorts the slices by index, and lookups within a list do
    // not rely on order.
    LOG_IF(W, block.offset < previous_offset)
        << "!! block " << i << " out of order. " << info_->ToString();
    previous_offset = block.offset;
    if (!IsPlausible(block)) {
      LOG(W) << "invalid block " << i << ", offset " << block.offset << ", dataSize " << block.size
             << ", filesize " << info_->filesize;
      return false;
    }
    for (const SlicePiece& piece : SplitRange(block.offset, block.size)) {
      // `Append` skips sorting and merging; the next `WriteData` to that slice's list does both.
      GetOrCreateSliceEntries(piece.sliceIndex)->Append(piece.offset, piece.size);
    }
  }
  return true;
}

}  // namespace tvq
