#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "media/iosource/cache/disk_cache_setting.h"
#include "media/iosource/cache/md5.h"

namespace tvq {

// What the manager and the file cachers of one URL share: where its files are, and their lock.
struct CacheUniqueResource {
  // An empty `hash` stands for the MD5 of `uri`.
  CacheUniqueResource(DiskCacheSetting setting, std::string uri, const std::string& hash)
      : setting(std::move(setting)),
        uri(std::move(uri)),
        hash(hash.empty() ? Md5Hex(this->uri) : hash) {}

  const std::string& GetHash() const { return hash; }

  // For use once no reader holds a cacher. The last one may still be writing its files in its
  // destructor, over whatever is made of them meanwhile; this waits for it.
  std::unique_lock<std::mutex> LockWhenClosed() {
    std::unique_lock lock(mutex);
    cacher_closed.wait(lock, [this] { return open_cachers == 0; });
    return lock;
  }

  const DiskCacheSetting setting;
  const std::string uri;
  const std::string hash;

  std::mutex mutex;  // Held for all work on the URL's files.
  int open_cachers = 0;
  std::condition_variable cacher_closed;
};

}  // namespace tvq
