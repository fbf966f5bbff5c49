/*
 * Maps byte ranges of one URL to slices held in memory, and keeps the slice files and the meta
 * file in step with them. The public calls take the resource's mutex, do the work and pass its
 * result through `Recover`, which saves, wipes or leaves the cache as it is. Ranges are cut into
 * pieces, and the slice of each piece is found or opened. The resource also counts the open
 * cachers, so that others can wait until a destructor has finished with the files.
 */
#include "media/iosource/file_cache/file_cacher.h"

#include <algorithm>
#include <utility>

#include "base/file.h"
#include "base/log.h"
#include "base/url.h"
#include "media/iosource/cache/cache_clock.h"
#include "media/iosource/cache/cache_files.h"
#include "media/iosource/file_cache/meta_persistent_util.h"

namespace tvq {
namespace {

// Each open slice holds its whole file in memory.
constexpr size_t kMaxOpenSlicesAfterWrite = 3;
constexpr size_t kMaxOpenSlices = 10;

}  // namespace

std::shared_ptr<FileCacher> FileCacher::OpenExisting(const ResourcePtr& resource) {
  std::unique_lock lock(resource->mutex);
  auto cache =
      MetaPersistentUtil::Deserialize(MetaFilePath(resource->setting, resource->GetHash()));
  // The constructor takes the same mutex, which is not recursive, so it must be free by then.
  lock.unlock();
  if (!cache || cache->GetCacheInfo()->hashKey != resource->GetHash()) return nullptr;
  return std::make_shared<FileCacher>(resource, std::move(cache));
}

std::shared_ptr<FileCacher> FileCacher::OpenOrCreate(const ResourcePtr& resource,
                                                     SourceCacheInfo source) {
  if (auto existing = OpenExisting(resource)) return existing;
  auto info = std::make_shared<BasicMetaInfo>(resource->uri, source.filesize, source.seekable,
                                              resource->GetHash());
  if (!info->CanBeSliced()) return nullptr;
  // The age counts from here, though nothing reaches the disk before the first sync.
  info->createTime = CacheClockNow();
  return std::make_shared<FileCacher>(resource, std::make_shared<SimpleSliceCache>(info));
}

// The members are initialised in the order of their declaration: `info_` is taken from `cache`
// before `cache_` moves it away.
FileCacher::FileCacher(ResourcePtr resource, std::shared_ptr<SimpleSliceCache> cache)
    : resource_(std::move(resource)),
      info_(cache->GetCacheInfo()),
      metaPath_(MetaFilePath(resource_->setting, resource_->GetHash())),
      cache_(std::move(cache)) {
  const std::lock_guard lock(resource_->mutex);
  ++resource_->open_cachers;
}

FileCacher::~FileCacher() {
  const std::lock_guard lock(resource_->mutex);
  // The count drops only after the files are saved or wiped, so whoever waits for it finds them at
  // rest. The guard is released before `resource_`, and with it perhaps the mutex, is destroyed.
  if (SyncAll() != 0) CleanFromDisk();
  --resource_->open_cachers;
  resource_->cacher_closed.notify_all();
}

int FileCacher::ReadData(int64_t offset, uint8_t* destination, int64_t* inOutSize) {
  if (!inOutSize || (!destination && *inOutSize > 0)) return kCacheInvalidArgument;
  const std::lock_guard lock(resource_->mutex);
  // A save that fails inside `Recover` leaves `lastError_` set. The next call then does no work,
  // returns that error and has `Recover` wipe the cache, which resets it.
  return Recover(lastError_ ? lastError_ : ReadDataWithLock(offset, destination, inOutSize));
}

int FileCacher::WriteData(int64_t offset, const uint8_t* data, int64_t size) {
  if (!data && size > 0) return kCacheInvalidArgument;
  const std::lock_guard lock(resource_->mutex);
  return Recover(lastError_ ? lastError_ : WriteDataWithLock(offset, data, size));
}

int FileCacher::Recover(int result) {
  // `RemoveSlice` has already dropped the bad slice, so this save also takes its entries out of
  // the meta file.
  if (result == kSliceCrcMismatch) {
    // The slices go first: the meta file must never list bytes that are only in memory.
    SyncAll();
  } else if (result != 0 && result != kCacheReadPastEnd && result != kCacheSizeLimitReached) {
    // A range refused by the locked workers ends here too, unlike null pointers, which return
    // before `Recover`.
    CleanFromDisk();
  }
  return result;
}

void FileCacher::LogInvalidRange(int64_t offset, int64_t size) const {
  LOG(E) << "invalid arg. offset: " << offset << " size: " << size
         << " filesize: " << info_->filesize;
}

int FileCacher::ReadDataWithLock(int64_t offset, uint8_t* destination, int64_t* inOutSize) {
  if (offset < 0 || *inOutSize < 0) {
    LogInvalidRange(offset, *inOutSize);
    return kCacheInvalidArgument;
  }
  if (*inOutSize == 0) return 0;
  if (offset >= info_->filesize) {
    LOG(E) << "invalid offset: " << offset << " filesize: " << info_->filesize;
    return kCacheReadPastEnd;
  }

  int64_t total = 0;
  // The size is zeroed as it is handed over, so an error on the way out reports 0 bytes.
  for (const SlicePiece& piece : cache_->SplitRange(offset, std::exchange(*inOutSize, 0))) {
    SliceFile* slice = GetSliceForRead(piece.sliceIndex);
    if (!slice) break;
    int64_t count = piece.size;
    if (const int error = slice->ReadData(piece.offset, destination + total, &count)) {
      RemoveSlice(piece.sliceIndex);
      return error;
    }
    total += count;
    // Going on after a short piece would leave a gap in `destination`. If pieces of 60 and 40
    // bytes yield 60 and 10, the caller gets 70.
    if (count < piece.size) break;
  }
  *inOutSize = total;
  return 0;
}

int FileCacher::WriteDataWithLock(int64_t offset, const uint8_t* data, int64_t size) {
  // Unlike a read, a write may start exactly at the end of the file; nothing is then left of the
  // range after the cut.
  if (offset < 0 || size < 0 || offset > info_->filesize) {
    LogInvalidRange(offset, size);
    return kCacheInvalidArgument;
  }
  if (size == 0) {
    LOG(W) << "write data size 0";
    return 0;
  }

  const std::vector<SlicePiece> pieces = cache_->SplitRange(offset, size);
  const int64_t limit = resource_->setting.GetSingleFileSizeLimit();
  // Every piece is checked before the first is written, so that a refused write has changed
  // nothing. `Recover` relies on this when it leaves the cache alone.
  for (const SlicePiece& piece : pieces) {
    if (cache_->ExceedsSizeLimit(limit, piece.sliceIndex)) return kCacheSizeLimitReached;
  }
  for (const SlicePiece& piece : pieces) {
    SliceFile& slice = GetSliceForWrite(piece.sliceIndex);
    if (const int error = slice.WriteData(piece.offset, data, piece.size)) {
      RemoveSlice(piece.sliceIndex);
      return error;
    }
    data += piece.size;
  }
  // A write without pieces keeps the last slice, and so does not count as a move.
  return SyncAfterWrite(pieces.empty() ? lastWriteSlice_ : pieces.back().sliceIndex);
}

int FileCacher::SyncAfterWrite(int32_t last_slice) {
  // Writes to slices 4, 4 and 5 sync at the first, since -1 becomes 4, and at the third. Slices
  // are dropped below only when more than the limit are open, and in that case `SyncAll` has just
  // saved them.
  const bool moved = std::exchange(lastWriteSlice_, last_slice) != last_slice;
  if (moved || openSlices_.size() > kMaxOpenSlicesAfterWrite) {
    if (const int error = SyncAll()) return error;
  }
  while (openSlices_.size() > kMaxOpenSlicesAfterWrite) openSlices_.pop_front();
  return 0;
}

SliceFile* FileCacher::GetSliceForRead(int32_t index) {
  auto entries = cache_->GetSliceEntries(index);
  return entries ? &OpenSlice(index, std::move(entries)) : nullptr;
}

SliceFile& FileCacher::GetSliceForWrite(int32_t index) {
  return OpenSlice(index, cache_->GetOrCreateSliceEntries(index));
}

// The list keeps its elements in place, so the reference holds until this slice itself is removed.
SliceFile& FileCacher::OpenSlice(int32_t index, SimpleSliceCache::EntryListPtr entries) {
  const auto open = std::ranges::find(openSlices_, index, &SliceFile::index);
  if (open != openSlices_.end()) return *open;
  if (openSlices_.size() >= kMaxOpenSlices) {
    // Only a slice without unsaved writes may go. If all are dirty, none is dropped and the list
    // grows past its limit.
    const auto oldest_saved = std::ranges::find(openSlices_, false, &SliceFile::dirty);
    if (oldest_saved != openSlices_.end()) openSlices_.erase(oldest_saved);
  }
  return openSlices_.emplace_back(resource_->setting, resource_->GetHash(), info_->sliceFileSize,
                                  std::move(entries), index);
}

int FileCacher::SyncSlices() {
  for (SliceFile& slice : openSlices_) {
    if (const int error = slice.Sync()) return lastError_ = error;
  }
  return 0;
}

int FileCacher::SaveMeta() {
  cache_->UpdateMeta();
  if (!MetaPersistentUtil::Serialize(metaPath_, cache_)) return lastError_ = kMetaWriteFailed;
  return 0;
}

int FileCacher::SyncAll() {
  if (const int error = SyncSlices()) return error;
  return SaveMeta();
}

void FileCacher::RemoveSlice(int32_t index) {
  LOG(I) << "remove slice: " << index << " uri:" << chisel::MaskUrlCredentials(resource_->uri);
  // This destroys the slice that the caller still refers to, so callers must not touch it
  // afterwards.
  openSlices_.remove_if([&](const SliceFile& slice) { return slice.index() == index; });
  SimpleCacheDeleteFile(SliceFilePath(resource_->setting, resource_->GetHash(), index));
  cache_->RemoveSliceEntries(index);
}

void FileCacher::CleanFromDisk() {
  LOG_IF(I, cache_->DiskSpaceSize() > 0)
      << "clean cache, "
      << " uri:" << chisel::MaskUrlCredentials(resource_->uri) << " json:" << metaPath_;
  // The new cache shares `info_`, so holders of the record see the reset. The old one is kept
  // until the end for its slice indexes.
  const auto old_cache = std::exchange(cache_, std::make_shared<SimpleSliceCache>(info_));
  openSlices_.clear();
  lastWriteSlice_ = -1;
  lastError_ = 0;
  info_->diskSpaceSize = 0;

  // The meta file goes before the slices, so an interruption cannot leave a record of slices
  // already deleted. A file that was not there is no failure.
  if (!SimpleCacheDeleteFile(metaPath_) && chisel::IsFile(metaPath_)) {
    LOG(E) << "!!!!! failed to delete json file: " << metaPath_;
  }
  for (const int32_t index : old_cache->GetSliceIndexes()) {
    SimpleCacheDeleteFile(SliceFilePath(resource_->setting, resource_->GetHash(), index));
  }
}

}  // namespace tvq
