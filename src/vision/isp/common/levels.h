// Black and white levels of 16-bit samples, as callers hand them over.
//
// A black level is a sample value, 0 … 65535. A white level lies above 0; it may lie past the
// samples' range, where the stages cap at 65535, but not past 2^24, beyond which no stage can
// count in floats.
// Levels that are not numbers, infinite or outside these ranges are refused with -10 and a log
// line, before anything is written.
#pragma once

#include <span>

#include "base/status.h"

namespace hqc::isp {

Status CheckBlackLevels(std::span<const float> black);
Status CheckLevels(std::span<const float> black, float white);
// White-balance values (red, green, blue) divide samples: each must be finite and above 0.
Status CheckWhiteBalance(const float white_balance[3]);

}  // namespace hqc::isp
