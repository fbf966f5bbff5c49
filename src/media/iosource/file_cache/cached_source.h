#pragma once

#include <memory>

#include "media/iosource/cache/read_through_source.h"

namespace tvq {

class FileCacher;

// Reads an HTTP(S) location through the disk cache of the record's `cache_setting`; any other
// location passes uncached. The inner source is built at the first miss, so a file that is fully
// cached is read without the network. It needs a source that can tell its size.
class CachedSource final : public ReadThroughSource {
 public:
  explicit CachedSource(const IOSourceParam& param);

  int64_t GetSize() override;

 private:
  void SureInitInfo() override;
  int ReadCached(int64_t offset, std::span<uint8_t> destination) override;
  void StoreFetched(int64_t offset, std::span<const uint8_t> bytes) override;
  void DiscardCache() override;
  std::string DescribeSeekError(int code) const override;

  // Asks the inner source about the file, and starts its cache.
  void CreateCache();

  const DiskCacheSetting setting_;
  std::shared_ptr<FileCacher> cacher_;  // Shared with the URL's other readers; may be null.
  bool cache_inited_ = false;
};

}  // namespace tvq
