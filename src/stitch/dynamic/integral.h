// Integral images (summed-area tables) of a sum and a squared sum, always both and never tilted.
//
// For a source of W x H elements and cn interleaved channels both tables have W + 1 columns,
// H + 1 rows and cn channels; sum(y, x) is the total of src over rows < y and columns < x, so row
// 0 and column 0 hold 0. Tables of 32-bit integers wrap modulo 2^32: a window sum taken from four
// corners in unsigned 32-bit arithmetic is exact while the true window sum is below 2^32.
//
// Failures are OpenCV errors (cv::Exception). The routines keep no state.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>

namespace tvq {

// Fills `sum` and `sqsum` from the two-dimensional `src`. A depth <= 0 picks the default: CV_32S
// sums for 8-bit sources and CV_64F otherwise; CV_32S squared sums. Of a positive value only the
// depth is used. An output that already has the right size and type is filled in place.
// Unsupported depth combinations fail with cv::Error::StsUnsupportedFormat.
void myIntegralImages(cv::InputArray src, cv::OutputArray sum, cv::OutputArray sqsum,
                      int sdepth = -1, int sqdepth = -1);

// The raw-buffer form: steps are in bytes, `width` counts pixels.
void myIntegral(int depth, int sdepth, int sqdepth, const uchar* src, size_t srcstep, uchar* sum,
                size_t sumstep, uchar* sqsum, size_t sqsumstep, int width, int height, int cn);

}  // namespace tvq
