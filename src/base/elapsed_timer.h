#pragma once

#include <chrono>

namespace tvq {

// A stopwatch on the steady clock. It runs from its construction.
class ElapsedTimer {
 public:
  void Restart() { start_ = Clock::now(); }

  // Exact to the microsecond.
  double ElapsedMs() const {
    return static_cast<double>((Clock::now() - start_) / std::chrono::microseconds(1)) / 1000.0;
  }

 private:
  using Clock = std::chrono::steady_clock;

  Clock::time_point start_ = Clock::now();
};

}  // namespace tvq
