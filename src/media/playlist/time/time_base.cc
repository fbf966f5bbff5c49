/*
 * Converts timestamps by way of integer nanoseconds and keeps doubles in range before they are
 * cast.
 */
#include "media/playlist/time/time_base.h"

#include <limits>

namespace tvq {
namespace {

constexpr AVRational kNanoseconds = {1, 1000000000};
constexpr double kNanosecondsPerMs = 1e6;

}  // namespace

int64_t TruncateToInt64(double value) {
  // 2^63 is exact as a double, while the largest int64_t is not; a cast at or beyond it would be
  // undefined.
  constexpr double kLimit = 0x1p63;
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  return value > -kLimit ? static_cast<int64_t>(value) : std::numeric_limits<int64_t>::min();
}

double TimestampToMs(int64_t timestamp, AVRational time_base) {
  return static_cast<double>(av_rescale_q(timestamp, time_base, kNanoseconds)) / kNanosecondsPerMs;
}

int64_t MsToTimestamp(double ms, AVRational time_base) {
  return av_rescale_q(TruncateToInt64(ms * kNanosecondsPerMs), kNanoseconds, time_base);
}

PwTime TimestampToPwTime(int64_t timestamp, AVRational time_base) {
  // A numerator other than 1 goes into the tick: 5 at 1001/30000 becomes 5005 at 30000.
  return PwTime::FromTick(static_cast<double>(timestamp) * time_base.num, time_base.den);
}

}  // namespace tvq
