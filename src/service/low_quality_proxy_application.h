#pragma once

#include <QCoreApplication>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/low_quality_proxy_service.h"

namespace service {

// Runs the gRPC server on a thread of its own, and ends the event loop when the server stops or the
// parent process has gone.
class LowQualityProxyApplication : public QCoreApplication {
  Q_OBJECT

 public:
  // What `needQuit` carries when the server has stopped or could not start.
  static constexpr int kServerStopped = 1024;

  // Arguments 1 to 3 must exist: the port, the parent's name and the parent's process id.
  LowQualityProxyApplication(int& argc, char** argv);
  ~LowQualityProxyApplication() override;

  // Starts the server and the watchdog, and returns at once.
  void RunServer();

 Q_SIGNALS:
  void needQuit(int ret_code);

 private:
  void Serve();
  void WatchParent();
  // Returns when every call in progress has ended, those that do not end in time cancelled.
  void ShutDownServer();

  const std::string port_;
  const std::string parent_name_;
  const int64_t parent_pid_;
  LowQualityProxyServiceImp service_;

  std::mutex mutex_;
  std::condition_variable stopping_;
  bool running_ = false;  // Until the parent has gone or the application is destroyed.
  std::unique_ptr<grpc::Server> server_;

  std::thread server_thread_;
  std::thread watchdog_thread_;
};

}  // namespace service
