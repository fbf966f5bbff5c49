// One configuration of the hierarchical block search, checked against a pyramid, and its
// calculation on two super frames made with that pyramid's parameters.
//
// Parameters per 8x8 block (coherence weight, SAD limit, bad-SAD threshold) are scaled to the
// block area. Parameter problems are logged at VERBOSE and construction goes on; those that a
// search cannot run with, and weights whose scaled value leaves the int range, leave the analysis
// unusable, and its calculations then log an error and
// return without output. One calculation at a time.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/blockflow/pyramid/frame_pyramid.h"
#include "vision/blockflow/pyramid/super.h"
#include "vision/blockflow/search/group_of_planes.h"

namespace hqc::block_flow {

// Whether a search has luma kernels for a block size.
bool IsAllowedBlockSize(int width, int height);
// The block grid of a search over `width` x `height`: blocks spaced by block size less overlap.
// A grid of fewer than two blocks in either direction drops its overlaps (they become 0) and
// counts whole blocks. A step of 0 or less gives no block.
void SearchGrid(int width, int height, int blockWidth, int blockHeight, int& overlapX,
                int& overlapY, int& blockCountX, int& blockCountY);
// The levels, coarsest last, at which a grid of blockCountX x blockCountY blocks still holds one
// block in both directions when the area it covers is halved per level.
int LargestLevelCount(int blockCountX, int blockCountY, int blockWidth, int blockHeight,
                      int overlapX, int overlapY);
// `value` given per 8x8 block, for a block of `blockWidth` x `blockHeight`: value * area / 64.
// False, leaving `scaled` alone, when that leaves the int range.
bool ScalePerBlock(int value, int blockWidth, int blockHeight, int& scaled);
// searchMethod 0..7 as the pattern flag of a search, and its range.
int SearchTypeOf(int searchMethod);
int SearchRangeOf(int searchMethod, int range);
// Lays `pyramid` over the planes of a super frame: one luma matrix, or three with chroma, each
// 8-bit with the columns and at least the rows of the pyramid's levels. Logs "super error!" and
// returns false otherwise.
bool LoadSuperFrame(FramePyramid& pyramid, int planeSet, const std::vector<cv::Mat>& planes);

class Analyse {
 public:
  Analyse(const std::shared_ptr<Super>& super, int blockWidth, int blockHeight, int overlapX,
          int overlapY, bool chroma, int requestedLevels, bool backward, int chromaSadScale,
          int searchMethod, int searchRange, int finestSearchRange, int coherenceWeight,
          int weightSadLimit, int levelWeightScaling, bool useGlobalPredictor, int newVectorPenalty,
          int zeroPenalty, int globalPenalty, int badSadThreshold, int badSearchRange);

  // Builds both super frames with the analysis's own pyramid parameters, then runs Calc.
  void GetFrame(const cv::Mat& first, const cv::Mat& second, cv::Mat& vectors);
  // The finest level's vectors, CV_32SC3 of BlockCountY() rows and BlockCountX() columns. False,
  // with `vectors` untouched, when a super frame is refused.
  bool Calc(const std::vector<cv::Mat>& first, const std::vector<cv::Mat>& second,
            cv::Mat& vectors);
  // Every level's vectors, entry 0 the finest.
  bool CalcLevels(const std::vector<cv::Mat>& first, const std::vector<cv::Mat>& second,
                  std::vector<cv::Mat>& levels);
  bool loadSrcFrame(FramePyramid& pyramid, const std::vector<cv::Mat>& planes);

  bool Usable() const { return usable_; }
  int BlockWidth() const { return blockWidth_; }
  int BlockHeight() const { return blockHeight_; }
  int Pel() const { return pel_; }
  int LevelCount() const { return levelCount_; }
  bool Backward() const { return backward_; }
  int SearchFlags() const { return searchFlags_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int OverlapX() const { return overlapX_; }
  int OverlapY() const { return overlapY_; }
  int BlockCountX() const { return blockCountX_; }
  int BlockCountY() const { return blockCountY_; }
  int HPad() const { return hPad_; }
  int VPad() const { return vPad_; }
  int SearchType() const { return searchType_; }
  int SearchRange() const { return searchRange_; }
  int FinestSearchRange() const { return finestSearchRange_; }
  int CoherenceWeight() const { return coherenceWeight_; }
  int WeightSadLimit() const { return weightSadLimit_; }
  int BadSadThreshold() const { return badSadThreshold_; }
  const GroupOfPlanes& Planes() const { return *groupOfPlanes_; }
  const Super& OwnSuper() const { return *ownSuper_; }

 private:
  bool Search(const std::vector<cv::Mat>& first, const std::vector<cv::Mat>& second);

  int blockWidth_;
  int blockHeight_;
  int pel_ = 0;
  int levelCount_ = 0;
  bool backward_ = false;
  int searchFlags_ = 0;
  int width_ = 0;
  int height_ = 0;
  int overlapX_;
  int overlapY_;
  int blockCountX_ = 0;
  int blockCountY_ = 0;
  int ratioY_;
  int ratioX_;
  int chromaSadScale_;
  int hPad_ = 0;
  int vPad_ = 0;
  std::shared_ptr<GroupOfPlanes> groupOfPlanes_;
  int searchType_ = 0;
  int searchRange_ = 0;
  int finestSearchRange_ = 0;
  int coherenceWeight_ = 0;
  int weightSadLimit_ = 0;
  int newVectorPenalty_ = 0;
  int levelWeightScaling_ = 0;
  bool useGlobalPredictor_ = false;
  int globalPenalty_ = 0;
  int zeroPenalty_ = 0;
  int badSadThreshold_ = 0;
  int badSearchRange_ = 0;
  std::unique_ptr<FramePyramid> srcPyramid_;
  std::unique_ptr<FramePyramid> refPyramid_;
  int planeSet_ = kPlaneY;
  std::shared_ptr<Super> ownSuper_;
  bool usable_ = true;
  std::vector<int> vectorArray_;
};

}  // namespace hqc::block_flow
