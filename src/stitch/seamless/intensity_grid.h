// The comparison windows of the intensity equalisation, on a reduced grid over the belt.
#pragma once

#include <opencv2/core/types.hpp>
#include <utility>
#include <vector>

namespace tvq::stitcher {

// Appends to `rects[row]` the window of grid row `row`: the rows row - 4 to row + 3, taken around
// the grid height since the belt is periodic along its rows, split in two where that wraps (the
// wrapped part first). Each part spans the columns that all its rows share, by `extents` (start
// and end column per grid row), both width / 2 when they share none, cut to the middle band of
// width / 2 +- width / 3. Parts are clipped to the grid; a part left empty is skipped, so a narrow
// grid cannot give a negative origin or width. A row outside the grid or `rects`, or extents
// for fewer rows than the grid has, append nothing. Rows of `rects` may be filled in parallel.
void buildIntensityGridRects(int row, int height, int width,
                             const std::vector<std::pair<int, int>>& extents,
                             std::vector<std::vector<cv::Rect>>& rects);

}  // namespace tvq::stitcher
