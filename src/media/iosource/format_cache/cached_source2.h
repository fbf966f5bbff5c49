#pragma once

#include <memory>

#include "media/iosource/cache/read_through_source.h"
#include "media/iosource/format_cache/abstract_source_cache.h"

namespace tvq {

// Reads through a format cache, for as long as that is available. A warm cache also answers for
// the size and the seekability, so that a second probe makes no call into the inner source.
class CachedSource2 final : public ReadThroughSource {
 public:
  // Without a cache, it reads the inner source alone.
  CachedSource2(IOSourceParam param, std::shared_ptr<AbstractSourceCache> cache);

  int64_t GetSize() override;

 private:
  void SureInitInfo() override;
  int ReadCached(int64_t offset, std::span<uint8_t> destination) override;
  void StoreFetched(int64_t offset, std::span<const uint8_t> bytes) override;
  void DiscardCache() override;
  std::string DescribeSeekError(int code) const override;

  // A size of 0 counts as unknown.
  bool IsInfoKnown() const { return file_size_ > 0 && seekable_ >= 0; }
  bool IsCacheAvailable() const { return cache_ && cache_->IsAvailable(); }

  const std::shared_ptr<AbstractSourceCache> cache_;
};

}  // namespace tvq
