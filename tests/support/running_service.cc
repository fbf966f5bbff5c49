/*
 * Starts the service, waits until it answers a heartbeat, and then sends it requests or reads its
 * state from procfs. The constructor tries again on a new port only when the service ended because
 * it could not listen; other failures throw with the end of the console output.
 */
#include "support/running_service.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace support {
namespace {

example::Launch Inside(const TempDir& dir, example::Launch launch) {
  // Set in this process, where it stays set after the service has gone.
  setenv("XDG_DATA_HOME", dir.path().c_str(), /*overwrite=*/1);
  launch.console = dir / "console";
  return launch;
}

// The service's status when it could not listen on its port.
constexpr int kServerStopped = 4;
// Counts the first launch too.
constexpr int kLaunches = 5;
constexpr auto kStartTime = std::chrono::seconds(30);

std::string Tail(const std::string& text) {
  constexpr size_t kLength = 8000;
  // The smaller of the two lengths keeps the start from going below zero: 10000 characters are cut
  // from 2000 on, and 500 are kept whole.
  return text.substr(text.size() - std::min(text.size(), kLength));
}

}  // namespace

example::Launch ServiceLaunch() { return {.program = SERVICE_PROGRAM}; }

RunningService::RunningService(example::Launch launch) {
  // The folder is the first member, so it exists before the process starts and is removed after
  // the process and client are destroyed.
  launch = Inside(dir_, std::move(launch));
  for (int launches = 1;; ++launches) {
    // Replaces the process of the previous round, and the client must follow it to the new port.
    process_.emplace(launch);
    client_.emplace(process_->port());
    if (AwaitHeartbeat()) return;
    // A port that was free when it was chosen can have gone since, even to an outgoing connection
    // of another program, as both come from the same range.
    if (process_->ExitStatus() != kServerStopped || launches == kLaunches) {
      throw std::runtime_error("no heartbeat:\n" + Tail(ConsoleText()));
    }
    // The rest of the launch, console file included, stays as it was.
    launch.port = example::FindFreePort();
  }
}

bool RunningService::AwaitHeartbeat() {
  const auto deadline = std::chrono::steady_clock::now() + kStartTime;
  while (std::chrono::steady_clock::now() < deadline) {
    if (client_->Heartbeat(std::chrono::seconds(1))) return true;
    // Ends the wait early, since a service that has ended will not answer. One that runs but stays
    // silent uses up the whole time.
    if (process_->ExitStatus()) return false;
  }
  return false;
}

Replies RunningService::Run(const example::Request& request,
                            const std::function<void(const example::Reply&)>& on_reply) {
  Replies replies;
  const grpc::Status status = client_->MakeProxy(request, [&](const example::Reply& reply) {
    // Stored before the callback runs, and kept there even if the callback changes nothing or is
    // empty.
    replies.push_back(reply);
    if (on_reply) on_reply(reply);
  });
  if (!status.ok()) throw std::runtime_error(status.error_message() + ":\n" + Tail(ConsoleText()));
  return replies;
}

int64_t RunningService::Status(const std::string& field) const {
  std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The colon keeps a name from matching a longer one that starts with it. For "VmHWM:    20480
    // kB" the number is 20480: stoll skips the blanks in front and stops at the unit.
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  throw std::runtime_error("no " + field + " in the status of the service");
}

int RunningService::OpenDescriptors() const {
  // Lists the service's descriptors, not those of this process. The iterator leaves out "." and
  // "..".
  const std::filesystem::directory_iterator files("/proc/" + std::to_string(process_->pid()) +
                                                  "/fd");
  return static_cast<int>(std::distance(begin(files), end(files)));
}

}  // namespace support
