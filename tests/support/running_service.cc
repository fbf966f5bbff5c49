#include "support/running_service.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace support {
namespace {

example::Launch Inside(const TempDir& dir, example::Launch launch) {
  setenv("XDG_DATA_HOME", dir.path().c_str(), /*overwrite=*/1);
  launch.console = dir / "console";
  return launch;
}

std::string Tail(const std::string& text) {
  constexpr size_t kLength = 8000;
  return text.substr(text.size() - std::min(text.size(), kLength));
}

}  // namespace

example::Launch ServiceLaunch() { return {.program = SERVICE_PROGRAM}; }

RunningService::RunningService(example::Launch launch)
    : process_(Inside(dir_, std::move(launch))), client_(process_.port()) {
  if (!client_.Heartbeat()) throw std::runtime_error("no heartbeat:\n" + Tail(ConsoleText()));
}

Replies RunningService::Run(const example::Request& request,
                            const std::function<void(const example::Reply&)>& on_reply) {
  Replies replies;
  const grpc::Status status = client_.MakeProxy(request, [&](const example::Reply& reply) {
    replies.push_back(reply);
    if (on_reply) on_reply(reply);
  });
  if (!status.ok()) throw std::runtime_error(status.error_message() + ":\n" + Tail(ConsoleText()));
  return replies;
}

int64_t RunningService::Status(const std::string& field) const {
  std::ifstream status("/proc/" + std::to_string(process_.pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  throw std::runtime_error("no " + field + " in the status of the service");
}

int RunningService::OpenDescriptors() const {
  const std::filesystem::directory_iterator files("/proc/" + std::to_string(process_.pid()) +
                                                  "/fd");
  return static_cast<int>(std::distance(begin(files), end(files)));
}

}  // namespace support
