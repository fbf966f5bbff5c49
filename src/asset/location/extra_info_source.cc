/*
 * Picks by scheme how the bytes of a trailer are reached: as a local file, straight over HTTP, or
 * through the disk cache. The cached source holds nothing but its parameters: GetSize and Read
 * each create an input source from them and drop it on return, so no read position carries over
 * between calls. Both return 0 for success and a negative number for failure.
 */
#include "asset/location/extra_info_source.h"

#include <cstdio>

#include "asset/location/input_source.h"
#include "base/log.h"
#include "base/url.h"
#include "media/iosource/io_source_factory.h"
#include "metadata/source/file_source.h"
#include "metadata/source/http_source.h"

namespace qelrender {

std::unique_ptr<extra_info::IOSource> CreateExtraInfoSource(const Url& url,
                                                            const std::string& cache_directory,
                                                            int64_t network_id) {
  const bool is_plain_http = url.scheme == "http";
  if (!is_plain_http && url.scheme != "https") {
    return std::make_unique<extra_info::FileSource>(url.GetPath());
  }
  const std::string opening =
      "create extra_info source, uri:" + chisel::MaskUrlCredentials(url.text);
  LOG_IF(I, network_id != tvq::kNoNetworkId) << opening << ", network id " << network_id;
  // An https address takes the cached source even without a cache directory; TrailerSourceParam
  // then leaves the disk cache out.
  if (is_plain_http && cache_directory.empty()) {
    return std::make_unique<extra_info::HttpSource>(url.text, network_id);
  }
  LOG(I) << opening << ", cache directory:" << cache_directory;
  return std::make_unique<ExtraInfoCachedSource>(url.text, cache_directory, network_id,
                                                 /*enable_buffering=*/is_plain_http);
}

ExtraInfoCachedSource::ExtraInfoCachedSource(const std::string& uri,
                                             const std::string& cache_directory, int64_t network_id,
                                             bool enable_buffering)
    : sourceParam_(TrailerSourceParam(uri, cache_directory, enable_buffering)) {
  sourceParam_.network_id = network_id;
}

int ExtraInfoCachedSource::GetSize(int64_t* size) {
  const int64_t result = tvq::IOSourceFactory::Create(sourceParam_)->GetSize();
  // The caller's size stays untouched on failure.
  if (result < 0) return static_cast<int>(result);
  *size = result;
  return 0;
}

int ExtraInfoCachedSource::Read(void* dst, int len, int64_t pos) {
  const auto source = tvq::IOSourceFactory::Create(sourceParam_);
  // The sign is tested first because ReadExactly takes an unsigned size: a length of -1 would
  // become 2^64 - 1 bytes.
  const bool complete =
      len >= 0 && source->Seek(pos, SEEK_SET) >= 0 && ReadExactly(*source, dst, len);
  return complete ? 0 : kFailed;
}

}  // namespace qelrender
