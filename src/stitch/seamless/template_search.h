// Displacement between the two belt images by template matching, strip by strip.
//
// The belt's rows are cut into 40 strips. In each, a 3 x 3 grid of patches of the first image is
// matched against the strip of the second by normalised correlation; the nine score maps are
// merged, and a dynamic-programming path picks one smooth chain of positions through all strips.
// No blending path calls this; the block matcher and the optical flow measure the seam there.
#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

namespace tvq::stitcher {

// Writes per row the displacement of the second image against the first, negated, into
// `firstMap` and zero into `secondMap` (both CV_32FC2 of the images' size, preallocated), rows
// between strip centres interpolated. Draws marker rectangles of the strips into both inputs.
// Images of two sizes or types, of another depth than 8-bit or float, too small for the strips'
// patches, or maps that are not such maps, change nothing.
// With `delay` the maps returned are those of two calls earlier (the first two calls return the
// first call's). The delay state is process-wide: no two delayed calls may run at once.
void searchSeamOffsetsByTemplate(cv::Mat& first, cv::Mat& second, cv::Mat& firstMap,
                                 cv::Mat& secondMap, bool delay);

// Merges nine score maps, row-major over the 3 x 3 patch grid, `columnStep` and `rowStep` apart:
// each position is the weighted mean of the maps that cover it (centre 1, edges 0.9, corners
// 0.8), then `columnStep` columns are cut off each side. Fewer than nine maps, maps that are not
// CV_32FC1, or a negative `columnStep` give an empty matrix.
cv::Mat combinePatchScores(const std::vector<cv::Mat>& scores, int columnStep, int rowStep);

// The chain of positions through the score maps of the 40 strips, as 41 points. A strip whose
// best score is above 0.7 fixes the chain at its best position; one at or below follows its
// neighbours through the accumulated scores. Fewer than 40 maps, or maps that are not CV_32FC1 of
// the first one's size, give an empty path.
void findOffsetPath(const std::vector<cv::Mat>& scores, std::vector<cv::Point>& path);
// Variants: a wide search (+-5 rows, +-100 columns, neighbours weighed down with distance, no
// fixing) and a strict one (threshold 0.8, +-5 rows and columns).
void findOffsetPathWide(const std::vector<cv::Mat>& scores, std::vector<cv::Point>& path);
void findOffsetPathStrict(const std::vector<cv::Mat>& scores, std::vector<cv::Point>& path);

// out(i, j) = in(clamp(i + rowShift), clamp(j + columnShift)) of a CV_32FC1 image; an image of
// another type leaves `out` alone.
void shiftRowsClamped(cv::Mat& out, const cv::Mat& in, int columnShift, int rowShift);

}  // namespace tvq::stitcher
