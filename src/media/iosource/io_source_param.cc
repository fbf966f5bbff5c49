/*
 * Fills and checks the parameter record and answers questions about it. The setters return the
 * record itself, so calls can be chained, and a refused call leaves earlier settings in force.
 */
#include "media/iosource/io_source_param.h"

#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "media/iosource/buffered/circle_buffer.h"

namespace tvq {
namespace {

constexpr int kTimeoutMs = 8000;
constexpr int kTimeoutWithReconnectMs = 5000;

}  // namespace

// The argument has been moved from by the time the scheme is tested, hence `this->uri`. This needs
// `uri` to be declared before `use_curl`.
IOSourceParam::IOSourceParam(std::string uri, bool read_partial)
    : uri(std::move(uri)),
      read_partial(read_partial),
      use_curl(chisel::IsHttpsLocation(this->uri)) {}

IOSourceParam& IOSourceParam::EnableBuffering(int buffer_size, int back_size) {
  if (!CircleBuffer::CanHold(buffer_size, back_size)) {
    LOG(W) << "invalid argument, bufferSize:" << buffer_size << " backSize:" << back_size;
    return *this;
  }
  enable_buffering = true;
  this->buffer_size = buffer_size;
  back_read_size = back_size;
  return *this;
}

IOSourceParam& IOSourceParam::EnableFileCache(const DiskCacheSetting& setting) {
  if (setting.directory.empty()) {
    LOG(W) << "empty cache dir:" << setting.directory;
    return *this;
  }
  enable_file_cache = true;
  // Both caches read the one `cache_setting`, which the next line replaces.
  enable_format_parse_cache = false;
  cache_setting = setting;
  return *this;
}

std::string IOSourceParam::ToString() const {
  const std::string cache = "dir: " + cache_setting.category_directory +
                            " category: " + cache_setting.CategoryName() + " ";
  std::string text = "{ uri: " + chisel::MaskUrlCredentials(uri) + " ";
  if (enable_buffering) {
    text += "enable buffering, buffer size: " + std::to_string(buffer_size) +
            ", back read size: " + std::to_string(back_read_size) + " ";
  }
  if (enable_dispose) text += "enable dispose ";
  if (enable_file_cache) text += "enable filecache, " + cache;
  if (enable_format_parse_cache) text += "enable format parse cache, " + cache;
  return text + "}";
}

// Options such as `reconnect`, `network_id` and the time-out do not count here. A new flag that
// the factory acts on must be added.
bool IOSourceParam::NeedsWrapping() const {
  return enable_format_parse_cache || enable_file_cache || enable_buffering || enable_dispose ||
         enable_http2 || use_curl;
}

int IOSourceParam::GetTimeoutMs() const {
  // 0 counts as a set value. With -1 the result is 5000 when reconnecting and 8000 otherwise.
  if (timeout_ms >= 0) return timeout_ms;
  return reconnect ? kTimeoutWithReconnectMs : kTimeoutMs;
}

}  // namespace tvq
