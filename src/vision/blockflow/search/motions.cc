/*
 * Copies a matrix of block vectors into a row-by-row array and keeps it with the pel and block
 * layout it belongs to. RecalculateLevel uses these to map old vectors onto its own grid.
 */
#include "vision/blockflow/search/motions.h"

#include "base/log.h"

namespace hqc::block_flow {

Motions::Motions(const cv::Mat& vectors, int pel, int blockWidth, int blockHeight, int overlapX,
                 int overlapY)
    : pel_(pel),
      blockWidth_(blockWidth),
      blockHeight_(blockHeight),
      overlapX_(overlapX),
      overlapY_(overlapY) {
  // A matrix of more dimensions has no rows and columns of blocks (both read -1).
  if (vectors.empty() || vectors.type() != CV_32SC3 || vectors.dims != 2) {
    // The block counts stay 0 here, so Empty() tells the caller that the input was refused.
    LOG(E) << "motions input flow is empty or type error";
    return;
  }
  blockCountX_ = vectors.cols;
  blockCountY_ = vectors.rows;
  vectors_.resize(static_cast<size_t>(blockCountX_) * blockCountY_);
  for (int row = 0; row < blockCountY_; ++row) {
    // Each row is addressed on its own because matrix rows need not be contiguous in memory.
    const auto* in = vectors.ptr<cv::Vec3i>(row);
    for (int column = 0; column < blockCountX_; ++column) {
      vectors_[static_cast<size_t>(row) * blockCountX_ + column] = {in[column][0], in[column][1],
                                                                    in[column][2]};
    }
  }
}

}  // namespace hqc::block_flow
