// The dynamic stitcher's masks of an 8-bit belt, computed a band of rows at a time.
#pragma once

#include <opencv2/core.hpp>

namespace tvq::dynamic_stitcher {

// Rows [y0, y1) of the texture mask (255 where `blurred` differs from `source` by more than 8)
// and of the detail mask (255 there, and where either 3 x 3 Sobel derivative of `blurred`, with
// replicated borders and saturated to 8 bits, exceeds 10). All four images are single-channel
// 8-bit of one size; the derivatives read the rows next to the band.
void DetailMaskRows(const cv::Mat& source, const cv::Mat& blurred, cv::Mat& texture,
                    cv::Mat& detail, int y0, int y1);

}  // namespace tvq::dynamic_stitcher
