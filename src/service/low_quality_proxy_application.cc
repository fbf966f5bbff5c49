#include "service/low_quality_proxy_application.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/unique_fd.h"
#include "service/parent_process.h"

namespace service {
namespace {

constexpr std::chrono::seconds kWatchdogPeriod{3};
// Time for the calls that are ending to send their status. Then the server cancels whatever its
// callers still hold, an idle channel or a call whose request never comes, which it would otherwise
// wait for without end; so the service is gone within a second of finding its parent gone.
constexpr std::chrono::milliseconds kShutdownGrace{500};
constexpr int kHighestPort = 65535;

// gRPC would take a port above the highest modulo 65536, and 0 as any free port.
std::optional<uint16_t> PortNumber(const std::string& text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > kHighestPort) {
    return std::nullopt;
  }
  return port;
}

// Callers are not authenticated and may have files read and written: only this machine, where the
// editor that started the service runs, may reach it. The loopback addresses are given as numbers,
// since a name such as localhost means whatever the hosts file says, another host's address among
// them.
struct Loopback {
  int family;
  const char* host;  // As gRPC takes it, before ":PORT".
};
constexpr Loopback kIPv4Loopback = {AF_INET, "127.0.0.1"};
constexpr Loopback kIPv6Loopback = {AF_INET6, "[::1]"};

// A system without IPv6, or whose loopback interface has it switched off, has no ::1.
bool IsMissingAddress(int error) { return error == EAFNOSUPPORT || error == EADDRNOTAVAIL; }

// The errno with which a socket that listens as gRPC's do (reusing an address whose last
// connections are still closing, sharing its port with no other socket) cannot listen at the
// loopback address on `port`; 0 when it can.
int ListenError(const Loopback& loopback, uint16_t port) {
  sockaddr_in v4 = {};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6 = {};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  const bool is_v4 = loopback.family == AF_INET;
  const auto* address =
      is_v4 ? reinterpret_cast<const sockaddr*>(&v4) : reinterpret_cast<const sockaddr*>(&v6);
  const socklen_t size = is_v4 ? sizeof(v4) : sizeof(v6);

  const chisel::UniqueFd probe(socket(loopback.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int reuse = 1;
  const bool listens =
      probe && setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) == 0 &&
      bind(probe.get(), address, size) == 0 && listen(probe.get(), 1) == 0;
  return listens ? 0 : errno;
}

std::string ErrorText(int error) { return std::generic_category().message(error); }

// The addresses at which the service is to listen: 127.0.0.1, and ::1 where the system has it.
// Empty, with the reason logged, when another program listens at either, as any client of that
// address would reach the other program.
std::vector<std::string> LoopbackAddresses(uint16_t port) {
  std::vector<std::string> addresses;
  for (const Loopback& loopback : {kIPv4Loopback, kIPv6Loopback}) {
    const std::string address = loopback.host + (":" + std::to_string(port));
    const int error = ListenError(loopback, port);
    if (error == 0) {
      addresses.push_back(address);
    } else if (loopback.family == AF_INET6 && IsMissingAddress(error)) {
      LOG(I) << "not listening on " << address << ", which this system lacks: " << ErrorText(error);
    } else {
      LOG(E) << "cannot listen on " << address << ": " << ErrorText(error);
      return {};
    }
  }
  return addresses;
}

std::unique_ptr<grpc::Server> BuildServer(const std::string& port_text, grpc::Service& service) {
  const std::optional<uint16_t> port = PortNumber(port_text);
  if (!port) {
    LOG(E) << "not a port number: " << port_text;
    return nullptr;
  }
  const std::vector<std::string> addresses = LoopbackAddresses(*port);
  if (addresses.empty()) return nullptr;
  grpc::ServerBuilder builder;
  for (const std::string& address : addresses) {
    builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  }
  // By default a second instance would share the port, and take some of the first one's calls.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  // Another program may have taken an address since it was found free; gRPC logs its own reason.
  if (!server && !LoopbackAddresses(*port).empty()) {
    LOG(E) << "cannot listen on port " << *port << ": the server did not start";
  }
  return server;
}

}  // namespace

LowQualityProxyApplication::LowQualityProxyApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv),
      port_(argv[1]),
      parent_name_(argv[2]),
      parent_pid_(std::atoi(argv[3])) {
  // Qt has adopted the user's locale, and FFmpeg reads its options with the C library.
  std::setlocale(LC_NUMERIC, "C");
  // Queued, because an exit before the event loop has begun would be lost.
  connect(this, &LowQualityProxyApplication::needQuit, this, &QCoreApplication::exit,
          Qt::QueuedConnection);
}

LowQualityProxyApplication::~LowQualityProxyApplication() {
  service_.CancelAllJobs();
  ShutDownServer();
  if (server_thread_.joinable()) server_thread_.join();
  if (watchdog_thread_.joinable()) watchdog_thread_.join();
}

void LowQualityProxyApplication::RunServer() {
  running_ = true;
  server_thread_ = std::thread(&LowQualityProxyApplication::Serve, this);
  watchdog_thread_ = std::thread(&LowQualityProxyApplication::WatchParent, this);
}

void LowQualityProxyApplication::Serve() {
  std::unique_lock lock(mutex_);
  if (running_) server_ = BuildServer(port_, service_);
  if (server_) {
    lock.unlock();
    LOG(I) << "LowQualityProxyApplication server start.";
    server_->Wait();
    LOG(I) << "LowQualityProxyApplication server shutdown.";
    lock.lock();
  }
  // A shutdown that we asked for is no failure.
  if (running_) Q_EMIT needQuit(kServerStopped);
}

void LowQualityProxyApplication::WatchParent() {
  do {
    std::unique_lock lock(mutex_);
    if (stopping_.wait_for(lock, kWatchdogPeriod, [this] { return !running_; })) return;
  } while (ParentProcessAlive(parent_name_, parent_pid_));

  LOG(I) << "LowQualityProxyApplication Cancel Task Begin";
  service_.CancelAllJobs();
  LOG(I) << "LowQualityProxyApplication Cancel Task end";
  ShutDownServer();
  LOG(I) << "LowQualityProxyApplication Shutdown Server";
  Q_EMIT needQuit(EXIT_SUCCESS);
}

void LowQualityProxyApplication::ShutDownServer() {
  const std::lock_guard lock(mutex_);
  running_ = false;
  stopping_.notify_all();
  if (server_) server_->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
}

}  // namespace service
