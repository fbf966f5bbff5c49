/*
 * Chooses the outermost source for a parameter record. The options are tested in a fixed order and
 * the first that applies returns; wrappers that get the whole record can still see the other
 * flags. An option that cannot be met is logged and passed over, so the caller gets a simpler
 * source instead of a failure.
 */
#include "media/iosource/io_source_factory.h"

#include <utility>

#include "base/log.h"
#include "media/iosource/avio_source.h"
#include "media/iosource/buffered/buffered_io_source.h"
#include "media/iosource/file_cache/cached_source.h"
#include "media/iosource/format_cache/cached_source2.h"
#include "media/iosource/http2/http2_io.h"
#include "media/iosource/net/curl_source.h"
#include "media/iosource/rebuild_source_wrapper.h"

namespace tvq {
namespace {

IOSourcePtr CreateReader(const IOSourceParam& param) {
  if (param.use_curl) return std::make_shared<CurlSource>(param);
  return std::make_shared<AVIOSource>(param.uri, param.read_partial, AVIO_FLAG_READ,
                                      param.network_id, param.reconnect);
}

}  // namespace

IOSourcePtr IOSourceFactory::Create(const IOSourceParam& param) {
  if (param.enable_http2) {
    // The source gets a strong reference to the service. If the service is gone, the record is
    // treated as if HTTP/2 were off.
    if (auto service = param.LockHttp2Service()) {
      return std::make_shared<Http2IO>(std::move(service), param.uri, param.read_partial,
                                       param.network_id);
    }
    LOG(W) << "!! HTTP2 enabled, but the service is not available, maybe destroyed early.";
  }
  if (param.enable_file_cache) return std::make_shared<CachedSource>(param);
  if (param.enable_dispose) return std::make_shared<RebuildSourceWrapper>(param, nullptr);
  if (!param.enable_buffering) return CreateReader(param);
  // The fields are public, so the sizes may not have gone through the check in `EnableBuffering`.
  if (!CircleBuffer::CanHold(param.buffer_size, param.back_read_size)) {
    LOG(W) << "invalid buffering, bufferSize:" << param.buffer_size
           << " backSize:" << param.back_read_size;
    return CreateReader(param);
  }
  return std::make_shared<BufferedIOSource>(CreateReader(param), param.buffer_size,
                                            param.back_read_size, param.read_partial);
}

IOSourcePtr IOSourceFactory::CreateWithCache(const IOSourceParam& param,
                                             std::shared_ptr<AbstractSourceCache> cache) {
  // Tested before all that `Create` looks at, so with a cache this flag wins over HTTP/2 and the
  // file cache.
  if (!param.enable_format_parse_cache || !cache) return Create(param);
  if (param.enable_dispose) return std::make_shared<RebuildSourceWrapper>(param, std::move(cache));
  return std::make_shared<CachedSource2>(param, std::move(cache));
}

}  // namespace tvq
