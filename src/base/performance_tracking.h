#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "base/log.h"

namespace tvq {

// Logs how long its scope took: "[name] in [12 ms]", unless it is disabled.
class PerformanceTrackingObj {
 public:
  explicit PerformanceTrackingObj(std::string name) : name_(std::move(name)) {}
  PerformanceTrackingObj(const PerformanceTrackingObj&) = delete;
  PerformanceTrackingObj& operator=(const PerformanceTrackingObj&) = delete;

  ~PerformanceTrackingObj() {
    if (disabled_) return;
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    LOG(I) << "[" << name_ << "] in [" << elapsed / std::chrono::milliseconds(1) << " ms]";
  }

  // For timers that only some callers want to hear from.
  void set_disabled(bool disabled) { disabled_ = disabled; }

 private:
  std::string name_;
  bool disabled_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tvq
