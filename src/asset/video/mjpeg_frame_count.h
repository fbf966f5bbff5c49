#pragma once

#include <cstdint>

#include "asset/location/url.h"

namespace qelrender {

// Counts the JPEG pictures in a location by reading all of it. After an error, which is logged, the
// result is the count so far.
int32_t ParseMjpegFrameCount(const Url& url, int64_t network_id);

}  // namespace qelrender
