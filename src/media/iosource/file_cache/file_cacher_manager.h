#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/iosource/file_cache/file_cacher.h"

namespace tvq {

// Keeps the disk caches of one category folder, which it owns: at set-up it deletes every file
// there that no sound meta file accounts for. All readers of a URL get the same cacher, whatever
// its query. Set-up, every lookup and destruction also delete the caches that are marked or
// expired, and evict the least recently used down to the folder's limit; never one in use.
//
// Thread-safe. `mutex_` is taken before a resource's mutex.
class FileCacherMananger {
 public:
  // The process's manager of the setting's category folder.
  static FileCacherMananger& ForSetting(const DiskCacheSetting& setting);

  explicit FileCacherMananger(DiskCacheSetting setting);
  ~FileCacherMananger();

  // Both are null for anything but an HTTP(S) URL, and when the folder cannot be made.
  // The live cache, or the one on disk; null when there is neither.
  std::shared_ptr<FileCacher> GetCache(const std::string& url);
  std::shared_ptr<FileCacher> GetOrCreateCache(const std::string& url, SourceCacheInfo source);

  // A cache in use, or any with `deferred`, is only marked for deletion. Asking for it again while
  // it is still in use takes the mark back.
  void RemoveCache(const std::string& url, bool deferred);
  void RemoveAll();

  DiskCacheSetting GetSetting() const { return setting_; }

 private:
  using ResourcePtr = FileCacher::ResourcePtr;

  struct CacheItem {
    bool InUse() const { return !cacher.expired(); }
    int64_t GetDiskSpaceSize() const { return info ? info->diskSpaceSize.load() : 0; }
    int64_t GetLastAccessTime() const { return info ? info->lastAccessTime.load() : 0; }
    int64_t GetCreateTime() const { return info ? info->createTime.load() : 0; }

    std::string uri;
    std::string hash;
    ResourcePtr resource = nullptr;  // Null until the cache is opened.
    std::weak_ptr<FileCacher> cacher = {};
    // As read at set-up, or the record that a cacher keeps current. Null for a bare mark.
    std::shared_ptr<const BasicMetaInfo> info = nullptr;
    bool deleteLater = false;
  };

  std::shared_ptr<FileCacher> Lookup(const std::string& url, std::optional<SourceCacheInfo> create);
  void SetupFolder();
  void CleanupInvalidFilesInDirectory(const std::set<std::string>& valid,
                                      const std::vector<std::string>& names) const;
  void EraseFileCacheFromDisk(const CacheItem& item) const;

  // These need `mutex_`.
  void LoadItem(const std::string& json_name, std::set<std::string>& valid);
  std::shared_ptr<FileCacher> FindCacher(const std::string& hash);
  ResourcePtr GetOrCreateResource(const std::string& url, const std::string& hash);
  // True if the item is in use, and then marks it.
  static bool MarkIfInUse(CacheItem& item);
  // From the disk and from the maps. The lock keeps a new cacher of the URL away from the files.
  void Delete(CacheItem item);
  bool IsExpired(const CacheItem& item) const;
  // `protected_url` is spared from eviction, though not from its mark or its age.
  void CleanCacheInternal(const std::optional<std::string>& protected_url);
  void Evict(std::vector<CacheItem> candidates, int64_t total);

  const DiskCacheSetting setting_;
  std::mutex mutex_;
  // Both by hash.
  std::map<std::string, CacheItem> caches_;
  std::map<std::string, ResourcePtr> resources_;
};

}  // namespace tvq
