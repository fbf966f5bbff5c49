/*
 * Lets a probe use the location's format cache through a proxy, which is shut off before the cache
 * is committed, removed or left alone.
 */
#include "media/toolbox/demux/probe_cache.h"

#include "base/log.h"
#include "media/iosource/format_cache/format_cache_manager.h"

namespace tvq {

ProbeCache::ProbeCache(const IOSourceParam& param, const void* demuxer)
    : demuxer_(demuxer), url_(param.uri), directory_(param.cache_setting.directory) {
  if (!param.enable_format_parse_cache) return;
  cache_ = FormatCacheManager::ForDirectory(directory_).GetOrCreateCache(url_);
  proxy_ = std::make_shared<MemcacheProxy>(cache_);
}

ProbeCache::~ProbeCache() {
  if (IsStale()) Discard();
}

void ProbeCache::Keep() {
  // Shut first, so that no read begun later adds to what is stored.
  Leave();
  if (IsStale()) {
    Discard();
  } else if (cache_) {
    FormatCacheManager::ForDirectory(directory_).Commit(cache_);
  }
}

void ProbeCache::Discard() {
  Leave();
  if (IsStale()) LOG(E) << demuxer_ << " format parse cache met source error: 1";
  // Comes after the check for the log line, and keeps the destructor from discarding a second
  // time.
  cache_.reset();
  FormatCacheManager::ForDirectory(directory_).Remove(url_, "", /*async=*/true);
}

void ProbeCache::Leave() {
  if (proxy_) proxy_->Disable();
}

bool ProbeCache::IsStale() const { return cache_ && cache_->GetSourceError() != 0; }

}  // namespace tvq
