// One pass that prepares a raw mosaic for demosaicing: black level off, white balance, the
// per-position part of the vignette map, black level back on.
//
// The vignette map is CV_32FC1 of four stacked planes (one per cell position) of H × W gains over
// a coarse grid spanning the image. Each map cell's four gains are divided by their smallest
// (capped at 1000); that part is applied here, and its square root is handed back as
// `vignette_gain` for the caller, who applies it later. Black levels outside 0 … 65535 are
// refused with -10.
#pragma once

#include <opencv2/core.hpp>

#include "base/status.h"
#include "vision/isp/raw_params.h"

namespace hqc::isp {

struct RawProcessFlags {
  bool apply_white_balance = false;    // Divide by the colour's ratio to green.
  bool keep_black_subtracted = false;  // Otherwise the black level is added back.
  bool apply_vignette = false;         // When the map is not empty.
};

// Host matrices only. `vignette_gain` may be cv::noArray().
Status RawProcess(cv::InputArray raw, cv::OutputArray output, int raw_type,
                  const float white_balance[3], const float black_level[4],
                  const cv::Mat& vignette_map, cv::OutputArray vignette_gain,
                  RawProcessFlags flags);
Status RawProcess(cv::InputArray raw, cv::OutputArray output, const RawParams& params,
                  cv::OutputArray vignette_gain, RawProcessFlags flags);

namespace internal {

Status RawProcessCPU(const cv::Mat& raw, cv::Mat& output, int raw_type,
                     const float white_balance[3], const float black_level[4],
                     const cv::Mat& vignette_map, cv::Mat& vignette_gain, RawProcessFlags flags);

}  // namespace internal
}  // namespace hqc::isp
