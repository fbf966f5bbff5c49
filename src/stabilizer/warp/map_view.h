// A warp map tells, for each node of an equirectangular grid, where in a lens's picture that
// direction is seen. The map of a camera stacks the blocks of its lenses from top to bottom.
#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>

namespace calmtrack {

// Results of this library's operations, beside 0.
inline constexpr int kFailed = -1;
inline constexpr int kWrongMapSize = -2;

// Cells that the caller owns.
template <typename Cell>
struct BasicMapView {
  // The matrix must have the cells' type.
  static BasicMapView Of(cv::Mat& map) {
    return {map.ptr<Cell>(), map.rows, map.cols, static_cast<int64_t>(map.step / sizeof(Cell))};
  }

  Cell* Row(int64_t row) const { return data + row * stride; }

  // Whether every cell has a place of its own: a view with no cells has, and one without memory
  // or whose rows are closer than its width has not.
  bool HasOwnCells() const { return rows <= 0 || cols <= 0 || (data != nullptr && stride >= cols); }

  // The block of one lens, when each has `block_rows` rows.
  BasicMapView Block(int64_t lens, int64_t block_rows) const {
    return {Row(lens * block_rows), block_rows, cols, stride};
  }

  Cell* data = nullptr;
  int64_t rows = 0;
  int64_t cols = 0;
  int64_t stride = 0;  // From one row to the next, in cells.
};

// Source positions (x, y): pixels, or normalised so that the last pixel is 1.
using MapView = BasicMapView<cv::Vec2f>;

// Displacements (x, y) in sixteenths of a source pixel.
using GridMapView = BasicMapView<cv::Vec2s>;

}  // namespace calmtrack
