#pragma once

#include <vector>

namespace hqc {

// Fits 1 + odd[1] t + odd[2] t^2 + odd[3] t^3 by 1 + a1 t^2 + a2 t^4 + a3 t^6 + a4 t^8 over a lens
// that sees `fov` degrees, and replaces `even` by (1, a1, a2, a3, a4). This is the form that
// OpenCV's fisheye model takes.
void FitEvenDistortion(const std::vector<float>& odd, std::vector<float>& even, float fov);

// The same with a tenth of the samples.
void FitEvenDistortionCoarse(const std::vector<float>& odd, std::vector<float>& even, float fov);

}  // namespace hqc
