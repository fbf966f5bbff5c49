// The bodies of the row kernels, compiled once per form: the including file names the form's
// namespace in HQC_ISP_ROW_FORM and sets up the vector width before it includes this. All that is
// defined here has internal linkage, so that no form's code stands in for another's at link time;
// for the same reason it calls nothing inline from outside but the vector intrinsics, which sit in
// a namespace of their width.
#ifndef HQC_ISP_ROW_FORM
#error "HQC_ISP_ROW_FORM names the form's namespace"
#endif

#include <opencv2/core/hal/intrin.hpp>

#include "vision/isp/common/row_kernels.h"

namespace hqc::isp::HQC_ISP_ROW_FORM {
namespace {

template <typename T>
T Smaller(T a, T b) {
  return b < a ? b : a;
}

// Single-precision values to 16-bit samples: to the nearest integer, ties to even, saturated.
// The scalar and vector forms give the same sample for every float, NaN included (it becomes 0).
// Below 2^23 adding 2^23 leaves no fraction, so the addition itself rounds in the default mode.
uint16_t SaturateRounded(float value) {
  constexpr float kNoFraction = 8388608.0F;
  if (!(value > 0)) return 0;
  if (value >= 65535) return 65535;
  return static_cast<uint16_t>((value + kNoFraction) - kNoFraction);
}

#if CV_SIMD
// The maximum takes its second operand when the first is NaN; the conversion rounds in the
// default mode, ties to even.
cv::v_int32 SaturateRounded(const cv::v_float32& value) {
  return cv::v_round(cv::v_min(cv::v_max(value, cv::vx_setzero_f32()), cv::vx_setall_f32(65535)));
}
#endif

// The vector form takes the same single-precision steps as the scalar one on a register's worth
// of pixels at a time.
void TransformRow(uint16_t* pixels, int count, const float m[9], uint16_t cap) {
  int x = 0;
#if CV_SIMD
  const int lanes = cv::v_uint16::nlanes;
  const cv::v_uint16 caps = cv::vx_setall_u16(cap);
  cv::v_float32 weights[9];
  for (int i = 0; i < 9; ++i) weights[i] = cv::vx_setall_f32(m[i]);
  for (; x + lanes <= count; x += lanes) {
    uint16_t* pixel = pixels + 3 * x;
    cv::v_uint16 channels[3];
    cv::v_load_deinterleave(pixel, channels[0], channels[1], channels[2]);
    cv::v_float32 low[3], high[3];
    for (int c = 0; c < 3; ++c) {
      cv::v_uint32 a, b;
      cv::v_expand(channels[c], a, b);
      low[c] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(a));
      high[c] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(b));
    }
    cv::v_uint16 results[3];
    for (int k = 0; k < 3; ++k) {
      const cv::v_float32* w = weights + 3 * k;
      const cv::v_float32 sum_low = w[0] * low[0] + w[1] * low[1] + w[2] * low[2];
      const cv::v_float32 sum_high = w[0] * high[0] + w[1] * high[1] + w[2] * high[2];
      results[k] =
          cv::v_min(cv::v_pack_u(SaturateRounded(sum_low), SaturateRounded(sum_high)), caps);
    }
    cv::v_store_interleave(pixel, results[0], results[1], results[2]);
  }
#endif
  for (uint16_t* pixel = pixels + 3 * x; x < count; ++x, pixel += 3) {
    const float c0 = pixel[0], c1 = pixel[1], c2 = pixel[2];
    for (int k = 0; k < 3; ++k) {
      pixel[k] =
          Smaller(SaturateRounded(m[3 * k] * c0 + m[3 * k + 1] * c1 + m[3 * k + 2] * c2), cap);
    }
  }
}

template <bool kWithGain>
void ProcessRowOf(const uint16_t* source, uint16_t* target, int cells, const RowSteps& steps) {
  int i = 0;
#if CV_SIMD
  const int lanes = cv::v_uint16::nlanes;
  const int half = cv::v_float32::nlanes;
  cv::v_float32 black[2], ratio[2], add[2];
  for (int dx = 0; dx < 2; ++dx) {
    black[dx] = cv::vx_setall_f32(steps.black[dx]);
    ratio[dx] = cv::vx_setall_f32(steps.ratio[dx]);
    add[dx] = cv::vx_setall_f32(steps.add[dx]);
  }
  for (; i + lanes <= cells; i += lanes) {
    cv::v_uint16 samples[2];
    cv::v_load_deinterleave(source + 2 * i, samples[0], samples[1]);
    for (int dx = 0; dx < 2; ++dx) {
      cv::v_uint32 parts[2];
      cv::v_expand(samples[dx], parts[0], parts[1]);
      cv::v_int32 rounded[2];
      for (int p = 0; p < 2; ++p) {
        cv::v_float32 value =
            (cv::v_cvt_f32(cv::v_reinterpret_as_s32(parts[p])) - black[dx]) / ratio[dx];
        if constexpr (kWithGain) value = value * cv::vx_load(steps.gains[dx] + i + p * half);
        rounded[p] = SaturateRounded(value + add[dx]);
      }
      samples[dx] = cv::v_pack_u(rounded[0], rounded[1]);
    }
    cv::v_store_interleave(target + 2 * i, samples[0], samples[1]);
  }
#endif
  for (; i < cells; ++i) {
    for (int dx = 0; dx < 2; ++dx) {
      float value = (source[2 * i + dx] - steps.black[dx]) / steps.ratio[dx];
      if constexpr (kWithGain) value = value * steps.gains[dx][i];
      target[2 * i + dx] = SaturateRounded(value + steps.add[dx]);
    }
  }
}

void ProcessRow(const uint16_t* source, uint16_t* target, int cells, const RowSteps& steps) {
  if (steps.gains[0]) {
    ProcessRowOf<true>(source, target, cells, steps);
  } else {
    ProcessRowOf<false>(source, target, cells, steps);
  }
}

void RowPairGains(const MapRows& rows, int cells, float* __restrict gains) {
  const float u = rows.u;
  const float* weights = rows.left_weights;
  int i = 0;
#if CV_SIMD
  const int lanes = cv::v_float32::nlanes;
  const cv::v_float32 one = cv::vx_setall_f32(1);
  const cv::v_float32 upper = cv::vx_setall_f32(u), lower = cv::vx_setall_f32(1 - u);
  for (; i + lanes <= cells; i += lanes) {
    const cv::v_float32 t = cv::vx_load(weights + i);
    const cv::v_float32 w00 = upper * t, w01 = upper * (one - t), w10 = lower * t,
                        w11 = lower * (one - t);
    for (int k = 0; k < 4; ++k) {
      const float* top = rows.top[k] + i;
      const float* bottom = rows.bottom[k] + i;
      const cv::v_float32 gain = w00 * cv::vx_load(top) + w01 * cv::vx_load(top + cells) +
                                 w10 * cv::vx_load(bottom) + w11 * cv::vx_load(bottom + cells);
      cv::v_store(gains + k * cells + i, gain);
    }
  }
#endif
  for (; i < cells; ++i) {
    const float t = weights[i];
    const float w00 = u * t, w01 = u * (1 - t), w10 = (1 - u) * t, w11 = (1 - u) * (1 - t);
    for (int k = 0; k < 4; ++k) {
      const float* top = rows.top[k] + i;
      const float* bottom = rows.bottom[k] + i;
      gains[k * cells + i] =
          w00 * top[0] + w01 * top[cells] + w10 * bottom[0] + w11 * bottom[cells];
    }
  }
}

void CellMeanRow(const uint16_t* __restrict top, const uint16_t* __restrict bottom,
                 uint16_t* __restrict means, int cells) {
  int j = 0;
#if CV_SIMD
  // Read as 32-bit lanes, each holds one cell's row: on a little-endian machine its left sample
  // low, its right one high.
  const int lanes = cv::v_uint16::nlanes;
  const int half = cv::v_uint32::nlanes;
  const cv::v_uint32 low_half = cv::vx_setall_u32(0xFFFF);
  const auto cell_sums = [&](int at) {
    const cv::v_uint32 a = cv::v_reinterpret_as_u32(cv::vx_load(top + 2 * at));
    const cv::v_uint32 b = cv::v_reinterpret_as_u32(cv::vx_load(bottom + 2 * at));
    return ((a & low_half) + (a >> 16) + (b & low_half) + (b >> 16)) >> 2;
  };
  for (; j + lanes <= cells; j += lanes) {
    cv::v_store(means + j, cv::v_pack(cell_sums(j), cell_sums(j + half)));
  }
#endif
  for (; j < cells; ++j) {
    means[j] = static_cast<uint16_t>(
        (static_cast<uint32_t>(top[2 * j]) + top[2 * j + 1] + bottom[2 * j] + bottom[2 * j + 1]) >>
        2);
  }
}

}  // namespace

extern const RowKernels kRowKernels = {TransformRow, ProcessRow, RowPairGains, CellMeanRow};

}  // namespace hqc::isp::HQC_ISP_ROW_FORM
