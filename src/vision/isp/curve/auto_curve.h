// Tone parameters chosen from an image's histogram and exposure.
//
// A histogram of n bins spans the samples: bin i stands for i × max / (n − 1). EVs are base-2.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "vision/isp/curve/curve.h"
#include "vision/isp/raw_params.h"

namespace hqc::isp {

// `factor` times the target mean luma for a scene of `ev`, interpolated over a fixed table.
float TargetLumaForEv(float ev, float factor);

// The exposure change (plus `ev_bias`), highlight strength, contrast and normalised white point
// for a histogram and the scene exposure iso × time / f². Fails with -10 for black, white or
// grey images, a clip share outside 0 … 100 percent or a largest value outside 0 … 2^24 (NaN
// included), leaving 0, 0, 0, 1.
Status AutoCurveParams(const Curve<uint32_t>& histogram, float exposure, float max_value,
                       float clip_percent, float ev_bias, float* ev, float* strength,
                       float* contrast, float* white);

// Spreads the automatic EV into three by `mode` (0, 1, 3, 4 or 5), with a strength and contrast
// each. A failed automatic curve sets the mode to 3.
Status AutoLocalToneMappingParams(const RawParams& params, const Curve<uint32_t>& histogram,
                                  uint16_t max_value, float evs[3], float strengths[3],
                                  float contrasts[3], int* mode);

}  // namespace hqc::isp
