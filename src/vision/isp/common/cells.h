// Loops over the 2×2 cells and rows of images, spread over the TBB workers.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <opencv2/core.hpp>

#include "base/log.h"
#include "base/status.h"

namespace hqc::isp {

// Calls body(y) for every even row y; the body handles rows y and y + 1.
template <typename Body>
void ForEachRowPair(int rows, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<int>(0, rows / 2),
                    [&](const tbb::blocked_range<int>& range) {
                      for (int pair = range.begin(); pair != range.end(); ++pair) body(2 * pair);
                    });
}

// Calls body(y) for every row y.
template <typename Body>
void ForEachRow(int rows, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<int>(0, rows), [&](const tbb::blocked_range<int>& range) {
    for (int y = range.begin(); y != range.end(); ++y) body(y);
  });
}

// A raw image must be made of whole cells.
inline Status CheckWholeCells(const cv::Mat& raw) {
  if (raw.rows % 2 != 0 || raw.cols % 2 != 0) {
    LOG(V) << "hqc: raw image of odd size.";
    return Status(kInvalidParam);
  }
  return Status();
}

// Position k of the sample at (row, column) in its cell.
constexpr int PositionOf(int row, int column) { return ((row & 1) << 1) | (column & 1); }

}  // namespace hqc::isp
