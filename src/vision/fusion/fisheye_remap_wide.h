// The region remap's second forms in eight lanes of AVX2: the band map's sampling, the blend of
// packed runs, the whole sampling and conversion of NV12 runs and the writing of whole runs. Built
// with AVX2 enabled in a file of their own and run only on processors that have it. They take the
// single-precision steps of the four-lane forms in the same order and rounding mode, so both give
// the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hqc::fusion_internal {

// Pixels in a run of the region remap.
constexpr int kPackedRunPixels = 64;

// Whether this processor runs the wide forms.
bool HasWideBlend();

// Whether the remaps use the wide forms: where the processor has them, unless a test turned them
// off to reach the four-lane forms.
bool WideBlendEnabled();
void EnableWideBlend(bool enabled);

// The rounded blend of the first three channels of a run of packed pixels: the corners of lane l
// start at bytes offsets[0..3][l] of `data` (top left, top right, bottom left, bottom right) and
// may be read as whole 32-bit words; fx and fy are the lanes' weights of the right column and the
// bottom row. The results, whole numbers in [0, 255], go to out[channel][lane].
void WideBlendPackedRun(const uint8_t* data, const uint32_t (*offsets)[kPackedRunPixels],
                        const float* fx, const float* fy, float (*out)[kPackedRunPixels]);

// The wrap-around map sampler of the region remap for the band points (min(first + l, last) * sx,
// y) of the lanes l of a run, on a two-channel float map of `cols` columns whose rows around y
// are `top` and `bottom`, with `b` the weight of the top one as the sampler takes it: (u, v) into
// u[l] and v[l]. Returns false and writes nothing unless every point lies in [0, cols).
bool WideSampleMapRun(const float* top, const float* bottom, int cols, float b, int first, int last,
                      float sx, float* u, float* v);

// Writes a run of whole numbers in [0, 255], values[order[0..2]][lane], as the B, G and R bytes
// of all its pixels from `out` on.
void WideWriteRun(const float (*values)[kPackedRunPixels], const int* order, uint8_t* out);

// A plane of bytes: `cols` x `rows` pixels, rows `stride` bytes apart. Every byte offset within
// it fits an int32.
struct WidePlane {
  const uint8_t* data;
  int cols, rows;
  size_t stride;
};

// The 14-bit fixed-point YUV to RGB constants, as floats: every product and sum of the conversion
// is a whole number below 2^24 and so exact.
struct WideYuvConstants {
  float y0, ky, kr, kgu, kgv, kb;
};

// A run of the NV12 remap at the lanes' normalised positions (u, v): Y sampled from `luma` with
// the truncating one-channel sampler, U and V from the interleaved `chroma` with the rounding
// two-channel one, converted with `k` into out[0] (B), out[1] (G) and out[2] (R), whole numbers in
// [0, 255]. Both planes hold at least one pixel.
void WideNv12Run(const WidePlane& luma, const WidePlane& chroma, const float* u, const float* v,
                 const WideYuvConstants& k, float (*out)[kPackedRunPixels]);

}  // namespace hqc::fusion_internal
