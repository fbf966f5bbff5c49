// The AVX2 form of the matcher's normalised scores. The build compiles this file alone for AVX2,
// with the universal intrinsics at that width and in a namespace of their own, so that none of its
// code is shared with the baseline's; it calls nothing inline from outside but the vector
// intrinsics and the always-inlined row scoring that the baseline form instantiates at its own
// width.
#include <immintrin.h>

#include <opencv2/core/hal/intrin.hpp>

#include "stitch/dynamic/ccoeff_normed_scores.h"
#include "stitch/dynamic/template_scores_wide.h"

namespace tvq::internal {
namespace {

// Read and written with the compiler's atomic built-ins, not std::atomic, whose inline members
// would be compiled here for AVX2.
bool wide_enabled = true;

// The AVX2 width for the shared row scoring.
struct Lanes4 {
  [[gnu::always_inline]] static cv::v_float64x4 Doubles(double x) { return cv::v256_setall_f64(x); }
  [[gnu::always_inline]] static cv::v_uint32x8 Unsigneds(unsigned x) {
    return cv::v256_setall_u32(x);
  }
  template <typename T>
  [[gnu::always_inline]] static auto LoadLow(const T* p) {
    return cv::v256_load_low(p);
  }
};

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
  return ScoreCcoeffNormedPositions<Lanes4>(row.out, row.sum_top, row.sum_bottom, row.sq_top,
                                            row.sq_bottom, row.templ_width, 0, row.cols, row.mean,
                                            row.inv_area, row.norm);
}

}  // namespace tvq::internal
