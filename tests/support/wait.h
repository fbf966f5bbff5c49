#pragma once

#include <chrono>
#include <thread>

namespace support {

// Long enough for a loaded machine under a sanitizer; only a failing test waits it out.
inline constexpr std::chrono::seconds kDeadline{30};

// Polls until `condition` holds. False if it still does not at the deadline.
template <typename Condition>
[[nodiscard]] bool WaitFor(Condition condition, std::chrono::milliseconds timeout = kDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace support
