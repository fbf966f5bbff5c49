#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace example {

// A port that nobody listens on at this moment.
int FindFreePort();

struct Launch {
  std::string program;
  int port = FindFreePort();
  // The service ends itself within three seconds of this process's death, or of its running a
  // program whose path does not contain the name.
  std::string parent_name = std::filesystem::read_symlink("/proc/self/exe").filename();
  pid_t parent_pid = getpid();
  // Where its standard output and error go. The service's log file gets the same lines.
  std::string console = "/dev/null";
};

// The service, running as our child. It is killed with this object.
class ServiceProcess {
 public:
  // Throws std::system_error when the program cannot be started.
  explicit ServiceProcess(const Launch& launch);
  ~ServiceProcess();

  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }

  // Nothing while it runs; then its exit status, or 128 plus the signal that ended it.
  std::optional<int> ExitStatus();

 private:
  pid_t pid_ = 0;
  int port_;
  std::optional<int> exit_status_;
};

}  // namespace example
