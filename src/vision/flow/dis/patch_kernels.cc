/*
 * Compares a patch of the first image with a bilinearly displaced patch of the second. A single
 * loop, Accumulate, gathers the sums of the differences, their squares and their products with the
 * gradients; the four public kernels call it and differ only in how they combine these sums. No
 * state is kept between calls.
 */
#include "vision/flow/dis/patch_kernels.h"

namespace hqc::flow {
namespace {

// The sums that every kernel is made of, over the counted pixels. The compiler vectorises the
// inner loop when no mask is given.
struct PatchSums {
  float sum = 0;         // of d
  float squares = 0;     // of d^2
  float gradient_x = 0;  // of Ix * d
  float gradient_y = 0;  // of Iy * d
  // Pixels that entered the sums. Zero means that the masks excluded the whole patch, which each
  // kernel tests before it divides by the count.
  int count = 0;
};

// kGradient removes the gradient work at compile time, so the cost-only kernels may pass null
// gradient pointers.
template <bool kGradient>
PatchSums Accumulate(const uint8_t* I0, const uint8_t* I1, const int16_t* I0x, const int16_t* I0y,
                     const uint8_t* mask0, const uint8_t* mask1, int i0_stride, int i1_stride,
                     float w00, float w01, float w10, float w11, int n) {
  PatchSums sums;
  // Masking needs both masks; with only one given, all pixels count.
  const bool masked = mask0 && mask1;
  for (int r = 0; r < n; ++r) {
    const uint8_t* a = I0 + r * i0_stride;
    const uint8_t* b0 = I1 + r * i1_stride;
    // The footprint is one pixel larger than the patch: n + 1 rows and n + 1 columns of I1 must be
    // readable.
    const uint8_t* b1 = b0 + i1_stride;
    const int16_t* gx = kGradient ? I0x + r * i0_stride : nullptr;
    const int16_t* gy = kGradient ? I0y + r * i0_stride : nullptr;
    if (!masked) {
      float s = 0, q = 0, sgx = 0, sgy = 0;
      for (int c = 0; c < n; ++c) {
        // With four weights of 0.25 over the pixels 10, 20, 30 and 40 the sample is 25; against a
        // value of 20 in I0, d is 5.
        const float d = w00 * b0[c] + w01 * b0[c + 1] + w10 * b1[c] + w11 * b1[c + 1] - a[c];
        s += d;
        q += d * d;
        if constexpr (kGradient) {
          sgx += gx[c] * d;
          sgy += gy[c] * d;
        }
      }
      sums.sum += s;
      sums.squares += q;
      sums.gradient_x += sgx;
      sums.gradient_y += sgy;
      sums.count += n;
      continue;
    }
    const uint8_t* m0 = mask0 + r * i0_stride;
    const uint8_t* m1 = mask1 + r * i1_stride;
    for (int c = 0; c < n; ++c) {
      if (!m0[c] || !m1[c]) continue;
      const float d = w00 * b0[c] + w01 * b0[c + 1] + w10 * b1[c] + w11 * b1[c + 1] - a[c];
      sums.sum += d;
      sums.squares += d * d;
      if constexpr (kGradient) {
        sums.gradient_x += gx[c] * d;
        sums.gradient_y += gy[c] * d;
      }
      ++sums.count;
    }
  }
  return sums;
}

}  // namespace

float computePatchSsd(const uint8_t* I0, const uint8_t* I1, const uint8_t* mask0,
                      const uint8_t* mask1, int i0_stride, int i1_stride, float w00, float w01,
                      float w10, float w11, int n) {
  const PatchSums s = Accumulate<false>(I0, I1, nullptr, nullptr, mask0, mask1, i0_stride,
                                        i1_stride, w00, w01, w10, w11, n);
  return s.count == 0 ? kRejectedCost : s.squares;
}

float computePatchSsdMeanNorm(const uint8_t* I0, const uint8_t* I1, const uint8_t* mask0,
                              const uint8_t* mask1, int i0_stride, int i1_stride, float w00,
                              float w01, float w10, float w11, int n) {
  const PatchSums s = Accumulate<false>(I0, I1, nullptr, nullptr, mask0, mask1, i0_stride,
                                        i1_stride, w00, w01, w10, w11, n);
  if (s.count == 0) return kRejectedCost;
  // An even brightness change costs nothing: four differences of 5 give 100 - 20 * 20 / 4 = 0.
  // Differences of 1 and 3 give 10 - 16 / 2 = 2.
  return s.squares - s.sum * s.sum / s.count;
}

float computePatchGradient(const uint8_t* I0, const uint8_t* I1, const int16_t* I0x,
                           const int16_t* I0y, const uint8_t* mask0, const uint8_t* mask1,
                           int i0_stride, int i1_stride, float w00, float w01, float w10, float w11,
                           int n, float& dUx, float& dUy) {
  const PatchSums s =
      Accumulate<true>(I0, I1, I0x, I0y, mask0, mask1, i0_stride, i1_stride, w00, w01, w10, w11, n);
  if (s.count == 0) {
    // The outputs are set here too, so the caller's step never works with values left from an
    // earlier iteration.
    dUx = dUy = 0;
    return kRejectedCost;
  }
  dUx = s.gradient_x;
  dUy = s.gradient_y;
  return s.squares;
}

float computePatchGradientMeanNorm(const uint8_t* I0, const uint8_t* I1, const int16_t* I0x,
                                   const int16_t* I0y, const uint8_t* mask0, const uint8_t* mask1,
                                   int i0_stride, int i1_stride, float w00, float w01, float w10,
                                   float w11, int n, float sx, float sy, float& dUx, float& dUy) {
  const PatchSums s =
      Accumulate<true>(I0, I1, I0x, I0y, mask0, mask1, i0_stride, i1_stride, w00, w01, w10, w11, n);
  if (s.count == 0) {
    dUx = dUy = 0;
    return kRejectedCost;
  }
  // Equals the sum of Ix * (d - mean d), without a second pass over the pixels. For gradients 2
  // and 4 with differences 1 and 3, sx is 6 and the result is 14 - 4 * 6 / 2 = 2.
  dUx = s.gradient_x - s.sum * sx / s.count;
  dUy = s.gradient_y - s.sum * sy / s.count;
  return s.squares - s.sum * s.sum / s.count;
}

}  // namespace hqc::flow
