#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "media/iosource/file_cache/cache_unique_resource.h"
#include "media/iosource/file_cache/simple_slice_cache.h"
#include "media/iosource/file_cache/slice_file.h"
#include "media/iosource/format_cache/abstract_source_cache.h"

namespace tvq {

// The disk cache of one URL. Writes land in memory, and reach the disk when the writer moves to
// another slice and on destruction. Results are 0 or a `FileCacheError`: a slice that fails its
// CRC is dropped alone, reading past the end and reaching the size limit change nothing, and any
// other failure wipes the cache, which starts again empty.
//
// Thread-safe, through the resource's mutex.
class FileCacher {
 public:
  using ResourcePtr = std::shared_ptr<CacheUniqueResource>;

  // Null unless a sound meta file is there.
  static std::shared_ptr<FileCacher> OpenExisting(const ResourcePtr& resource);
  // A cache on disk is taken whatever its size. Null for a size too large to be sliced.
  static std::shared_ptr<FileCacher> OpenOrCreate(const ResourcePtr& resource,
                                                  SourceCacheInfo source);

  FileCacher(ResourcePtr resource, std::shared_ptr<SimpleSliceCache> cache);
  FileCacher(const FileCacher&) = delete;
  FileCacher& operator=(const FileCacher&) = delete;
  // Saves the meta file even after mere reading: its access time orders the eviction.
  ~FileCacher();

  const std::shared_ptr<BasicMetaInfo>& GetCacheInfo() const { return info_; }

  // Delivers the bytes from `offset` up to the first that is not cached, at most `*inOutSize`,
  // and sets that to their count. A null `inOutSize` is refused, and changes nothing; so is a null
  // `destination` for a size above 0.
  [[nodiscard]] int ReadData(int64_t offset, uint8_t* destination, int64_t* inOutSize);
  // Cuts the range at the end of the file. Null `data` for a size above 0 is refused, and changes
  // nothing.
  int WriteData(int64_t offset, const uint8_t* data, int64_t size);

 private:
  // All of these need the resource's mutex.
  int ReadDataWithLock(int64_t offset, uint8_t* destination, int64_t* inOutSize);
  int WriteDataWithLock(int64_t offset, const uint8_t* data, int64_t size);
  void LogInvalidRange(int64_t offset, int64_t size) const;
  int SyncAfterWrite(int32_t last_slice);
  // Draws the consequences of an operation's result, and returns it.
  int Recover(int result);

  // Null for a slice that holds nothing.
  SliceFile* GetSliceForRead(int32_t index);
  SliceFile& GetSliceForWrite(int32_t index);
  SliceFile& OpenSlice(int32_t index, SimpleSliceCache::EntryListPtr entries);

  int SyncSlices();
  int SaveMeta();
  int SyncAll();
  void RemoveSlice(int32_t index);
  void CleanFromDisk();

  const ResourcePtr resource_;
  const std::shared_ptr<BasicMetaInfo> info_;
  const std::string metaPath_;
  std::shared_ptr<SimpleSliceCache> cache_;
  std::list<SliceFile> openSlices_;  // In the order of their opening.
  int32_t lastWriteSlice_ = -1;
  int lastError_ = 0;
};

}  // namespace tvq
