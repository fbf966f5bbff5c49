// The parameters of one raw image: its Bayer layout, levels, exposure, neutral and corrections.
//
// Black levels are indexed by cell position k = 2 × (row mod 2) + (column mod 2), colours by
// 0 red, 1 green, 2 blue. A copy shares the vignette map's pixels.
#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>

#include "vision/isp/color/color_profile.h"

namespace hqc {

struct DngImageParams {
  // The largest white level less the highest black level of the cell.
  float UsableRange() const;
  // The correlated colour temperature of `asShotNeutral`, in kelvin, by the colour profile's
  // matrices, which it reads even when the profile is not valid: the empty profile gives NaN.
  float GetColorTemperature() const;

  int32_t rawType = 0;  // 0 GRBG, 1 RGGB, 2 BGGR, 3 GBRG.
  float blackLevel[4] = {};
  float whiteLevel = 65535;
  uint32_t iso = 0;
  float exposureTime = 0;  // Seconds.
  float fNumber = 0;
  float asShotNeutral[3] = {1, 1, 1};  // The white-balance values of red, green and blue.
  ColorProfile colorProfile;
  float baseEv = 0;
  float evBias = 0;
  // Four stacked planes of per-position gains, CV_32FC1, one per cell position.
  cv::Mat vignetteMap;
  std::string offset;  // The calibration offset of the lenses.
};

namespace isp {
using RawParams = hqc::DngImageParams;
}  // namespace isp

}  // namespace hqc
