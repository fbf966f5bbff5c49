// Throughput figures for the log, in megabits of 2^20 bits per second. Neither class is
// thread-safe. Each writes a line from `Add` once `interval_ms` has passed (never, if that is 0 or
// less), and a last one when it is destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "base/elapsed_timer.h"

namespace tvq {

// The rate since the start.
class NetRateStatistic {
 public:
  NetRateStatistic(std::string name, int interval_ms);
  ~NetRateStatistic();

  void Reset();
  void Add(uint64_t bytes);
  void PrintLog(uint64_t bytes, double elapsed_ms) const;

 private:
  const std::string name_;
  const int interval_ms_;
  uint64_t total_bytes_ = 0;
  ElapsedTimer timer_;
  double last_print_ms_ = 0;
};

// The rate since the line before.
class NetRateStatistic2 {
 public:
  NetRateStatistic2(std::string name, int interval_ms);
  ~NetRateStatistic2();

  void Reset();
  void Add(uint64_t bytes);
  void PrintLog(uint64_t bytes, double elapsed_ms) const;

 private:
  const std::string name_;
  const int interval_ms_;
  uint64_t total_bytes_ = 0;
  ElapsedTimer timer_;
};

}  // namespace tvq
