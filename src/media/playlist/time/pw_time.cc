/*
 * Builds, converts and compares media times, taking operands of different timebases through
 * milliseconds so that they can meet.
 */
#include "media/playlist/time/pw_time.h"

#include <cmath>
#include <ostream>

#include "base/log.h"
#include "media/playlist/time/time_base.h"

namespace tvq {

PwTime::PwTime(double ms, int64_t timebase)
    : PwTime(ms / 1000 * static_cast<double>(timebase), timebase, TickTag()) {}

PwTime::PwTime(double tick, int64_t timebase, TickTag) : tick_(tick), timebase_(timebase) {
  CHECK(timebase != 0) << "invalid timebase 0";
}

PwTime PwTime::Rescale(const PwTime& time, int64_t timebase) {
  // An equal timebase skips the trip through milliseconds, which could round the tick.
  return time.timebase_ == timebase ? time : FromMs(time.ToMs(), timebase);
}

PwTime PwTime::Clamp(const PwTime& time, const PwTime& low, const PwTime& high) {
  if (time < low) return low;
  return time > high ? high : time;
}

int64_t PwTime::GetTick() const { return TruncateToInt64(tick_); }

double PwTime::Ratio(const PwTime& other) const {
  // With a shared timebase the factor cancels out, so the ticks are divided as they are: 3000 over
  // 1500 gives 2 whatever the timebase.
  return timebase_ == other.timebase_ ? tick_ / other.tick_ : ToMs() / other.ToMs();
}

std::partial_ordering PwTime::operator<=>(const PwTime& other) const {
  const double difference = ToMs() - other.ToMs();
  if (std::abs(difference) <= kPwToleranceMs) return std::partial_ordering::equivalent;
  return difference > 0 ? std::partial_ordering::greater : std::partial_ordering::less;
}

bool PwTime::operator!=(const PwTime& other) const {
  // Written out because the != that the language derives from == would be true for NaN, whereas
  // this comparison is false.
  return std::abs(ToMs() - other.ToMs()) > kPwToleranceMs;
}

std::ostream& operator<<(std::ostream& out, const PwTime& time) {
  return out << "{tick=" << time.GetTickDouble() << ", tb=" << time.GetTimebase()
             << ", ms=" << time.ToMs() << "}";
}

}  // namespace tvq
