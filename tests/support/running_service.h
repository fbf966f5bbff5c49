#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "proxy_client.h"
#include "service_process.h"
#include "support/files.h"

namespace support {

using Replies = std::vector<example::Reply>;

// The built program, with its usual arguments.
example::Launch ServiceLaunch();

// The real service as a child process, with its log in a temporary folder, and a client for it.
class RunningService {
 public:
  // Returns once a heartbeat has been answered. A port that is taken before the service can listen
  // on it is replaced by another.
  explicit RunningService(example::Launch launch = ServiceLaunch());

  example::ServiceProcess& process() { return *process_; }
  example::ProxyClient& client() { return *client_; }

  // The replies to one request. Throws, with the end of the service's output, unless the call ends
  // with status OK.
  Replies Run(const example::Request& request,
              const std::function<void(const example::Reply&)>& on_reply = {});

  // The folder that stands for the user's local data.
  const std::string& data_home() const { return dir_.path(); }
  std::string ConsoleText() const { return ReadFile(dir_ / "console"); }

  // A number from the process's status in procfs, such as "Threads" or "VmHWM" (in kB).
  int64_t Status(const std::string& field) const;
  int OpenDescriptors() const;

 private:
  // False once the service has ended without an answer.
  bool AwaitHeartbeat();

  TempDir dir_;
  std::optional<example::ServiceProcess> process_;
  std::optional<example::ProxyClient> client_;
};

}  // namespace support
