// The dynamic stitcher's blur and masks of an 8-bit belt, computed a band of rows at a time.
#pragma once

#include <opencv2/core.hpp>

namespace tvq::dynamic_stitcher {

// Row y of `src` (single-channel 8-bit) blurred into `out` as cv::GaussianBlur with a 5 x 5
// kernel and sigma 1 blurs an image that is not a region of a larger one, borders reflected.
void GaussianRow(const cv::Mat& src, int y, uchar* out);

// Rows [y0, y1) of the texture mask (255 where `blurred` differs from `source` by more than 8)
// and of the detail mask (255 there, and where either 3 x 3 Sobel derivative of `blurred`, with
// replicated borders and saturated to 8 bits, exceeds 10). All four images are single-channel
// 8-bit of one size; the derivatives read the rows next to the band.
void DetailMaskRows(const cv::Mat& source, const cv::Mat& blurred, cv::Mat& texture,
                    cv::Mat& detail, int y0, int y1);

// One row of both masks, from the source row and the blurred rows above it, at it and below it
// (the row itself at the belt's ends), all `cols` wide.
void DetailMaskRow(const uchar* source, const uchar* above, const uchar* here, const uchar* below,
                   uchar* texture, uchar* detail, int cols);

}  // namespace tvq::dynamic_stitcher
