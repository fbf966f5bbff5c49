// The AVX2 form of the matcher's normalised scores. The build compiles this file alone for AVX2,
// with the universal intrinsics at that width and in a namespace of their own, so that none of its
// code is shared with the baseline's; it calls nothing inline from outside but the vector
// intrinsics.
#include <immintrin.h>

#include <opencv2/core/hal/intrin.hpp>

#include "stitch/dynamic/template_scores_wide.h"

namespace tvq::internal {
namespace {

// Read and written with the compiler's atomic built-ins, not std::atomic, whose inline members
// would be compiled here for AVX2.
bool wide_enabled = true;

// The window sums of four neighbouring positions from the rows of a table at the window's top and
// bottom, modulo 2^32, as doubles.
cv::v_float64x4 WindowSums4(const uint32_t* top, const uint32_t* bottom, int j, int width) {
  using namespace cv;
  const v_uint32x8 s = v256_load_low(top + j) - v256_load_low(top + j + width) -
                       v256_load_low(bottom + j) + v256_load_low(bottom + j + width);
  // Unsigned to double, exactly: flip the sign bit, convert as signed, add 2^31 back.
  const v_int32x8 flipped = v_reinterpret_as_s32(s ^ v256_setall_u32(0x80000000u));
  return v_cvt_f64(flipped) + v256_setall_f64(2147483648.0);
}

}  // namespace

bool HasWideScores() { return __builtin_cpu_supports("avx2"); }

bool WideScoresEnabled() {
  return __atomic_load_n(&wide_enabled, __ATOMIC_RELAXED) && HasWideScores();
}

void EnableWideScores(bool enabled) { __atomic_store_n(&wide_enabled, enabled, __ATOMIC_RELAXED); }

int MulConjPairsWide(const float* a, const float* b, float* c, int pairs) {
  // Products of two floats are exact in double, so each sum or difference is rounded once, as in
  // the baseline form, whichever order the lanes take.
  const auto two = [](const float* x, const float* y, float* out) {
    const __m256d ax = _mm256_cvtps_pd(_mm_loadu_ps(x));
    const __m256d by = _mm256_cvtps_pd(_mm_loadu_ps(y));
    // (re a * re b, im a * im b) and (im a * re b, re a * im b) for each of the two numbers.
    const __m256d same = _mm256_mul_pd(ax, by);
    const __m256d crossed = _mm256_mul_pd(_mm256_permute_pd(ax, 0b0101), by);
    const __m256d re = _mm256_hadd_pd(same, crossed);
    const __m256d im = _mm256_hsub_pd(same, crossed);
    _mm_storeu_ps(out, _mm256_cvtpd_ps(_mm256_blend_pd(re, im, 0b1010)));
  };
  int k = 0;
  for (; k + 4 <= pairs; k += 4) {
    two(a + 2 * k, b + 2 * k, c + 2 * k);
    two(a + 2 * k + 4, b + 2 * k + 4, c + 2 * k + 4);
  }
  return k;
}

int ScoreCcoeffNormedRowWide(const CcoeffNormedRow& row) {
  using namespace cv;
  const v_float64x4 mean = v256_setall_f64(row.mean);
  const v_float64x4 inv_area = v256_setall_f64(row.inv_area);
  const v_float64x4 norm = v256_setall_f64(row.norm);
  const v_float64x4 zero = v256_setzero_f64();
  const v_float64x4 one = v256_setall_f64(1.0);
  const v_float64x4 minus_one = v256_setall_f64(-1.0);
  const v_float64x4 half = v256_setall_f64(0.5);
  const v_float64x4 eps = v256_setall_f64(1.1920928955078125e-6);
  const v_float64x4 near = v256_setall_f64(1.125);
  int j = 0;
  for (; j + 4 <= row.cols; j += 4) {
    v_float64x4 num = v_cvt_f64(v256_load_low(row.out + j));
    const v_float64x4 s = WindowSums4(row.sum_top, row.sum_bottom, j, row.templ_width);
    const v_float64x4 m2 = (s * s) * inv_area;
    num = num - s * mean;
    const v_float64x4 q = WindowSums4(row.sq_top, row.sq_bottom, j, row.templ_width);
    const v_float64x4 diff = q - m2;
    const v_float64x4 d = v_select(diff < zero, zero, diff);
    const v_float64x4 scaled = eps * q;
    const v_float64x4 floor = v_select(scaled < half, scaled, half);
    const v_float64x4 t = v_select(d <= floor, zero, v_sqrt(d) * norm);
    const v_float64x4 a = v_abs(num);
    const v_float64x4 sign = v_select(num > zero, one, minus_one);
    const v_float64x4 value = v_select(a < t, num / t, v_select(a < t * near, sign, zero));
    v_store_low(row.out + j, v_cvt_f32(value));
  }
  return j;
}

}  // namespace tvq::internal
