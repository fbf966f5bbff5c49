#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "media/iosource/format_cache/abstract_source_cache.h"

namespace tvq {

// Stands between a chain of sources and a format cache, so that the cache serves and records only
// the reads that probe a container. `Disable` may come from any thread.
class MemcacheProxy : public AbstractSourceCache {
 public:
  explicit MemcacheProxy(std::shared_ptr<AbstractSourceCache> cache) : cache_(std::move(cache)) {}

  // From now on no data passes in either direction.
  void Disable() { enabled_ = false; }

  int ReadData(int64_t offset, chisel::ByteView buffer, size_t* count) override {
    if (enabled_) return cache_->ReadData(offset, buffer, count);
    *count = 0;
    return 0;
  }
  int WriteData(int64_t offset, std::span<const uint8_t> data) override {
    return enabled_ ? cache_->WriteData(offset, data) : 0;
  }
  void SetSourceInfo(SourceCacheInfo info) override { cache_->SetSourceInfo(info); }
  void GetSourceInfo(SourceCacheInfo* info) override { cache_->GetSourceInfo(info); }
  bool IsAvailable() override { return enabled_; }
  void SetSourceError(int code) override { cache_->SetSourceError(code); }

 private:
  const std::shared_ptr<AbstractSourceCache> cache_;
  std::atomic<bool> enabled_ = true;
};

}  // namespace tvq
