// A camera's colour calibration in the form of the DNG colour tags.
#pragma once

#include <cstdint>

namespace hqc {

struct ColorProfile {
  bool valid = false;  // When false every other field is ignored.
  bool dualIlluminant = false;
  float colorMatrix1[9] = {};           // XYZ to camera RGB, row-major, rows red, green, blue.
  uint32_t calibrationIlluminant1 = 0;  // EXIF light-source code.
  float colorMatrix2[9] = {};
  uint32_t calibrationIlluminant2 = 0;
};

}  // namespace hqc
