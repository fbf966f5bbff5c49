// Quick 8-bit grey previews of raw mosaics without demosaicing: one grey value per 2×2 cell,
// mapped through the S-shaped tone table.
#pragma once

#include <opencv2/core.hpp>

#include "base/status.h"

namespace hqc::isp {

// Luminance of each cell (BT.709 weights in 16-bit fixed point), at half or full resolution.
// The output must exist as CV_8UC1 of the right size. Host or GPU matrices.
Status FastGoodGray(cv::InputArray input, cv::OutputArray output, int raw_type, int max_value,
                    bool full_resolution);
// The mean of each cell's four samples, at half resolution; allocates the output.
Status FastHalfGray(cv::InputArray input, cv::OutputArray output, int max_value);
// Cell means brightened so that their mean lands at 18.42 % of the range above black.
Status FastBrightHalfGray(const cv::Mat& input, cv::Mat& output, int max_value, int black_level);

namespace common {
Status FastGoodGrayCPU(const cv::Mat& input, cv::Mat& output, int raw_type, int max_value,
                       bool full_resolution);
Status FastHalfGrayCPU(const cv::Mat& input, cv::Mat& output, int max_value);
}  // namespace common

}  // namespace hqc::isp
