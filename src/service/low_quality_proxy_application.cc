#include "service/low_quality_proxy_application.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdlib>

#include "base/log.h"
#include "service/parent_process.h"

namespace service {
namespace {

constexpr std::chrono::seconds kWatchdogPeriod{3};
// Time for the calls that are ending to send their status. Then the server cancels whatever its
// callers still hold, an idle channel or a call whose request never comes, which it would otherwise
// wait for without end; so the service is gone within a second of finding its parent gone.
constexpr std::chrono::milliseconds kShutdownGrace{500};
constexpr int kHighestPort = 65535;

// gRPC takes a port above the highest modulo 65536, and 0 as any free port.
bool IsPortNumber(const std::string& text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && port >= 1 &&
         port <= kHighestPort;
}

std::unique_ptr<grpc::Server> BuildServer(const std::string& port, grpc::Service& service) {
  if (!IsPortNumber(port)) {
    LOG(E) << "not a port number: " << port;
    return nullptr;
  }
  grpc::ServerBuilder builder;
  // Callers are not authenticated and may have files read and written: only this machine, where
  // the editor that started the service runs, may reach it. gRPC listens on both 127.0.0.1 and ::1.
  builder.AddListeningPort("localhost:" + port, grpc::InsecureServerCredentials());
  // By default a second instance would share the port, and take some of the first one's calls.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(&service);
  return builder.BuildAndStart();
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
