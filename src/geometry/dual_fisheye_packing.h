// Moving a stacked per-lens map into the coordinates of one dual-fisheye image and back.
//
// A stacked map is CV_32FC2 with lens 1 in rows [0, rows / 2) and lens 2 in the rest; each entry
// is (x, y) normalised in its own lens's image. In a side-by-side image lens 1 fills the left
// half, in a top-and-bottom image the upper half. An entry with neither coordinate above 0 has no
// source and is never changed; an entry with one of them above 0 is moved as a whole, so
// (0, 0.7) in the lower half becomes (0.5, 0.7).
//
// Rows are walked through their stride, so a region of a larger map changes only its own rows.
// A matrix that is not CV_32FC2 is left alone. Rows run in parallel; the calls return when all are
// done.
#pragma once

#include <opencv2/core/mat.hpp>

namespace hqc {

// x becomes 0.5 x, or 0.5 x + 0.5 in the lower half. `reserved` has no effect.
void PackMapToDualFisheyeHorizontal(cv::Mat& map, int reserved);

// The inverse: x becomes 2 x, or 2 (x - 0.5) in the lower half.
void UnpackMapFromDualFisheyeHorizontal(cv::Mat& map);

// y becomes 0.5 y, or 0.5 y + 0.5 in the lower half.
void PackMapToDualFisheyeVertical(cv::Mat& map);

}  // namespace hqc
