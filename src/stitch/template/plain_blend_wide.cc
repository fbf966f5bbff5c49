// The AVX2 form of the plain BGR blend's lens samples. The build compiles this file alone for AVX2,
// with the universal intrinsics at that width and in a namespace of their own, so that none of its
// code is shared with the baseline's; it calls nothing inline from outside but the vector
// intrinsics and the bilinear weights, a template that it instantiates only over their types.
#include <immintrin.h>

#include <opencv2/core/hal/intrin.hpp>

#include "geometry/bilinear_weights.h"
#include "stitch/template/plain_blend_wide.h"

namespace tvq::stitcher::internal {
namespace {

// Read and written with the compiler's atomic built-ins, not std::atomic, whose inline members
// would be compiled here for AVX2.
bool wide_enabled = true;

// Brings eight coordinates of one clamped axis into [0, size - 1], and gives their two taps.
void Clamp(cv::v_float32x8& v, int size, cv::v_int32x8& first, cv::v_int32x8& second) {
  const auto last = cv::v256_setall_f32(static_cast<float>(size) - 1);
  v = cv::v_select(v < last, v, last);  // NaN lands on the last index.
  v = cv::v_select(v > cv::v256_setzero_f32(), v, cv::v256_setzero_f32());
  first = cv::v_trunc(v);
  second = cv::v_min(first + cv::v256_setall_s32(1), cv::v256_setall_s32(size - 1));
}

}  // namespace

bool HasWideBgrBlend() { return __builtin_cpu_supports("avx2"); }

bool WideBgrBlendEnabled() {
  return __atomic_load_n(&wide_enabled, __ATOMIC_RELAXED) && HasWideBgrBlend();
}

void EnableWideBgrBlend(bool enabled) {
  __atomic_store_n(&wide_enabled, enabled, __ATOMIC_RELAXED);
}

uint32_t AddWideBgrRun(const WideBgrRun& run) {
  uint32_t left = 0;
  const auto bit = cv::v256_setall_s32(run.lens_bit);
  const auto zero_f = cv::v256_setzero_f32();
  const auto ones = cv::v256_setall_f32(1);
  const auto byte = cv::v256_setall_s32(0xff);
  const auto cols = cv::v256_setall_f32(static_cast<float>(run.cols));
  const auto rows = cv::v256_setall_f32(static_cast<float>(run.rows));
  const auto step = cv::v256_setall_s32(static_cast<int>(run.step));
  const auto right_edge = cv::v256_setall_s32(run.cols - 1);
  for (int j = 0, group = 0; j + 8 <= run.pixels; j += 8, ++group) {
    const auto alphas = cv::v256_load(run.alpha + j);
    const auto covered = (cv::v_reinterpret_as_s32(cv::v256_load_expand_q(run.bits + j)) & bit) !=
                         cv::v256_setzero_s32();
    const auto taking = cv::v_reinterpret_as_f32(covered) & (alphas > zero_f);
    if (cv::v_signmask(taking) == 0) continue;
    cv::v_float32x8 x, y;
    cv::v_load_deinterleave(run.entries + 2 * j, x, y);
    x = x * cols;
    y = y * rows;
    cv::v_int32x8 x0, x1, y0, y1;
    Clamp(x, run.cols, x0, x1);
    Clamp(y, run.rows, y0, y1);
    // Each tap is read as the word at its first byte.
    if (!cv::v_check_all(x1 < right_edge)) {
      left |= 1u << group;
      continue;
    }
    cv::v_float32x8 w00, w10, w01, w11;
    BilinearWeightsAt(x, y, x0, y0, ones, w00, w10, w01, w11);
    const auto top = y0 * step, bottom = y1 * step;
    const auto left_column = x0 + x0 + x0, right_column = x1 + x1 + x1;
    const auto* base = reinterpret_cast<const int*>(run.data);
    const auto words = [&](const cv::v_int32x8& at) {
      return cv::v_int32x8(_mm256_i32gather_epi32(base, at.val, 1));
    };
    const auto t0 = words(top + left_column), t1 = words(top + right_column);
    const auto b0 = words(bottom + left_column), b1 = words(bottom + right_column);
    const auto w = alphas & taking;
    const auto channel = [&](const cv::v_int32x8& word, auto ch) {
      return cv::v_cvt_f32(cv::v_shr<8 * decltype(ch)::value>(word) & byte);
    };
    const auto add = [&](auto ch) {
      const auto sum = ((channel(t1, ch) * w10 + channel(t0, ch) * w00) + channel(b0, ch) * w01) +
                       channel(b1, ch) * w11;
      const auto p = cv::v_cvt_f32(cv::v_trunc(sum) & byte);
      float* sums = run.sums[decltype(ch)::value] + j;
      cv::v_store(sums, cv::v256_load(sums) + p * w);
    };
    add(std::integral_constant<int, 0>{});
    add(std::integral_constant<int, 1>{});
    add(std::integral_constant<int, 2>{});
    cv::v_store(run.weights + j, cv::v256_load(run.weights + j) + w);
  }
  return left;
}

}  // namespace tvq::stitcher::internal
