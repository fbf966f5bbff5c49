/*
 * Sets up a search of the finest level on a new block grid and runs it from the vectors of an
 * earlier analysis. The constructor takes frame size, padding, pel, direction and chroma use from
 * that analysis, scales the thresholds to the block, and clears usable_ when a parameter cannot
 * work. Calc refuses to run without that flag; otherwise it picks its starting vectors, loads the
 * two pyramids and hands them to the group of planes. GetFrame turns two images into super frames
 * first and then goes through Calc.
 */
#include "vision/blockflow/search/recalculate.h"

#include <cstdint>

#include "base/log.h"

namespace hqc::block_flow {

Recalculate::Recalculate(const std::shared_ptr<Analyse>& analyse, int recalcSadThreshold,
                         int blockWidth, int blockHeight, int overlapX, int overlapY,
                         int predictorSmoothing, int searchMethod, int searchRange,
                         int coherenceWeight, int newVectorPenalty, int chromaSadScale,
                         int weightSadLimit)
    : blockWidth_(blockWidth),
      blockHeight_(blockHeight),
      pel_(analyse->Pel()),
      backward_(analyse->Backward()),
      searchFlags_(analyse->SearchFlags()),
      width_(analyse->Width()),
      height_(analyse->Height()),
      overlapX_(overlapX),
      overlapY_(overlapY),
      chromaSadScale_(chromaSadScale),
      hPad_(analyse->HPad()),
      vPad_(analyse->VPad()),
      analyse_(analyse),
      predictorSmoothing_(predictorSmoothing) {
  // Chroma takes part here exactly when it does in the analysis; the plane ratios below are then
  // 2, otherwise 1.
  const bool chroma = (analyse->SearchFlags() & kSearchChroma) != 0;
  planeSet_ = chroma ? kPlanesYuv : kPlaneY;
  ratioX_ = ratioY_ = 1 + chroma;
  const int analysisLevels = analyse->LevelCount();
  ownSuper_ =
      std::make_shared<Super>(width_, height_, chroma, hPad_, vPad_, analysisLevels, pel_, 2, 2);
  srcPyramid_ = std::make_unique<FramePyramid>(analysisLevels, width_, height_, pel_, hPad_, vPad_,
                                               planeSet_, ratioX_, ratioY_);
  refPyramid_ = std::make_unique<FramePyramid>(analysisLevels, width_, height_, pel_, hPad_, vPad_,
                                               planeSet_, ratioX_, ratioY_);
  if (!IsAllowedBlockSize(blockWidth, blockHeight)) {
    LOG(V) << "BlockRecalc: Invalid block size: " << blockWidth << " x " << blockHeight;
    usable_ = false;
  }

  // A whole block of overlap leaves no step between blocks.
  if (int64_t{blockWidth_} - overlapX_ <= 0 || int64_t{blockHeight_} - overlapY_ <= 0) {
    // The subtraction is done in 64 bits because a large negative overlap would overflow int.
    usable_ = false;
  }
  SearchGrid(width_, height_, blockWidth_, blockHeight_, overlapX_, overlapY_, blockCountX_,
             blockCountY_);
  if (blockCountX_ < 1 || blockCountY_ < 1) usable_ = false;
  levelCount_ = 1;

  // Both start at 0 because the || below stops at the first weight that does not fit, and
  // weightSadLimit_ would then have no value.
  coherenceWeight_ = weightSadLimit_ = 0;
  if (!ScalePerBlock(coherenceWeight, blockWidth_, blockHeight_, coherenceWeight_) ||
      !ScalePerBlock(weightSadLimit, blockWidth_, blockHeight_, weightSadLimit_)) {
    LOG(V) << "BlockRecalc: a weight scaled to the block leaves the int range";
    usable_ = false;
  }
  newVectorPenalty_ = newVectorPenalty;
  searchType_ = SearchTypeOf(searchMethod);
  searchRange_ = SearchRangeOf(searchMethod, searchRange);
  // Replaces the flags copied from the analysis. Only direction and chroma carry over, so a bit
  // such as kSearchCoarsest does not reach this search.
  searchFlags_ = (backward_ ? static_cast<int>(kSearchBackward) : 0) |
                 (chroma ? static_cast<int>(kSearchChroma) : 0);

  // Built even when usable_ is already false, so that Planes() has an object to refer to.
  groupOfPlanes_ = std::make_shared<GroupOfPlanes>(blockWidth_, blockHeight_, 1, pel_, searchFlags_,
                                                   overlapX_, overlapY_, blockCountX_, blockCountY_,
                                                   ratioX_, ratioY_, chromaSadScale_);
  if (!groupOfPlanes_->HasKernels() || !analyse->Usable()) usable_ = false;

  // A block past 2^31 samples has no kernel; its threshold only has to stay defined.
  const int64_t area = static_cast<int64_t>(blockWidth_) * blockHeight_;
  // With the area inside 32 bits its product with the threshold fits 64. The shift by 6 divides by
  // the 64 samples of an 8x8 block: 16x16 with 200 gives 256 * 200 >> 6 = 800.
  bool thresholdFits = area >= INT32_MIN && area <= INT32_MAX;
  int64_t threshold = thresholdFits ? (area * recalcSadThreshold) >> 6 : 0;
  thresholdFits = thresholdFits && threshold >= INT32_MIN && threshold <= INT32_MAX;
  // At ratio 2 each way the two chroma planes together hold half as many samples as luma, and a
  // quarter of twice the threshold is that half. For 800, scale 0 adds 400, scale 1 adds 200 and
  // scale -1 adds 800.
  if (chroma && thresholdFits) {
    int64_t u = 2 * threshold;
    if (chromaSadScale > 0) {
      // Shifting by 64 or more is undefined, so from 63 up the value that a full shift ends at is
      // written out.
      u = chromaSadScale >= 63 ? (u < 0 ? -1 : 0) : u >> chromaSadScale;
    } else if (chromaSadScale < 0) {
      // Past 30 places any threshold but 0 leaves the int range.
      const bool far = chromaSadScale < -30;
      if (far && u != 0) thresholdFits = false;
      // u is at most 2^32 in size here, so 30 places keep the product within 2^62.
      u = far ? 0 : u * (int64_t{1} << -chromaSadScale);
    }
    threshold += u / 4;
  }
  // Luma alone may fit while its sum with chroma does not, hence a second range test.
  if (!thresholdFits || threshold < INT32_MIN || threshold > INT32_MAX) {
    LOG(V) << "BlockRecalc: the SAD threshold scaled to the block leaves the int range";
    usable_ = false;
  }
  recalcSadThreshold_ = static_cast<int>(threshold);
}

// Loads either pyramid: Calc uses it for the reference frame as well as the source.
bool Recalculate::LoadSrcFrame(const std::vector<cv::Mat>& planes, FramePyramid& pyramid) {
  return LoadSuperFrame(pyramid, planeSet_, planes);
}

bool Recalculate::Calc(const std::vector<cv::Mat>& first, const std::vector<cv::Mat>& second,
                       cv::Mat& vectors) {
  if (!usable_) {
    LOG(E) << "BlockRecalc: parameters unusable, nothing searched";
    return false;
  }
  // Copies the matrix header only, so start shares the caller's data. The grid size alone decides
  // whether it is used.
  cv::Mat start = vectors;
  if (start.empty() || start.cols != analyse_->BlockCountX() ||
      start.rows != analyse_->BlockCountY()) {
    // A fresh matrix keeps the analysis from writing into the caller's vectors, which must survive
    // a later failure.
    start = cv::Mat();
    if (!analyse_->Calc(first, second, start)) return false;
  }
  const Motions motions(start, analyse_->Pel(), analyse_->BlockWidth(), analyse_->BlockHeight(),
                        analyse_->OverlapX(), analyse_->OverlapY());
  if (motions.Empty()) return false;
  if (!LoadSrcFrame(first, *srcPyramid_) || !LoadSrcFrame(second, *refPyramid_)) return false;

  vectorArray_.assign(static_cast<size_t>(groupOfPlanes_->ArraySize()), 0);
  groupOfPlanes_->RecalculateFinest(motions, *srcPyramid_, *refPyramid_, searchType_, searchRange_,
                                    coherenceWeight_, weightSadLimit_, newVectorPenalty_,
                                    searchFlags_, vectorArray_.data(), 0, recalcSadThreshold_,
                                    predictorSmoothing_);
  // The first write to `vectors`; each failure above returns before it.
  vectors = groupOfPlanes_->ExportLevel(0);
  return true;
}

void Recalculate::GetFrame(const cv::Mat& first, const cv::Mat& second, cv::Mat& vectors) {
  std::vector<cv::Mat> firstPlanes, secondPlanes;
  ownSuper_->GetFrame(first, firstPlanes);
  ownSuper_->GetFrame(second, secondPlanes);
  Calc(firstPlanes, secondPlanes, vectors);
}

}  // namespace hqc::block_flow
