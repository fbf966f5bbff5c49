// The blend of the packed region remap in eight lanes of AVX2, built with AVX2 enabled in a file
// of its own and run only on processors that have it. It takes the single-precision steps of the
// four-lane form in the same order and rounding mode, so both give the same bytes.
#pragma once

#include <cstdint>

namespace hqc::fusion_internal {

// Pixels in a run of the region remap.
constexpr int kPackedRunPixels = 64;

// Whether this processor runs WideBlendPackedRun.
bool HasWideBlend();

// Whether the remaps use the wide blend: where the processor has it, unless a test turned it off
// to reach the four-lane form.
bool WideBlendEnabled();
void EnableWideBlend(bool enabled);

// The rounded blend of the first three channels of a run of packed pixels: the corners of lane l
// start at bytes offsets[0..3][l] of `data` (top left, top right, bottom left, bottom right) and
// may be read as whole 32-bit words; fx and fy are the lanes' weights of the right column and the
// bottom row. The results, whole numbers in [0, 255], go to out[channel][lane].
void WideBlendPackedRun(const uint8_t* data, const uint32_t (*offsets)[kPackedRunPixels],
                        const float* fx, const float* fy, float (*out)[kPackedRunPixels]);

}  // namespace hqc::fusion_internal
