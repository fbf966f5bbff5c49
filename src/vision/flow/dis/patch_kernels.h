// Costs of one square patch of the first image against a bilinearly displaced patch of the
// second, shared by the dense inverse search engines.
//
// `I0` points at the patch's top-left pixel, `I1` at the top-left of the 2x2 footprint of the
// displaced patch in the bordered second image; w00, w01, w10 and w11 weigh the pixels (r, c),
// (r, c + 1), (r + 1, c) and (r + 1, c + 1) of that footprint. With the difference
// d = bilinear I1 - I0 over the n x n pixels, a pixel counts only where both masks are nonzero
// when masks are given (`mask0` with the stride of I0, `mask1` with that of I1); m counts them.
// Without any counted pixel the cost is 1e10 and the gradient (0, 0).
#pragma once

#include <cstdint>

namespace hqc::flow {

inline constexpr float kRejectedCost = 1e10f;

// Sum of d^2.
float computePatchSsd(const uint8_t* I0, const uint8_t* I1, const uint8_t* mask0,
                      const uint8_t* mask1, int i0_stride, int i1_stride, float w00, float w01,
                      float w10, float w11, int n);

// Sum of d^2 less (sum of d)^2 / m: the cost with the mean difference removed.
float computePatchSsdMeanNorm(const uint8_t* I0, const uint8_t* I1, const uint8_t* mask0,
                              const uint8_t* mask1, int i0_stride, int i1_stride, float w00,
                              float w01, float w10, float w11, int n);

// Sum of d^2, with dUx = sum of Ix * d and dUy = sum of Iy * d over the first image's gradients,
// which have the stride of I0.
float computePatchGradient(const uint8_t* I0, const uint8_t* I1, const int16_t* I0x,
                           const int16_t* I0y, const uint8_t* mask0, const uint8_t* mask1,
                           int i0_stride, int i1_stride, float w00, float w01, float w10, float w11,
                           int n, float& dUx, float& dUy);

// The mean-removed form: cost as computePatchSsdMeanNorm, dUx = sum of Ix * d less
// (sum of d) * sx / m, likewise dUy with sy; sx and sy are the gradient sums of the whole patch.
float computePatchGradientMeanNorm(const uint8_t* I0, const uint8_t* I1, const int16_t* I0x,
                                   const int16_t* I0y, const uint8_t* mask0, const uint8_t* mask1,
                                   int i0_stride, int i1_stride, float w00, float w01, float w10,
                                   float w11, int n, float sx, float sy, float& dUx, float& dUy);

// True when a mask is absent, or both are nonzero at the patch corners (i, j) and
// ((int)i1, (int)j1).
inline bool patchMasksAllow(const uint8_t* mask0, const uint8_t* mask1ext, int i, int j, float i1,
                            float j1, int w, int w_ext) {
  if (!mask0 || !mask1ext) return true;
  return mask0[i * w + j] != 0 &&
         mask1ext[static_cast<int>(i1) * w_ext + static_cast<int>(j1)] != 0;
}

}  // namespace hqc::flow
