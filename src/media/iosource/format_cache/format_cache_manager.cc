/*
 * Keeps format caches in a short memory list, backed by a folder with one file for each key.
 * `Find` looks in the list, then on disk; `GetOrCreateCache` makes a new cache on a miss, which
 * others can find after `Commit`. Writes and removals run in `writeQueue_`, cleans in
 * `cleanQueue_`. `mutex_` guards the list and `removingKeys_`, while `fileMutex_` keeps the
 * replacing and deleting of cache files apart from the read in `TryLoadFromDisk`; the two are not
 * held together. With an empty directory, lookups and commits use the list alone.
 */
#include "media/iosource/format_cache/format_cache_manager.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/directory.h"
#include "base/elapsed_timer.h"
#include "base/file.h"
#include "base/log.h"
#include "base/path.h"
#include "base/random.h"
#include "base/url.h"
#include "media/iosource/cache/cache_files.h"
#include "media/iosource/cache/manager_registry.h"
#include "media/iosource/cache/md5.h"

namespace tvq {
namespace {

using chisel::MaskUrlCredentials;

constexpr char kFilePrefix[] = "formatparse_";
constexpr size_t kMaxCachesInMemory = 6;
constexpr int kMaxWriteTasks = 10;
constexpr int kMaxCleanTasks = 2;
// The folder must stay below both budgets: 199 small files are left alone, while a 200th sets off
// a clean.
constexpr uint64_t kFolderByteBudget = 100 << 20;
constexpr size_t kFolderFileBudget = 200;
constexpr double kSlowCleanMs = 1001;
constexpr size_t kReadStep = 64 << 10;

// Null unless the blob is sound and carries the key that `path` is named after. The key decides
// where the cache is written again, so any other could lead out of the folder.
FormatCacheManager::CachePtr ParseCacheFile(const std::string& path,
                                            const chisel::ByteBuffer& blob) {
  auto cache = FormatMemcache::CreateFromMemory({blob.data(), blob.size()});
  return cache && chisel::BaseName(path) == kFilePrefix + cache->GetHashKey() ? cache : nullptr;
}

}  // namespace

std::unique_ptr<chisel::ByteBuffer> ReadBinaryFile(const std::string& path) {
  const chisel::FilePtr file = chisel::OpenFile(path, "rb");
  if (!file) {
    const std::string reason = LastSystemError();
    LOG(E) << "open failed, file:" << path << " err:" << reason;
    return nullptr;
  }
  auto content = std::make_unique<chisel::ByteBuffer>();
  std::vector<uint8_t> step(kReadStep);
  // A full step means that more may follow: 150 KiB are read as 64, 64 and 22, and exactly 128 KiB
  // need a third read that returns 0. A short step is the end or an error, which `ferror` tells
  // apart below.
  for (size_t count = kReadStep; count == kReadStep;) {
    count = std::fread(step.data(), 1, kReadStep, file.get());
    content->AppendData(step.data(), count);
  }
  return std::ferror(file.get()) ? nullptr : std::move(content);
}

FormatCacheManager& FormatCacheManager::ForDirectory(const std::string& directory) {
  return ManagerOfFolder<FormatCacheManager>(directory, directory);
}

FormatCacheManager::FormatCacheManager(const std::string& directory)
    : setting_(directory, kCacheCategoryFormatParse),
      writeQueue_(kMaxWriteTasks, "FormatWrt"),
      cleanQueue_(kMaxCleanTasks, "FormatClr") {
  if (!directory.empty()) CreateDiretoryIfNotExist(setting_.category_directory);
  AsyncClean();
}

// The clean comes after the pending writes, so that the folder is left within its budget.
FormatCacheManager::~FormatCacheManager() {
  // Queued tasks use `this`, so both queues must be idle before the members are destroyed.
  writeQueue_.WaitUntilIdle();
  AsyncClean();
  cleanQueue_.WaitUntilIdle();
}

std::string FormatCacheManager::CacheFilePath(const std::string& key) const {
  return chisel::JoinPath(setting_.category_directory, kFilePrefix + key);
}

FormatCacheManager::CachePtr FormatCacheManager::Find(const std::string& location) {
  const bool on_disk = !setting_.directory.empty();
  if (on_disk && !CreateDiretoryIfNotExist(setting_.category_directory)) return nullptr;
  // The query is dropped, so locations that differ only there share one cache.
  const std::string url = chisel::Url(location).WithoutQuery();
  const std::string key = Md5Hex(url);

  std::unique_lock lock(mutex_);
  // A miss while the file is due for deletion; otherwise it could be loaded again just before it
  // goes.
  if (removingKeys_.contains(key)) return nullptr;
  const auto listed = std::ranges::find(caches_, key, &FormatMemcache::GetHashKey);
  if (listed != caches_.end()) {
    if ((*listed)->GetSourceError() == 0) return *listed;
    // A warm probe never asks the source, so a cache may prove stale only after it was committed.
    lock.unlock();
    // `AsyncRemove` takes `mutex_` itself, hence the unlock before it.
    AsyncRemove(url, key, /*async=*/true);
    return nullptr;
  }

  if (!on_disk) return nullptr;
  // The file is read without `mutex_`, so that other lookups need not wait, and because a failed
  // load calls `AsyncRemove`. If another thread lists the same key meanwhile, that cache stays in
  // the list and this call returns its own.
  lock.unlock();
  CachePtr cache = TryLoadFromDisk(url, key);
  lock.lock();
  if (cache) AddToMemoryList(cache);
  return cache;
}

FormatCacheManager::CachePtr FormatCacheManager::GetOrCreateCache(const std::string& location) {
  if (CachePtr cache = Find(location)) return cache;
  // Not listed yet, so until a `Commit` another call for the same location may make a cache of its
  // own.
  return std::make_shared<FormatMemcache>(location, "");
}

// The caller must hold `mutex_`. The first cache listed for a key stays. A seventh entry pushes
// out the one added longest ago, however recently it was found; its other holders keep it alive.
void FormatCacheManager::AddToMemoryList(const CachePtr& cache) {
  if (std::ranges::count(caches_, cache->GetHashKey(), &FormatMemcache::GetHashKey) > 0) return;
  caches_.push_back(cache);
  if (caches_.size() > kMaxCachesInMemory) caches_.pop_front();
}

void FormatCacheManager::Commit(const CachePtr& cache) {
  {
    const std::lock_guard lock(mutex_);
    AddToMemoryList(cache);
  }
  // The file is written from this cache even if the list has kept another one for the same key.
  if (!setting_.directory.empty() && cache->IsDirty()) AsyncUpdate(cache);
}

void FormatCacheManager::Remove(const std::string& location, const std::string& hash_key,
                                bool async) {
  const std::string url = chisel::Url(location).WithoutQuery();
  if (url.empty()) {
    LOG(W) << "Remove empty baseUrl, uri: " << MaskUrlCredentials(location);
    return;
  }
  // The fallback key is derived as in `Find`, so both lead to the same file.
  AsyncRemove(url, hash_key.empty() ? Md5Hex(url) : hash_key, async);
}

FormatCacheManager::CachePtr FormatCacheManager::LoadCacheFile(const std::string& path) {
  const auto blob = ReadBinaryFile(path);
  if (!blob) return nullptr;
  CachePtr cache = ParseCacheFile(path, *blob);
  LOG_IF(E, !cache) << "load failed cache file:" << path;
  return cache;
}

FormatCacheManager::CachePtr FormatCacheManager::TryLoadFromDisk(const std::string& url,
                                                                 const std::string& key) {
  const std::string path = CacheFilePath(key);
  // Held over both the check and the read, so that no replacement or deletion comes between them.
  // Parsing needs only the blob and runs unlocked.
  std::unique_lock lock(fileMutex_);
  if (!chisel::IsFile(path)) return nullptr;
  const auto blob = ReadBinaryFile(path);
  lock.unlock();

  CachePtr cache = blob ? ParseCacheFile(path, *blob) : nullptr;
  if (!cache) {
    LOG_IF(E, blob) << "load cache failed for url:" << MaskUrlCredentials(url);
    // Removing an unusable file spares later lookups the same failure.
    AsyncRemove(url, key, /*async=*/true);
  }
  return cache;
}

void FormatCacheManager::AsyncUpdate(const CachePtr& cache) {
  // The task shares ownership of the cache, which may be pushed out of the list before the write
  // runs.
  writeQueue_.Dispatch([this, cache] { WriteCacheFile(*cache); });
}

void FormatCacheManager::WriteCacheFile(FormatMemcache& cache) {
  const std::string key = cache.GetHashKey();
  const std::string url = MaskUrlCredentials(cache.GetUrl());
  // While the key is being removed nothing is written, and the dirty flag is left as it was.
  if (const std::lock_guard lock(mutex_); removingKeys_.contains(key)) return;

  // Cleared before serializing, so that a change made meanwhile can mark the cache dirty again.
  // Clearing it afterwards would hide that change from the next `Commit`.
  cache.ClearDirty();
  const auto blob = cache.SerializeToMemory();
  if (!blob) {
    LOG(E) << "serialize failed for url:" << url;
    return;
  }
  const std::string path = CacheFilePath(key);
  // Written under a unique name and renamed when complete, so a lookup does not meet a
  // half-written file. The name still starts with `kFilePrefix`, so `CleanFolder` treats a
  // leftover like any cache file.
  const std::string temporary = path + "." + chisel::GenerateUuid();
  if (!chisel::WriteFile(temporary, blob->data(), blob->size())) {
    LOG(E) << "write format cache failed, url:" << url << " path:" << temporary;
    return;
  }

  const std::lock_guard lock(fileMutex_);
  if (chisel::IsFile(path) && !SimpleCacheDeleteFile(path)) {
    LOG(E) << "delete old cache file failed, url:" << url << " path:" << path;
  }
  if (const int result = std::rename(temporary.c_str(), path.c_str())) {
    LOG(E) << "rename format cache failed, ret: " << result << " filepath:" << path;
    chisel::RemovePath(temporary, /*recursive=*/false);
  }
  AsyncClean();
}

void FormatCacheManager::AsyncRemove(const std::string& url, const std::string& key, bool async) {
  {
    // Dropping the cache and marking the key share one lock, so `Find` cannot come in between and
    // reload the file. The mark must also precede the dispatch: set later, it could miss its
    // erasure in `RemoveCacheFile` and keep the key a miss.
    const std::lock_guard lock(mutex_);
    caches_.remove_if([&](const CachePtr& cache) { return cache->GetHashKey() == key; });
    // Without a folder no task follows that would take the mark off again, so none is set.
    if (setting_.directory.empty()) return;
    removingKeys_.insert(key);
  }
  writeQueue_.Dispatch([this, url, key] { RemoveCacheFile(MaskUrlCredentials(url), key); });
  // Waits for the whole queue, and so for other pending writes too.
  if (!async) writeQueue_.WaitUntilIdle();
}

void FormatCacheManager::RemoveCacheFile(const std::string& url, const std::string& key) {
  const std::string path = CacheFilePath(key);
  if (const std::lock_guard lock(fileMutex_); chisel::IsFile(path)) {
    LOG(E) << "remove format cache of uri:" << url;
    if (!SimpleCacheDeleteFile(path)) {
      LOG(E) << "delete cache file failed, url:" << url << " path:" << path;
    }
  }
  // The mark goes last, when the file is no longer there to be loaded. It goes even if the
  // deletion failed, or the key would remain a miss.
  const std::lock_guard lock(mutex_);
  removingKeys_.erase(key);
}

void FormatCacheManager::AsyncClean() {
  // One clean that has not begun yet sees every file written before it.
  if (setting_.directory.empty() || cleanPending_.exchange(true)) return;
  cleanQueue_.Dispatch([this] {
    // Reset before the folder is listed, so that a file written during this clean can queue
    // another. Reset at the end, that request would be lost.
    cleanPending_ = false;
    const ElapsedTimer timer;
    CleanFolder();
    const double elapsed_ms = timer.ElapsedMs();
    LOG_IF(I, elapsed_ms >= kSlowCleanMs)
        << "cost " << static_cast<int64_t>(elapsed_ms)
        << "ms while clean cache folder:" << setting_.category_directory;
  });
}

void FormatCacheManager::CleanFolder() {
  const auto listing = chisel::ListFileInfos(setting_.category_directory);
  if (!listing) return;
  uint64_t bytes = listing->total;
  size_t files = listing->entries.size();
  const auto within_budget = [&] { return bytes < kFolderByteBudget && files < kFolderFileBudget; };
  if (within_budget()) return;

  // The least recently accessed files go first. Of 201 small cache files two are deleted, as 200
  // is not yet below the budget.
  std::ranges::sort(listing->entries, {}, &chisel::FileInfo::access_time);
  for (const chisel::FileInfo& file : listing->entries) {
    const std::string path = chisel::JoinPath(setting_.category_directory, file.name);
    bytes -= file.size;
    --files;
    if (!file.name.starts_with(kFilePrefix)) {
      SimpleCacheDeleteFile(path);
      LOG(I) << "remove unknown file:" << path;
      continue;
    }
    // Taken anew for each file, so that loads and writes need not wait for the whole clean.
    const std::lock_guard lock(fileMutex_);
    if (!SimpleCacheDeleteFile(path)) LOG(I) << "clean cache failed. path:" << path;
    if (within_budget()) return;
  }
}

}  // namespace tvq
