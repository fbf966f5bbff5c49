/*
 * Finds the rows of one grid row's window, wrapped around the grid, then narrows each part to the
 * columns its rows share. Results are appended, so the caller sizes `rects` beforehand and clears
 * a row's list before building it again.
 */
#include "stitch/seamless/intensity_grid.h"

#include <algorithm>

namespace tvq::stitcher {
namespace {

constexpr int kHalfWindow = 4;

}  // namespace

void buildIntensityGridRects(int row, int height, int width,
                             const std::vector<std::pair<int, int>>& extents,
                             std::vector<std::vector<cv::Rect>>& rects) {
  if (row < 0 || row >= height || static_cast<size_t>(row) >= rects.size() ||
      extents.size() < static_cast<size_t>(height)) {
    return;
  }
  std::pair<int, int> ranges[2];
  int count = 0;
  // For a height of 100, row 2 gives 98 to 100 and 0 to 6, while row 98 gives 0 to 2 and 94 to
  // 100.
  if (row - kHalfWindow < 0) {
    ranges[count++] = {row - kHalfWindow + height, height};
  } else if (row + kHalfWindow > height) {
    ranges[count++] = {0, row + kHalfWindow - height};
  }
  ranges[count++] = {std::max(row - kHalfWindow, 0), std::min(row + kHalfWindow, height)};

  const int band_left = width / 2 - width / 3;
  const int band_right = width / 2 + width / 3;
  auto& out = rects[static_cast<size_t>(row)];
  for (int n = 0; n < count; ++n) {
    // A grid of fewer rows than the window wraps past its own start.
    const int first = std::clamp(ranges[n].first, 0, height);
    const int end = std::clamp(ranges[n].second, first, height);
    if (end == first) continue;
    int x0 = 0;
    int x1 = width;
    for (int r = first; r < end; ++r) {
      x0 = std::max(x0, extents[static_cast<size_t>(r)].first);
      x1 = std::min(x1, extents[static_cast<size_t>(r)].second);
    }
    // Both ends at the middle lie inside the band, so left equals right below and the part is
    // skipped.
    if (x0 > x1) x0 = x1 = width / 2;
    const int left = std::clamp(std::max(band_left, x0), 0, width);
    const int right = std::clamp(std::min(x1, band_right), 0, width);
    if (right <= left) continue;
    out.emplace_back(left, first, right - left, end - first);
  }
}

}  // namespace tvq::stitcher
