#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/byte_buffer.h"
#include "base/dispatch_queue.h"
#include "media/iosource/cache/disk_cache_setting.h"
#include "media/iosource/format_cache/format_memcache.h"

namespace tvq {

// Keeps the format caches of one cache directory: the latest few in memory, and all of them as
// files in its "formatparse" folder, which it holds below 100 MiB and 200 files: the folder is
// cleaned when the manager is made, after each write and, once the writes are done, at its end.
// With an empty directory it keeps caches in memory only, and touches no file. Files are written
// and deleted in the background.
//
// Thread-safe. `mutex_` comes before a cache's own lock, and is never held together with
// `fileMutex_` or while a task is queued.
class FormatCacheManager {
 public:
  using CachePtr = std::shared_ptr<FormatMemcache>;

  // The process's manager of `directory`.
  static FormatCacheManager& ForDirectory(const std::string& directory);

  explicit FormatCacheManager(const std::string& directory);
  // Waits for the pending writes, then cleans the folder.
  ~FormatCacheManager();

  // From memory or from disk; null when there is none. One that is damaged or stale is removed.
  CachePtr Find(const std::string& location);
  // Never null. The manager knows a new cache only once it is committed.
  CachePtr GetOrCreateCache(const std::string& location);
  // Keeps the cache in memory and, if it has changed, writes it.
  void Commit(const CachePtr& cache);
  // An empty `hash_key` stands for the location's own. Without `async`, the file is gone on return.
  void Remove(const std::string& location, const std::string& hash_key, bool async);

  // Null for a file that is unreadable, damaged, or not named after the key inside it.
  static CachePtr LoadCacheFile(const std::string& path);

 private:
  std::string CacheFilePath(const std::string& key) const;
  // Needs `mutex_`.
  void AddToMemoryList(const CachePtr& cache);
  CachePtr TryLoadFromDisk(const std::string& url, const std::string& key);

  void AsyncUpdate(const CachePtr& cache);
  void AsyncRemove(const std::string& url, const std::string& key, bool async);
  void AsyncClean();

  // The queues' tasks.
  void WriteCacheFile(FormatMemcache& cache);
  void RemoveCacheFile(const std::string& url, const std::string& key);
  void CleanFolder();

  const DiskCacheSetting setting_;
  std::mutex fileMutex_;  // Held to read, replace or delete a cache file.

  std::mutex mutex_;
  std::list<CachePtr> caches_;  // Oldest first.
  std::set<std::string>
      removingKeys_;  // Hidden from lookups and writes until their files are gone.

  std::atomic<bool> cleanPending_ = false;  // A clean is queued and has not begun.

  chisel::DispatchQueue writeQueue_;
  chisel::DispatchQueue cleanQueue_;
};

// The whole file, or null.
std::unique_ptr<chisel::ByteBuffer> ReadBinaryFile(const std::string& path);

}  // namespace tvq
