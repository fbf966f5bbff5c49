#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "media/iosource/cache/disk_cache_setting.h"
#include "media/iosource/io_source.h"

namespace tvq {

class Http2TransferService;

// The network id that names no network.
inline constexpr int64_t kNoNetworkId = std::numeric_limits<int32_t>::min();

// Which chain of sources `IOSourceFactory` is to build for a location.
struct IOSourceParam {
  IOSourceParam() = default;
  // Also chooses curl for a location of the https scheme (`IsHttpsLocation`).
  IOSourceParam(std::string uri, bool read_partial);

  // Given invalid sizes, or a setting without a directory, these warn and change nothing. The
  // back size must be less than the buffer size minus one, which leaves the ring a byte to fill.
  IOSourceParam& EnableBuffering(int buffer_size, int back_size);
  // Switches the format-parse cache off.
  IOSourceParam& EnableFileCache(const DiskCacheSetting& setting);

  // For logs: any password in the location is masked.
  std::string ToString() const;
  // Whether the record asks for more than FFmpeg would do when it opens the location itself.
  bool NeedsWrapping() const;
  int GetTimeoutMs() const;
  // Empty when there is no service, or it is gone.
  std::shared_ptr<Http2TransferService> LockHttp2Service() const { return http2_service.lock(); }

  std::string uri;
  bool read_partial = true;  // A read may return what is at hand instead of filling the request.
  int64_t network_id = kNoNetworkId;
  bool enable_dispose = false;
  bool reconnect = false;

  bool enable_buffering = false;
  int buffer_size = 0;
  int back_read_size = 0;  // Bytes kept behind the reader, for short seeks backwards.
  // With sizes that EnableBuffering() would refuse, the factory builds no buffer.

  bool enable_format_parse_cache = false;
  bool enable_file_cache = false;
  DiskCacheSetting cache_setting;

  bool enable_http2 = false;
  std::weak_ptr<Http2TransferService> http2_service;

  bool quick_probe = false;  // For the demuxer.

  // For `CurlSource`.
  int max_reconnect_delay_ms = 1000;
  int timeout_ms = -1;  // Negative for the default.
  bool use_curl = false;
  std::function<void(const IOSourceInfo&)> info_callback;  // Runs on the thread that reads.
};

}  // namespace tvq
