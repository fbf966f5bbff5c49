/*
 * Derives the usable signal range and the colour temperature from a raw image's levels, neutral
 * and colour profile.
 */
#include "vision/isp/raw_params.h"

#include <algorithm>

#include "vision/isp/color/color.h"

namespace hqc {

float DngImageParams::UsableRange() const {
  // The largest black level counts: white 1023 with blacks 64, 64, 66 and 64 leaves 957.
  return whiteLevel - *std::max_element(blackLevel, blackLevel + 4);
}

float DngImageParams::GetColorTemperature() const {
  if (colorProfile.dualIlluminant) {
    return isp::color::NeutralToTemperature(
        asShotNeutral, isp::color::IlluminantToTemperature(colorProfile.calibrationIlluminant1),
        isp::color::IlluminantToTemperature(colorProfile.calibrationIlluminant2),
        colorProfile.colorMatrix1, colorProfile.colorMatrix2);
  }
  return isp::color::NeutralToTemperature(asShotNeutral, colorProfile.colorMatrix1);
}

}  // namespace hqc
