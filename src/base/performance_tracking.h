#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "base/log.h"

namespace tvq {

// Logs how long its scope took: "[name] in [12 ms]".
class PerformanceTrackingObj {
 public:
  explicit PerformanceTrackingObj(std::string name) : name_(std::move(name)) {}
  PerformanceTrackingObj(const PerformanceTrackingObj&) = delete;
  PerformanceTrackingObj& operator=(const PerformanceTrackingObj&) = delete;

  ~PerformanceTrackingObj() {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    LOG(I) << "[" << name_ << "] in [" << elapsed / std::chrono::milliseconds(1) << " ms]";
  }

 private:
  std::string name_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tvq
