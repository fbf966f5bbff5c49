// How wide the recorded picture of a fisheye lens is, when its image circle is cut off.
#pragma once

#include <cstdint>

namespace qelrender {

// The angle from the optical axis, in degrees, at which the lens's radius curve reaches
// `contentRadius` of a circle of `lensRadius` pixels: half the lens's field of view when the whole
// circle is recorded, -1 when the curve never reaches it within that half.
double ContentAngleFromLensRadius(float lensRadius, float contentRadius, int32_t lensType);

}  // namespace qelrender
