#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "media/iosource/file_cache/cache_layout.h"

namespace tvq {

// What the meta file says about the cache of one URL. The atomic fields are those that other
// threads read while a file cacher works. Times are seconds since 1970.
struct BasicMetaInfo {
  BasicMetaInfo(std::string uri, int64_t filesize, int32_t seekable, std::string hashKey);
  // The key is the MD5 of `uri`.
  BasicMetaInfo(const std::string& uri, int64_t filesize, int32_t seekable);

  // For logs.
  std::string ToString() const;
  std::string JsonFileName() const { return hashKey + kMetaFileExtension; }

  // Whether slices of this size hold any data, and 32 bits can number those of the whole file.
  bool CanBeSliced() const;

  std::string uri;
  std::string hashKey;  // Names the cache's files.
  int64_t sliceFileSize = kSliceFileSize;
  std::atomic<int64_t> filesize;
  std::atomic<int32_t> seekable;
  std::atomic<int64_t> diskSpaceSize = 0;   // Of the slice files, at the last save.
  std::atomic<int64_t> createTime = 0;      // 0 while not set.
  std::atomic<int64_t> lastAccessTime = 0;  // Of the last save.
};

}  // namespace tvq
