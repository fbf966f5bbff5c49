// A loopback HTTP/1.1 server for files in memory, with ranges and faults that can be switched on.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "support/files.h"

struct ssl_ctx_st;

namespace support {

// A new self-signed certificate for 127.0.0.1. A client trusts it only if it is given `path()`.
class Certificate {
 public:
  Certificate();

  std::string path() const { return dir_ / "certificate.pem"; }
  std::string key_path() const { return dir_ / "key.pem"; }

 private:
  TempDir dir_;
};

// A socket that listens on a free port of 127.0.0.1.
struct LoopbackListener {
  LoopbackListener();

  chisel::UniqueFd socket;
  int port = 0;
};

struct HttpFaults {
  static constexpr int64_t kNever = -1;

  int status = 0;                // Answer with this status and an error page.
  bool ignore_range = false;     // Answer a range with 200 and the whole file.
  int64_t range_shift = 0;       // Start a range this much later, and say so in Content-Range.
  int64_t range_limit = kNever;  // Grant no more than this many bytes of a range.
  bool omit_length = false;      // No Content-Length: the body ends with the connection.
  int64_t cut_after = kNever;    // Close the connection after this many bytes of a body.
  int64_t stall_after = kNever;  // Fall silent after this many bytes of a body.
  bool silent = false;           // Take the request and never answer.
  std::chrono::milliseconds byte_gap{0};  // Send a body a byte at a time, this far apart.
  int times = -1;                         // How many requests suffer; negative for all.
};

struct HttpRequest {
  // Empty when absent. `name` is in lower case.
  std::string Header(const std::string& name) const;

  std::string method;
  std::string target;  // With its query.
  std::map<std::string, std::string> headers;
};

// Answers GET and HEAD, with 404 for a path it was not given. Thread-safe.
class HttpServer {
 public:
  HttpServer();
  // Speaks HTTPS.
  explicit HttpServer(const Certificate& certificate);
  // Closes every connection, stalled ones too.
  ~HttpServer();

  int port() const { return listener_.port; }
  // `path` begins with a slash.
  std::string Url(const std::string& path) const;

  // Both replace what was at `path` for later requests, whatever their query, and return its URL.
  std::string Serve(const std::string& path, std::string bytes);
  std::string Redirect(const std::string& path, std::string location);

  // Applies to later requests for files. `{}` ends the faults.
  void SetFaults(const HttpFaults& faults);

  // A request is listed before it is answered.
  std::vector<HttpRequest> requests() const;
  void ClearRequests();

 private:
  class Connection;
  struct Resource {
    std::shared_ptr<const std::string> bytes;
    std::string redirect;
  };

  explicit HttpServer(std::shared_ptr<ssl_ctx_st> tls);
  void AcceptConnections();
  // False when the connection is to end.
  bool Answer(Connection& connection, const HttpRequest& request);

  const std::shared_ptr<ssl_ctx_st> tls_;
  LoopbackListener listener_;

  mutable std::mutex mutex_;
  std::map<std::string, Resource> resources_;
  HttpFaults faults_;
  std::vector<HttpRequest> requests_;

  std::thread acceptor_;
};

}  // namespace support
