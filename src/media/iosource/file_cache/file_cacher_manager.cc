/*
 * Hands out one live cacher per URL and keeps a folder of cache files within its size limit.
 * Set-up reads the meta files into `caches_` and deletes what they do not account for; a lookup
 * cleans up first, then returns the live cacher or opens one from the disk. The map holds cachers
 * weakly, so readers own them and an expired pointer means idle. That pointer expires before the
 * destructor has saved its files, which is why work on idle files first waits on the resource.
 */
#include "media/iosource/file_cache/file_cacher_manager.h"

#include <algorithm>
#include <utility>

#include "base/directory.h"
#include "base/file.h"
#include "base/log.h"
#include "base/performance_tracking.h"
#include "base/strings.h"
#include "base/url.h"
#include "media/iosource/cache/cache_clock.h"
#include "media/iosource/cache/cache_files.h"
#include "media/iosource/cache/manager_registry.h"
#include "media/iosource/file_cache/meta_persistent_util.h"

namespace tvq {
namespace {

using chisel::MaskUrlCredentials;

constexpr int64_t kExtraInfoLifeSeconds = 30 * 24 * 60 * 60;

}  // namespace

FileCacherMananger& FileCacherMananger::ForSetting(const DiskCacheSetting& setting) {
  return ManagerOfFolder<FileCacherMananger>(setting.category_directory, setting);
}

FileCacherMananger::FileCacherMananger(DiskCacheSetting setting) : setting_(std::move(setting)) {
  CreateDiretoryIfNotExist(setting_.category_directory);
  SetupFolder();
}

FileCacherMananger::~FileCacherMananger() {
  const std::lock_guard lock(mutex_);
  CleanCacheInternal(std::nullopt);
}

void FileCacherMananger::SetupFolder() {
  const PerformanceTrackingObj tracking("setup cache folder:" + setting_.category_directory);
  const std::lock_guard lock(mutex_);
  const std::vector<std::string> names = chisel::ListFileNames(setting_.category_directory);
  std::set<std::string> valid;
  for (const std::string& name : names) {
    if (chisel::EndsWithIgnoreCase(name, kMetaFileExtension)) LoadItem(name, valid);
  }
  // A meta file that failed to load has added no names, so it goes here, and its slices with it.
  CleanupInvalidFilesInDirectory(valid, names);
  CleanCacheInternal(std::nullopt);
  LOG_IF(I, !caches_.empty()) << "cache dir: " << setting_.category_directory << " has "
                              << caches_.size() << " caches";
}

void FileCacherMananger::LoadItem(const std::string& json_name, std::set<std::string>& valid) {
  const auto cache =
      MetaPersistentUtil::Deserialize(chisel::JoinPath(setting_.category_directory, json_name));
  if (!cache) {
    LOG(E) << this << " load json: " << json_name << " failed. ";
    return;
  }
  const auto& info = cache->GetCacheInfo();
  // Paths are later built from the hash, so a record under another name could not be found again.
  if (json_name != info->JsonFileName()) {
    LOG(E) << this << " json filename[" << json_name
           << "] not match with hash: " << info->JsonFileName();
    return;
  }
  // The record alone gives size and age, so a cache can be evicted without ever being opened.
  // Resource and cacher stay empty until a lookup.
  caches_[info->hashKey] = {.uri = info->uri, .hash = info->hashKey, .info = info};
  valid.insert(json_name);
  for (const int32_t index : cache->GetSliceIndexes()) {
    valid.insert(SliceFileName(info->hashKey, index));
  }
}

void FileCacherMananger::CleanupInvalidFilesInDirectory(
    const std::set<std::string>& valid, const std::vector<std::string>& names) const {
  for (const std::string& name : names) {
    if (valid.contains(name)) continue;
    const std::string path = chisel::JoinPath(setting_.category_directory, name);
    LOG_IF(I, name.ends_with(kMetaFileExtension)) << "delete invalid json: " << path;
    if (!chisel::RemovePath(path, /*recursive=*/false)) {
      LOG(E) << "!!!!! failed delete untracked file: " << path;
    }
  }
}

std::shared_ptr<FileCacher> FileCacherMananger::GetCache(const std::string& url) {
  return Lookup(url, std::nullopt);
}

std::shared_ptr<FileCacher> FileCacherMananger::GetOrCreateCache(const std::string& url,
                                                                 SourceCacheInfo source) {
  return Lookup(url, source);
}

std::shared_ptr<FileCacher> FileCacherMananger::Lookup(const std::string& url,
                                                       std::optional<SourceCacheInfo> create) {
  if (!CreateDiretoryIfNotExist(setting_.category_directory)) return nullptr;
  const chisel::Url parsed(url);
  if (parsed.scheme() != "http" && parsed.scheme() != "https") {
    LOG(W) << "disk cache not support url:" << MaskUrlCredentials(url);
    return nullptr;
  }
  // a.mp4?x=1 and a.mp4?x=2 both get the key a.mp4, and so share one cacher.
  const std::string key_url = parsed.WithoutQuery();
  const std::string hash = Md5Hex(key_url);

  // Held to the end, so that two lookups cannot both open a cacher on the same files.
  const std::lock_guard lock(mutex_);
  // Comes before the search: an idle cache of this URL that is marked or expired is deleted first,
  // and is not handed out again.
  CleanCacheInternal(key_url);
  if (auto live = FindCacher(hash)) return live;

  const ResourcePtr resource = GetOrCreateResource(key_url, hash);
  // Only the wait matters. The returned lock is released at once, because opening the cacher takes
  // the same mutex; `mutex_` keeps other lookups out meanwhile.
  resource->LockWhenClosed();
  auto cacher =
      create ? FileCacher::OpenOrCreate(resource, *create) : FileCacher::OpenExisting(resource);
  // Replaces the item from set-up: its record is now the one the cacher keeps current, and any
  // mark is gone.
  if (cacher) caches_[hash] = {key_url, hash, resource, cacher, cacher->GetCacheInfo()};
  return cacher;
}

std::shared_ptr<FileCacher> FileCacherMananger::FindCacher(const std::string& hash) {
  const auto found = caches_.find(hash);
  if (found == caches_.end()) return nullptr;
  found->second.deleteLater = false;
  return found->second.cacher.lock();
}

FileCacher::ResourcePtr FileCacherMananger::GetOrCreateResource(const std::string& url,
                                                                const std::string& hash) {
  // The entry outlives the cachers, so successive cachers of a URL share one mutex and one count
  // until `Delete` drops it.
  ResourcePtr& resource = resources_[hash];
  if (!resource) resource = std::make_shared<CacheUniqueResource>(setting_, url, hash);
  return resource;
}

bool FileCacherMananger::MarkIfInUse(CacheItem& item) {
  if (!item.InUse()) return false;
  LOG(I) << "should delete later as other cacher still holds it. uri: "
         << MaskUrlCredentials(item.uri) << " hash:" << item.hash;
  item.deleteLater = true;
  return true;
}

// Taken by value because a caller may pass an element of `caches_`, which the last line destroys.
// The copy also keeps the resource alive meanwhile.
void FileCacherMananger::Delete(CacheItem item) {
  EraseFileCacheFromDisk(item);
  resources_.erase(item.hash);
  caches_.erase(item.hash);
}

void FileCacherMananger::RemoveCache(const std::string& url, bool deferred) {
  const std::string key_url = chisel::Url(url).WithoutQuery();
  const std::string hash = Md5Hex(key_url);
  const std::lock_guard lock(mutex_);
  // An unknown URL gets a bare mark, whose hash is enough to find its files on the disk.
  CacheItem& item = caches_.try_emplace(hash, CacheItem{key_url, hash}).first->second;
  if (MarkIfInUse(item)) return;
  item.deleteLater = true;
  if (!deferred) Delete(item);
}

void FileCacherMananger::RemoveAll() {
  const std::lock_guard lock(mutex_);
  // Copies are collected first, since `Delete` erases from the map that the loop walks.
  std::vector<CacheItem> idle;
  for (auto& [hash, item] : caches_) {
    if (!MarkIfInUse(item)) idle.push_back(item);
  }
  for (const CacheItem& item : idle) Delete(item);
}

// Only the extra-info category ages, with a life of 2,592,000 seconds. A creation time of 0 counts
// as unknown and does not expire.
bool FileCacherMananger::IsExpired(const CacheItem& item) const {
  const int64_t created = item.GetCreateTime();
  return setting_.category == kCacheCategoryExtraInfo && created != 0 &&
         created < CacheClockNow() - kExtraInfoLifeSeconds;
}

void FileCacherMananger::CleanCacheInternal(const std::optional<std::string>& protected_url) {
  int64_t total = 0;
  std::vector<CacheItem> doomed, candidates;
  for (const auto& [hash, item] : caches_) {
    const bool idle = !item.InUse();
    if (idle && (item.deleteLater || IsExpired(item))) {
      doomed.push_back(item);
      continue;
    }
    // A closing cacher still changes its record, which the eviction sorts by.
    if (idle && item.resource) item.resource->LockWhenClosed();
    // Caches in use and the protected one count towards the total, though they cannot be evicted.
    // Without a protected URL the comparison below holds for every item.
    total += item.GetDiskSpaceSize();
    if (idle && item.uri != protected_url) candidates.push_back(item);
  }
  for (const CacheItem& item : doomed) {
    Delete(item);
    LOG(I) << this << " delete cache(marked later), uri:" << MaskUrlCredentials(item.uri)
           << " hash: " << item.hash << " expired:" << IsExpired(item);
  }
  Evict(std::move(candidates), total);
}

void FileCacherMananger::Evict(std::vector<CacheItem> candidates, int64_t total) {
  const int64_t limit = setting_.GetDirectorySizeLimit();
  if (limit <= 0 || total <= limit) return;
  // With a limit of 100, a total of 130 and idle caches of 20, 25 and 50 from oldest to newest
  // access, the first two go: 130, 110, 85. A limit of 0 or less means no eviction.
  std::ranges::sort(candidates, {}, &CacheItem::GetLastAccessTime);
  for (const CacheItem& item : candidates) {
    const int64_t size = item.GetDiskSpaceSize();
    Delete(item);
    LOG(I) << this << " delete one item, free storage size: " << size
           << " uri:" << MaskUrlCredentials(item.uri);
    total -= size;
    if (total <= limit) return;
  }
  LOG(W) << this << " can't clean cache now, all item are in use, clean hint size: " << limit
         << ", current cache size: " << total << ", delta: " << total - limit;
}

void FileCacherMananger::EraseFileCacheFromDisk(const CacheItem& item) const {
  std::unique_lock<std::mutex> lock;
  // The lock is kept while the files are deleted. A cache that was not opened since set-up has no
  // resource, and so nothing to wait for.
  if (item.resource) lock = item.resource->LockWhenClosed();
  const std::string json_path = MetaFilePath(setting_, item.hash);
  if (!chisel::IsFile(json_path)) {
    chisel::RemovePath(json_path, /*recursive=*/false);
    return;
  }

  LOG(I) << this << " remove cache, uri: " << MaskUrlCredentials(item.uri)
         << " json: " << json_path;
  // Read before it is deleted, since the items in memory do not know their slices and this is the
  // only list of them.
  const auto cache = MetaPersistentUtil::Deserialize(json_path);
  // The meta file goes first: slices without one are merely litter for the next set-up.
  if (!SimpleCacheDeleteFile(json_path))
    LOG(E) << "!!!!! failed to delete json file: " << json_path;
  if (!cache) return;
  for (const int32_t index : cache->GetSliceIndexes()) {
    const std::string path = SliceFilePath(setting_, item.hash, index);
    if (!SimpleCacheDeleteFile(path)) LOG(E) << "!!!!! failed delete cache, slicePath: " << path;
  }
}

}  // namespace tvq
