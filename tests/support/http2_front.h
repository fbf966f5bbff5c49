#pragma once

#include <sys/types.h>

#include <string>

#include "support/files.h"
#include "support/http_server.h"

namespace support {

// A real HTTP/2 server, nginx, that passes every request on to a plain `HttpServer`, whose files
// and faults it thus shares. It adds the request headers "x-protocol", and "x-connection", which
// numbers its clients' connections.
class Http2Front {
 public:
  Http2Front(const HttpServer& origin, const Certificate& certificate);
  Http2Front(const Http2Front&) = delete;
  Http2Front& operator=(const Http2Front&) = delete;
  ~Http2Front();

  // For clients that speak HTTP/2 from their first byte.
  std::string ClearUrl(const std::string& path) const;
  std::string TlsUrl(const std::string& path) const;

 private:
  TempDir dir_;
  LoopbackListener clear_;
  LoopbackListener tls_;
  pid_t pid_ = 0;
};

}  // namespace support
