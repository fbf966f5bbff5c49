#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "vision/blockflow/block_vector.h"

namespace hqc::block_flow {

// Vectors of an earlier search with the grid they came from, as the start of a recalculation.
class Motions {
 public:
  // `vectors` is a two-dimensional CV_32SC3 matrix of block vectors. Any other, or an empty one, is
  // logged and leaves the motions without vectors.
  Motions(const cv::Mat& vectors, int pel, int blockWidth, int blockHeight, int overlapX,
          int overlapY);

  bool Empty() const { return vectors_.empty(); }
  int Pel() const { return pel_; }
  int BlockCountX() const { return blockCountX_; }
  int BlockCountY() const { return blockCountY_; }
  int BlockWidth() const { return blockWidth_; }
  int BlockHeight() const { return blockHeight_; }
  int OverlapX() const { return overlapX_; }
  int OverlapY() const { return overlapY_; }
  // Row by row.
  const std::vector<BlockVector>& Vectors() const { return vectors_; }
  const BlockVector& At(int column, int row) const {
    return vectors_[static_cast<size_t>(row) * blockCountX_ + column];
  }

 private:
  int pel_;
  int blockCountX_ = 0;
  int blockCountY_ = 0;
  int blockWidth_;
  int blockHeight_;
  int overlapX_;
  int overlapY_;
  std::vector<BlockVector> vectors_;
};

}  // namespace hqc::block_flow
