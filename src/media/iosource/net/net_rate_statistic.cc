/*
 * Adds up byte counts and logs them as a bit rate against the object's own timer. The two classes
 * share the formula and differ in what follows a periodic line: one lets its total and clock run
 * on, so a line averages everything since the start or the last `Reset`, while the other starts
 * both anew.
 */
#include "media/iosource/net/net_rate_statistic.h"

#include <utility>

#include "base/log.h"
#include "base/string_printf.h"

namespace tvq {
namespace {

std::string BitrateText(uint64_t bytes, double elapsed_ms) {
  constexpr double kBitsPerMegabit = 1 << 20;
  // 1048576 bytes in 2000 ms are 524288 bytes per second, times 8 and divided by 2^20:
  // "bitrate:4.000Mbps".
  const double bytes_per_second = static_cast<double>(bytes) / (elapsed_ms / 1000);
  return StringPrintf("bitrate:%.3fMbps", bytes_per_second * 8 / kBitsPerMegabit);
}

}  // namespace

NetRateStatistic::NetRateStatistic(std::string name, int interval_ms)
    : name_(std::move(name)), interval_ms_(interval_ms) {}

NetRateStatistic::~NetRateStatistic() { PrintLog(total_bytes_, timer_.ElapsedMs()); }

void NetRateStatistic::Reset() {
  timer_.Restart();
  last_print_ms_ = 0;
  total_bytes_ = 0;
}

void NetRateStatistic::Add(uint64_t bytes) {
  total_bytes_ += bytes;
  const double elapsed_ms = timer_.ElapsedMs();
  // Measured from the last line, not on a fixed grid: with an interval of 1000, a line at 1300 ms
  // makes the next one due after 2300.
  if (interval_ms_ <= 0 || elapsed_ms - last_print_ms_ <= interval_ms_) return;
  PrintLog(total_bytes_, elapsed_ms);
  last_print_ms_ = elapsed_ms;
}

void NetRateStatistic::PrintLog(uint64_t bytes, double elapsed_ms) const {
  LOG(I) << "NetRateStatistic[" << name_ << "] " << BitrateText(bytes, elapsed_ms)
         << " size:" << total_bytes_ << StringPrintf(" cost:%.3fms", elapsed_ms);
}

NetRateStatistic2::NetRateStatistic2(std::string name, int interval_ms)
    : name_(std::move(name)), interval_ms_(interval_ms) {}

NetRateStatistic2::~NetRateStatistic2() { PrintLog(total_bytes_, timer_.ElapsedMs()); }

void NetRateStatistic2::Reset() {
  timer_.Restart();
  total_bytes_ = 0;
}

void NetRateStatistic2::Add(uint64_t bytes) {
  total_bytes_ += bytes;
  const double elapsed_ms = timer_.ElapsedMs();
  if (interval_ms_ <= 0 || elapsed_ms <= interval_ms_) return;
  PrintLog(total_bytes_, elapsed_ms);
  // The bytes just added are in the printed line, so the new period starts from zero.
  Reset();
}

void NetRateStatistic2::PrintLog(uint64_t bytes, double elapsed_ms) const {
  LOG(I) << "NetRateStatistic2[" << name_ << "] " << BitrateText(bytes, elapsed_ms);
}

}  // namespace tvq
