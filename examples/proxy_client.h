#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LowQualityProxy.grpc.pb.h"

namespace example {

namespace wire = service::LowQualityProxy;
using Request = wire::LowQualityProxyRequest;
using Reply = wire::LowQualityProxyReply;

// `sources` has one file for each lens. Relative paths count from the service's working directory.
Request NewRequest(const std::vector<std::string>& sources, const std::string& output,
                   wire::ProxyMode mode, wire::FootageType footage);

// The three calls of the service. Any thread may make them, several at a time.
class ProxyClient {
 public:
  explicit ProxyClient(int port);

  // Whether the service echoes a heartbeat in time. Waits for one that is still starting.
  bool Heartbeat(std::chrono::seconds timeout = std::chrono::seconds(30));

  // Blocks until the job has ended, and shows `on_reply` each reply as it arrives. The last one has
  // progress 100 for a complete proxy, an error code for a failure, and neither after a cancel. The
  // status tells only of the connection.
  grpc::Status MakeProxy(const Request& request, const std::function<void(const Reply&)>& on_reply);

  // Cancels the latest request, and returns once its job has stopped.
  grpc::Status Cancel();

 private:
  std::unique_ptr<wire::LowQualityProxyService::Stub> stub_;
};

}  // namespace example
