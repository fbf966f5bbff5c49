// Conversions between a stream's timestamps and this layer's times.
#pragma once

#include <cstdint>

#include "media/ffmpeg/av.h"
#include "media/playlist/time/pw_time.h"

namespace tvq {

// Toward zero. Values beyond the range give its ends, and NaN gives the lower one.
int64_t TruncateToInt64(double value);

// Both go through whole nanoseconds and round to the nearest unit of their result.
double TimestampToMs(int64_t timestamp, AVRational time_base);
int64_t MsToTimestamp(double ms, AVRational time_base);

// Exact: the result's timebase is the denominator of `time_base`.
PwTime TimestampToPwTime(int64_t timestamp, AVRational time_base);

}  // namespace tvq
