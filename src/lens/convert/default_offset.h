// The factory calibrations that a camera reports until it has one of its own.
#pragma once

#include <string>

namespace tvq::OffsetConvert {

// Empty when the lens type has none in that version (0, 2 or 3).
std::string GetDefaultOffset(int lens_type, int version);

enum DefaultOffsetResult : int {
  kNoDefaultOffset = -2,  // For the first lens's type and this version.
  kOffsetUnreadable = -1,
  kDiffersFromDefault = 0,
  kIsDefaultOffset = 1,
};

// The first version must match byte for byte; the later ones only in their distortion.
int IsDefaultOffset(const std::string& offset);

}  // namespace tvq::OffsetConvert
