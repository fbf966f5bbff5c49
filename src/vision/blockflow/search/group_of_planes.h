// One block plane per pyramid level, searched from the coarsest level to the finest, each finer
// level predicted from the one above.
//
// The vector array of a search: its total length, 1 after a search (0 after WriteDefaults), then
// one part per level from the coarsest to the finest. A part is its own length, 1 + 3 * blocks,
// then x, y and sad per block in raster order. One search at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/blockflow/pyramid/frame_pyramid.h"
#include "vision/blockflow/search/motions.h"
#include "vision/blockflow/search/plane_of_blocks.h"

namespace hqc::block_flow {

// Component-wise medians of three vectors, or (ax, ay) when the medians form none of them.
void MedianVector(int& x, int& y, int ax, int ay, int bx, int by, int cx, int cy);

class GroupOfPlanes {
 public:
  // The block counts are those of the finest level.
  GroupOfPlanes(int blockWidth, int blockHeight, int levelCount, int pel, int searchFlags,
                int overlapX, int overlapY, int blockCountX, int blockCountY, int ratioX,
                int ratioY, int chromaSadScale);
  ~GroupOfPlanes();

  // Both pyramids need LevelCount() levels, and `vectors` ArraySize() ints.
  void Search(const FramePyramid& src, const FramePyramid& ref, int searchType, int searchRange,
              int finestSearchRange, int coherenceWeight, int weightSadLimit, int newVectorPenalty,
              int levelWeightScaling, bool useGlobalPredictor, int searchFlags, int* vectors,
              int verticalOffset, int zeroPenalty, int globalPenalty, int badSadThreshold,
              int badSearchRange);
  // Searches the finest level again from `motions`; returns FinestArraySize().
  int RecalculateFinest(const Motions& motions, const FramePyramid& src, const FramePyramid& ref,
                        int searchType, int searchRange, int coherenceWeight, int weightSadLimit,
                        int newVectorPenalty, int searchFlags, int* vectors, int verticalOffset,
                        int recalcSadThreshold, int predictorSmoothing);

  int ArraySize() const;
  int FinestArraySize() const;
  void WriteDefaults(int* vectors) const;
  std::vector<BlockVector> FinestVectors() const;
  // CV_32SC3, one row per block row of the level; empty for a level the group does not have.
  cv::Mat ExportLevel(int level) const;
  // Entry 0 is the finest level.
  std::vector<cv::Mat> ExportLevels() const;
  // Writes, after the finest part of a searched array of `length` ints, -1 and then the finest
  // vectors on a grid of half-size blocks: 3 ints per sub-block, each with its parent's vector and
  // a quarter of its SAD. False, writing nothing, when the array is shorter than
  // DividedArraySize().
  bool DivideFinest(int* vectors, size_t length) const;
  size_t DividedArraySize() const;

  // Whether every plane has the kernels its search calls.
  bool HasKernels() const;
  int LevelCount() const { return levelCount_; }
  const PlaneOfBlocks& Plane(int level) const { return *planes_[level]; }
  uint32_t SearchFlags() const { return searchFlags_; }

 private:
  // The planes keep the rest of the configuration.
  int blockWidth_;
  int blockHeight_;
  int levelCount_;
  uint32_t searchFlags_;
  std::vector<std::unique_ptr<PlaneOfBlocks>> planes_;
};

}  // namespace hqc::block_flow
