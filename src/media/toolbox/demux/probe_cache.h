#pragma once

#include <memory>
#include <string>

#include "media/iosource/io_source_param.h"
#include "media/toolbox/demux/memcache_proxy.h"

namespace tvq {

class FormatMemcache;

// The part that the format cache plays for one demuxer: it answers and records the reads of the
// probe, and is removed once the location proves to have changed.
class ProbeCache {
 public:
  // Takes up the cache of `param.uri` if the parameters enable it.
  // `demuxer` begins the log lines.
  ProbeCache(const IOSourceParam& param, const void* demuxer);
  // A probe that was answered from the cache alone meets the real source only in later reads, so
  // the cache is checked once more.
  ~ProbeCache();

  ProbeCache(const ProbeCache&) = delete;
  ProbeCache& operator=(const ProbeCache&) = delete;

  // For the chain of sources; empty when the cache is not enabled.
  const std::shared_ptr<MemcacheProxy>& proxy() const { return proxy_; }

  // Each ends the probe.
  void Keep();     // Stores what it has read, unless the cache is stale.
  void Discard();  // Removes the location's cache, also one that an earlier demuxer left.
  void Leave();    // Changes nothing.

 private:
  bool IsStale() const;

  const void* demuxer_;
  std::string url_;
  std::string directory_;
  std::shared_ptr<FormatMemcache> cache_;
  std::shared_ptr<MemcacheProxy> proxy_;
};

}  // namespace tvq
