// Operations on equirectangular panoramas whose first and last columns are neighbours: turning
// them through remap tables, widening them with copies of the opposite edges, folding a widened
// image back, and blurring across the left/right edge. Preconditions are the caller's; OpenCV's
// own errors propagate.
#pragma once

#include <opencv2/core.hpp>

namespace hqc {

// The source padded with its last column on the left and its first on the right, the form that
// rotation tables (x shifted by +1) address.
namespace internal {
void PadWrapColumn(const cv::Mat& source, cv::Mat& padded);
}  // namespace internal

// Destination of the tables' size and the source's type; bilinear, border 0.
void RotatePano(const cv::Mat& source, const cv::Mat& map_x, const cv::Mat& map_y,
                cv::Mat& destination);
void RotatePanoInPlace(cv::Mat& pano, const cv::Mat& map_x, const cv::Mat& map_y);

// Box blur of `kernel` (width, height) that wraps round at the left and right, reflects at the top
// and bottom.
void WrapBoxBlur(cv::Size kernel, cv::Mat& image);

// Widens by m = rint(ratio * W) columns on each side, copies of the opposite edges. A ratio whose
// m is NaN, negative or above W raises cv::Error::StsOutOfRange and leaves the destination.
void WrapExtend(const cv::Mat& source, cv::Mat& destination, float ratio);
// Widens by int(0.1 * W) columns on each side.
void WrapExtendInPlace(cv::Mat& image);

// Folds an 8-bit image widened from a 2:1 panorama back to 2 * rows columns, blending each margin
// into the end it copies. The margin is (cols - 2 * rows) / 2.
void FoldWrapMargins(const cv::Mat& widened, cv::Mat& destination);
// Blends only rows first..last (inclusive); the other rows are the plain centre.
void FoldWrapMarginsRows(const cv::Mat& widened, cv::Mat& destination, int first, int last);
void FoldWrapMarginsInPlace(cv::Mat& widened);

// One CV_32FC2 table (x, y) of the rotation; the polar angle comes from the normalised vector.
void GetSphereRotateMapC2(float a, float b, float c, cv::Size size, cv::Mat& table);

}  // namespace hqc
