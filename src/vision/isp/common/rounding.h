// Single-precision values to 16-bit samples: to the nearest integer, ties to even, saturated.
// The scalar and vector forms give the same sample for every float, NaN included (it becomes 0).
#pragma once

#include <cstdint>
#include <opencv2/core/hal/intrin.hpp>

namespace hqc::isp {

// Below 2^23 adding 2^23 leaves no fraction, so the addition itself rounds in the default mode.
inline uint16_t SaturateRounded(float value) {
  constexpr float kNoFraction = 8388608.0F;
  if (!(value > 0)) return 0;
  if (value >= 65535) return 65535;
  return static_cast<uint16_t>((value + kNoFraction) - kNoFraction);
}

#if CV_SIMD
// The maximum takes its second operand when the first is NaN; the conversion rounds in the
// default mode, ties to even.
inline cv::v_int32 SaturateRounded(const cv::v_float32& value) {
  return cv::v_round(cv::v_min(cv::v_max(value, cv::vx_setzero_f32()), cv::vx_setall_f32(65535)));
}
#endif

}  // namespace hqc::isp
