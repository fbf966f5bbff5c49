// A second search of the finest level on a block grid of its own, usually overlapping, starting
// from an analysis's vectors instead of from a coarser level.
//
// Each block starts from the old vectors around its centre (interpolated bilinearly with
// predictorSmoothing 1, else the nearest) and runs the patterns of `searchMethod` only when that
// start matches worse than the SAD threshold. Runs on the calling thread; one calculation at a
// time, and its analysis must not be used elsewhere meanwhile.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/blockflow/pyramid/frame_pyramid.h"
#include "vision/blockflow/pyramid/super.h"
#include "vision/blockflow/search/analyse.h"
#include "vision/blockflow/search/group_of_planes.h"

namespace hqc::block_flow {

class Recalculate {
 public:
  // The threshold, coherence weight and SAD limit are per 8x8 block; one whose value for the
  // block leaves the int range leaves the recalculation unusable.
  Recalculate(const std::shared_ptr<Analyse>& analyse, int recalcSadThreshold, int blockWidth,
              int blockHeight, int overlapX, int overlapY, int predictorSmoothing, int searchMethod,
              int searchRange, int coherenceWeight, int newVectorPenalty, int chromaSadScale,
              int weightSadLimit);

  // Builds both super frames with the recalculation's own pyramid, then runs Calc.
  void GetFrame(const cv::Mat& first, const cv::Mat& second, cv::Mat& vectors);
  // `vectors` holds the starting vectors when it has the analysis's grid; otherwise the analysis
  // runs first. On success it becomes the vectors of this grid, CV_32SC3. False, with `vectors`
  // untouched, when the super frames are refused or a start of the analysis's grid is not
  // CV_32SC3.
  bool Calc(const std::vector<cv::Mat>& first, const std::vector<cv::Mat>& second,
            cv::Mat& vectors);
  bool LoadSrcFrame(const std::vector<cv::Mat>& planes, FramePyramid& pyramid);

  bool Usable() const { return usable_; }
  int BlockCountX() const { return blockCountX_; }
  int BlockCountY() const { return blockCountY_; }
  int OverlapX() const { return overlapX_; }
  int OverlapY() const { return overlapY_; }
  int CoherenceWeight() const { return coherenceWeight_; }
  int WeightSadLimit() const { return weightSadLimit_; }
  int RecalcSadThreshold() const { return recalcSadThreshold_; }
  int SearchType() const { return searchType_; }
  int SearchRange() const { return searchRange_; }
  const GroupOfPlanes& Planes() const { return *groupOfPlanes_; }

 private:
  int blockWidth_;
  int blockHeight_;
  int pel_;
  int levelCount_ = 1;
  bool backward_;
  int searchFlags_;
  int width_;
  int height_;
  int overlapX_;
  int overlapY_;
  int blockCountX_ = 0;
  int blockCountY_ = 0;
  int ratioY_;
  int ratioX_;
  int chromaSadScale_;
  int hPad_;
  int vPad_;
  std::shared_ptr<Super> ownSuper_;
  std::shared_ptr<Analyse> analyse_;
  std::shared_ptr<GroupOfPlanes> groupOfPlanes_;
  int coherenceWeight_;
  int searchType_;
  int searchRange_;
  int newVectorPenalty_;
  int predictorSmoothing_;
  int recalcSadThreshold_;
  int weightSadLimit_;
  int planeSet_;
  std::unique_ptr<FramePyramid> srcPyramid_;
  std::unique_ptr<FramePyramid> refPyramid_;
  bool usable_ = true;
  std::vector<int> vectorArray_;
};

}  // namespace hqc::block_flow
