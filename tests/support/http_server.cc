/*
 * Serves files and redirects from memory over HTTP/1.1, with or without TLS, and spoils replies on
 * request. One thread accepts clients and gives each a Connection, whose own thread reads requests
 * and passes them to HttpServer::Answer(). That method records the request, picks the resource and
 * the faults under the mutex, and sends the reply back through the Connection without the lock.
 * Shutting down the listening socket ends the accepting thread, which joins the connections as it
 * leaves.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <csignal>
#include <list>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "base/string_printf.h"
#include "base/strings.h"
#include "support/process.h"

namespace support {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kPage = "<html>This is not the file you asked for.</html>";

// `body` does not own its bytes: for a file they belong to the resource that Answer() holds until
// the reply is sent.
struct Reply {
  int status = 200;
  std::string headers = "";
  std::string_view body = kPage;
};

std::shared_ptr<SSL_CTX> MakeTlsContext(const Certificate& certificate) {
  std::shared_ptr<SSL_CTX> tls(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (SSL_CTX_use_certificate_chain_file(tls.get(), certificate.path().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls.get(), certificate.key_path().c_str(), SSL_FILETYPE_PEM) !=
          1) {
    throw std::runtime_error("cannot load " + certificate.path());
  }
  return tls;
}

// Takes the head without its closing blank line. "Range: bytes=0-9" is stored as "range" with
// "bytes=0-9"; the value runs to the end of its line, further colons included, and a repeated
// header keeps its last value.
HttpRequest ParseRequest(const std::string& head) {
  HttpRequest request;
  std::istringstream lines(head);
  std::string name, value;
  std::getline(lines >> request.method >> request.target, value);
  while (std::getline(lines, name, ':') && std::getline(lines, value)) {
    value.erase(0, value.find_first_not_of(' '));
    request.headers[chisel::ToLower(name)] = value.substr(0, value.find('\r'));
  }
  return request;
}

Reply FileReply(std::string_view file, const std::string& range, const HttpFaults& faults) {
  if (faults.status != 0) return {.status = faults.status};
  const int64_t size = std::ssize(file);
  int64_t first = 0, last = size - 1;
  if (faults.ignore_range) return {.body = file};
  // For 100 bytes, "bytes=90-200" gives 90 to 99, and "bytes=10-" fills in `first` alone, so
  // `last` stays 99. No range, or an empty file, gets the whole file with status 200.
  if (std::sscanf(range.c_str(), "bytes=%" SCNd64 "-%" SCNd64, &first, &last) < 1 || size == 0) {
    return {.headers = "Accept-Ranges: bytes\r\n", .body = file};
  }

  first += faults.range_shift;
  last = std::min(last, size - 1);
  // A limit of 10 from byte 20 ends at 29. A limit of 0 puts `last` before `first` and so gives
  // 416; a negative one sets no limit.
  if (faults.range_limit >= 0) last = std::min(last, first + faults.range_limit - 1);
  if (first < 0 || first > last) {
    return {416, StringPrintf("Content-Range: bytes */%" PRId64 "\r\n", size)};
  }
  // The header names the range after the faults, so it agrees with the bytes sent, though perhaps
  // not with those asked for.
  return {206,
          StringPrintf("Accept-Ranges: bytes\r\nContent-Range: bytes %" PRId64 "-%" PRId64
                       "/%" PRId64 "\r\n",
                       first, last, size),
          file.substr(first, last - first + 1)};
}

}  // namespace

Certificate::Certificate() {
  // Clients match an address in a URL against the subjectAltName, hence the IP entry. The key is
  // left unencrypted, so loading it asks for no passphrase.
  CommandOutput({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key_path(), "-out", path()});
}

LoopbackListener::LoopbackListener() : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  socklen_t length = sizeof address;
  // The port in `address` is 0, so the system picks a free one, which getsockname() writes back.
  // Clients can connect from here on and wait in the queue until someone accepts.
  if (bind(socket.get(), generic, length) != 0 || listen(socket.get(), SOMAXCONN) != 0 ||
      getsockname(socket.get(), generic, &length) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  port = ntohs(address.sin_port);
}

// `name` must be in lower case, as ParseRequest() stores it. A missing header looks like an empty
// one.
std::string HttpRequest::Header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

// One client, answered on a thread of its own.
class HttpServer::Connection {
 public:
  Connection(HttpServer& server, int socket) : socket_(socket), thread_([&] { Run(server); }) {}
  ~Connection() {
    // Wakes the thread if it is blocked on the socket, so that the join can end.
    shutdown(socket_.get(), SHUT_RDWR);
    thread_.join();
  }

  bool finished() const { return finished_; }

  // False when the connection is to end.
  bool SendReply(const Reply& reply, bool with_body, const HttpFaults& faults) {
    if (faults.silent) return Stall();
    // Without a length, the end of the connection marks the end of the body, so this reply must be
    // the last.
    const std::string framing = faults.omit_length
                                    ? "Connection: close"
                                    : "Content-Length: " + std::to_string(reply.body.size());
    if (!Send("HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n" + reply.headers + framing +
              std::string(kHeadEnd))) {
      return false;
    }
    // As unsigned numbers, faults that never happen lie beyond every body.
    const size_t cut = faults.cut_after, stall = faults.stall_after;
    // A HEAD reply still states the length of the body that it leaves out.
    const std::string_view body = with_body ? reply.body : "";
    // The smaller fault wins: of 100 bytes, a stall at 30 and a cut at 60 send 30 and then go
    // quiet, while a stall at 80 and a cut at 60 send 60 and hang up.
    if (!SendPaced(body.substr(0, std::min(cut, stall)), faults.byte_gap)) return false;
    if (stall < std::min(cut, body.size())) return Stall();
    if (cut < body.size()) return false;
    // Tells a TLS client that the body ended on purpose; a cut sends no such notice.
    if (faults.omit_length && tls_) SSL_shutdown(tls_.get());
    return !faults.omit_length;
  }

 private:
  void Run(HttpServer& server) {
    const int on = 1;
    // Lets single bytes from SendPaced() leave at once instead of being gathered into larger
    // packets.
    setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (server.tls_) {
      tls_.reset(SSL_new(server.tls_.get()));
      SSL_set_fd(tls_.get(), socket_.get());
    }
    // A failed handshake skips the requests and goes straight to closing.
    if (!tls_ || SSL_accept(tls_.get()) == 1) {
      for (std::optional<HttpRequest> r; (r = NextRequest()) && server.Answer(*this, *r);) continue;
    }
    // The client sees the end now, though the descriptor stays open until the Connection is
    // destroyed.
    shutdown(socket_.get(), SHUT_WR);
    finished_ = true;
  }

  std::optional<HttpRequest> NextRequest() {
    size_t end;
    while ((end = received_.find(kHeadEnd)) == std::string::npos) {
      if (!Receive()) return std::nullopt;
    }
    HttpRequest request = ParseRequest(received_.substr(0, end));
    // Bytes past this head stay, as they may begin the next request.
    received_.erase(0, end + kHeadEnd.size());
    return request;
  }

  bool Receive() {
    char chunk[4096];
    const ssize_t count = tls_ ? SSL_read(tls_.get(), chunk, sizeof chunk)
                               : recv(socket_.get(), chunk, sizeof chunk, 0);
    if (count > 0) received_.append(chunk, count);
    return count > 0;
  }

  bool Send(std::string_view bytes) {
    // Steps of 1 MiB keep the length within the int that SSL_write() takes.
    constexpr size_t kStep = 1 << 20;
    while (!bytes.empty()) {
      const int step = static_cast<int>(std::min(bytes.size(), kStep));
      const ssize_t count = tls_ ? SSL_write(tls_.get(), bytes.data(), step)
                                 : send(socket_.get(), bytes.data(), step, 0);
      if (count <= 0) return false;
      bytes.remove_prefix(count);
    }
    return true;
  }

  bool SendPaced(std::string_view bytes, std::chrono::milliseconds gap) {
    if (gap.count() <= 0) return Send(bytes);
    for (size_t i = 0; i < bytes.size(); ++i) {
      std::this_thread::sleep_for(gap);
      if (!Send(bytes.substr(i, 1))) return false;
    }
    return true;
  }

  // Says nothing until the client or the server gives up.
  bool Stall() {
    while (Receive()) continue;
    return false;
  }

  const chisel::UniqueFd socket_;
  std::unique_ptr<SSL, decltype(&SSL_free)> tls_{nullptr, SSL_free};
  std::string received_;
  std::atomic<bool> finished_ = false;
  // Declared last, so that the members its thread uses are ready before it starts and outlive it.
  std::thread thread_;
};

HttpServer::HttpServer() : HttpServer(nullptr) {}

HttpServer::HttpServer(const Certificate& certificate) : HttpServer(MakeTlsContext(certificate)) {}

// A null `tls` means plain HTTP; both Run() and Url() go by it.
HttpServer::HttpServer(std::shared_ptr<ssl_ctx_st> tls)
    : tls_(std::move(tls)), acceptor_([this] { AcceptConnections(); }) {}

HttpServer::~HttpServer() {
  // Makes the blocked accept4() fail, which ends the loop.
  shutdown(listener_.socket.get(), SHUT_RDWR);
  acceptor_.join();
}

void HttpServer::AcceptConnections() {
  // Clients hang up in the middle of replies. The connections' threads inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  // A write to a client that has gone then fails, and Send() returns false, instead of the signal
  // ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // A list keeps each Connection at one address, which its thread relies on. Leaving the function
  // destroys the list and so joins those threads.
  std::list<Connection> connections;
  while (true) {
    const int socket = accept4(listener_.socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
    // An interrupted call or a client that gave up early is no reason to stop; other errors, such
    // as that of the shutdown, are.
    if (socket < 0 && errno != EINTR && errno != ECONNABORTED) return;
    // Finished connections are cleared when accept4() next returns, so the joins here are short.
    connections.remove_if([](const Connection& connection) { return connection.finished(); });
    if (socket >= 0) connections.emplace_back(*this, socket);
  }
}

bool HttpServer::Answer(Connection& connection, const HttpRequest& request) {
  Resource resource;
  HttpFaults faults;
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // "/a?x=1" finds "/a". An unknown path gets an empty entry, which leads to the 404 below. The
    // copy shares the bytes, so Serve() may replace them while they are being sent.
    resource = resources_[request.target.substr(0, request.target.find('?'))];
    if (resource.bytes && faults_.times != 0) {
      faults = faults_;
      // A count of 2 spoils the next two replies for files; a negative count never runs out.
      // Redirects and 404s use none up.
      if (faults_.times > 0) --faults_.times;
    }
  }
  Reply reply = {.status = 404};
  if (resource.bytes) reply = FileReply(*resource.bytes, request.Header("range"), faults);
  if (!resource.redirect.empty()) reply = {302, "Location: " + resource.redirect + "\r\n"};
  return connection.SendReply(reply, request.method != "HEAD", faults);
}

std::string HttpServer::Url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) + path;
}

std::string HttpServer::Serve(const std::string& path, std::string bytes) {
  const std::lock_guard lock(mutex_);
  // Replaces whatever the path held; the empty string clears an earlier redirect, which would
  // otherwise win in Answer().
  resources_[path] = {std::make_shared<const std::string>(std::move(bytes)), ""};
  return Url(path);
}

std::string HttpServer::Redirect(const std::string& path, std::string location) {
  const std::lock_guard lock(mutex_);
  resources_[path] = {nullptr, std::move(location)};
  return Url(path);
}

void HttpServer::SetFaults(const HttpFaults& faults) {
  const std::lock_guard lock(mutex_);
  // Replies under way keep the copy of the faults that they began with.
  faults_ = faults;
}

std::vector<HttpRequest> HttpServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void HttpServer::ClearRequests() {
  const std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace support
