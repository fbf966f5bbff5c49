// Records that the block matcher and the dynamic stitcher exchange. Rectangles are in pixels of
// the belt they were measured on; displacements run from the left belt to the right belt.
#pragma once

#include <cstdint>
#include <opencv2/core/types.hpp>
#include <vector>

namespace tvq::dynamic_stitcher {

// A candidate displacement of a run of blocks. Lists of them are sorted on rank, largest first.
struct BlockMatch {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  float dx = 0;
  float dy = 0;
  float correlation = 0;
  float rank = 0;

  cv::Rect rect() const { return {x, y, width, height}; }
  void setRect(const cv::Rect& r) {
    x = r.x;
    y = r.y;
    width = r.width;
    height = r.height;
  }
};

// The best placement of one block in its own search window; all zero for a block not searched.
struct BlockPeak {
  float correlation = 0;
  float dx = 0;
  float dy = 0;
  float centerX = 0;
  float centerY = 0;
};

// A refined displacement of one block row; a score of 0 means none was found.
struct RefinedOffset {
  float dx = 0;
  float dy = 0;
  float score = 0;
};

// One flag per block row (or per block of a row). A byte each, so that tasks owning different
// rows never write the same word.
using RowFlags = std::vector<uint8_t>;

using MatchLists = std::vector<std::vector<BlockMatch>>;
using RectLists = std::vector<std::vector<cv::Rect>>;

}  // namespace tvq::dynamic_stitcher
