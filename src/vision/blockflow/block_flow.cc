/*
 * Computes block motion between two images by passing them through a chain of stages set up once
 * in the constructor. Each image becomes a super frame, a list of planes; a pair of these is
 * searched for vectors, which are copied out or converted to a flow in pixels. With recalculation,
 * the second search stage is built on the first and is the one called. The constructor also
 * decides whether the parameters can be used at all, and the calculating methods check that
 * verdict before they touch a stage. Plane buffers and vectors are members that successive calls
 * overwrite.
 */
#include "vision/blockflow/block_flow.h"

#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "vision/blockflow/pyramid/super.h"
#include "vision/blockflow/search/analyse.h"
#include "vision/blockflow/search/recalculate.h"

namespace hqc {
namespace {

// The search set-up of every block flow; per 8x8 block where a stage scales it.
constexpr int kSearchMethod = 4;
constexpr int kSearchRange = 2;
constexpr int kCoherenceWeight = 1000;
constexpr int kWeightSadLimit = 1200;
constexpr int kNewVectorPenalty = 50;
constexpr int kZeroPenalty = 50;
constexpr int kGlobalPenalty = 0;
constexpr int kBadSadThreshold = 10000;
constexpr int kBadSearchRange = 24;
constexpr int kLevelWeightScaling = 1;
constexpr int kPredictorSmoothing = 1;
constexpr int kInterpolationSixTap = 2;
constexpr int kReduceFilter = 2;

}  // namespace

// The order matters: the level count goes into the super stage, which the search stage takes,
// which in turn the recalculation takes. The stages are built even for refused parameters, and
// usable_ then keeps the calculations away from them.
BlockFlow::BlockFlow(int width, int height, bool chroma, int blockSize, int overlap,
                     bool recalculate, int recalcOverlap, int recalcSadThreshold, int pel)
    : chroma_(chroma),
      width_(width),
      height_(height),
      blockWidth_(blockSize),
      blockHeight_(blockSize),
      overlapX_(overlap),
      overlapY_(overlap),
      pel_(pel),
      recalcSadThreshold_(recalcSadThreshold) {
  // An overlap of a whole block leaves no step between blocks, and a negative one would pad the
  // pyramid by a negative amount.
  const bool overlapValid = overlap >= 0 && overlap < blockSize &&
                            (!recalculate || (recalcOverlap >= 0 && recalcOverlap < blockSize));
  const bool sizeValid = width >= 1 && height >= 1;
  const bool gridValid = overlapValid && sizeValid;
  if (gridValid) {
    // Counts the whole blocks that fit. A width of 640 with blocks of 16 and an overlap of 8 gives
    // 632 / 8 = 79 columns, and a height of 480 gives 59 rows.
    blockCountX_ = (width - overlap) / (blockSize - overlap);
    blockCountY_ = (height - overlap) / (blockSize - overlap);
    // An image too narrow for one block gets zero levels, which makes the object unusable below.
    levelCount_ = blockCountX_ <= 0
                      ? 0
                      : block_flow::LargestLevelCount(blockCountX_, blockCountY_, blockSize,
                                                      blockSize, overlap, overlap);
  } else if (!sizeValid) {
    LOG(V) << "blockflow: no image of " << width << " x " << height;
  } else {
    LOG(V) << "blockflow: overlap " << overlap << " (recalculation " << recalcOverlap
           << ") does not fit block size " << blockSize;
  }
  // A grid without step pads nothing; the stages still check and log the rest.
  const int pad = gridValid && !recalculate ? overlap : 0;
  super_ = std::make_shared<block_flow::Super>(width, height, chroma, pad, pad, levelCount_, pel,
                                               kInterpolationSixTap, kReduceFilter);
  analyse_ = std::make_shared<block_flow::Analyse>(
      super_, blockSize, blockSize, recalculate ? 0 : overlap, recalculate ? 0 : overlap, chroma, 0,
      false, 0, kSearchMethod, kSearchRange, 0, kCoherenceWeight, kWeightSadLimit,
      kLevelWeightScaling, true, kNewVectorPenalty, kZeroPenalty, kGlobalPenalty, kBadSadThreshold,
      kBadSearchRange);
  if (recalculate) {
    // From here the members describe the recalculated grid, because that is the one the vectors
    // are returned on.
    overlapX_ = overlapY_ = recalcOverlap;
    if (gridValid) {
      blockCountX_ = (width - recalcOverlap) / (blockSize - recalcOverlap);
      blockCountY_ = (height - recalcOverlap) / (blockSize - recalcOverlap);
    }
    recalculate_ = std::make_shared<block_flow::Recalculate>(
        analyse_, recalcSadThreshold, blockSize, blockSize, recalcOverlap, recalcOverlap,
        kPredictorSmoothing, kSearchMethod, kSearchRange, kCoherenceWeight, kNewVectorPenalty, 0,
        kWeightSadLimit);
  }
  // A grid of fewer than two blocks a side drops its overlap in the stage that searches it, and the
  // vectors come out on that grid.
  if (gridValid) {
    blockCountX_ = recalculate_ ? recalculate_->BlockCountX() : analyse_->BlockCountX();
    blockCountY_ = recalculate_ ? recalculate_->BlockCountY() : analyse_->BlockCountY();
  }
  // A 4:2:0 frame of odd height has no whole chroma rows for its last luma row.
  const bool frameValid = !chroma || height % 2 == 0;
  if (!frameValid) LOG(V) << "blockflow: a 4:2:0 frame needs an even height, not " << height;
  usable_ = frameValid && gridValid && levelCount_ >= 1 && analyse_->Usable() &&
            (!recalculate_ || recalculate_->Usable());
}

BlockFlow::~BlockFlow() = default;

bool BlockFlow::InputValid(const cv::Mat& image) const {
  // A chroma frame stacks its quarter-size planes under the luma, so a height of 480 means 720
  // rows. The 64-bit product cannot overflow for a large height.
  const int64_t rows = chroma_ ? int64_t{height_} * 3 / 2 : height_;
  if (image.empty() || image.cols != width_ || image.rows != rows || image.channels() != 1 ||
      image.depth() != CV_8U) {
    LOG(E) << "blockflow: input image error";
    return true;
  }
  return false;
}

void BlockFlow::GetSuperFrame(const cv::Mat& image, std::vector<cv::Mat>& planes) {
  if (!usable_) {
    LOG(E) << "blockflow: parameters unusable, nothing computed";
    return;
  }
  if (InputValid(image)) return;
  super_->GetFrame(image, planes);
}

// Builds both super frames into the member buffers, then shares the path of CalcFromSuper. If the
// first frame fails, the second isn't built, and `flow` is left alone.
void BlockFlow::Calc(const cv::Mat& first, const cv::Mat& second, cv::Mat& flow, bool toFlow,
                     bool resize) {
  if (!usable_) {
    LOG(E) << "blockflow: parameters unusable, nothing computed";
    return;
  }
  if (InputValid(first) || InputValid(second)) return;
  if (!super_->GetFrame(first, firstSuper_) || !super_->GetFrame(second, secondSuper_)) return;
  CalcFromSuper(firstSuper_, secondSuper_, flow, toFlow, resize);
}

void BlockFlow::CalcFromSuper(const std::vector<cv::Mat>& first, const std::vector<cv::Mat>& second,
                              cv::Mat& flow, bool toFlow, bool resize) {
  if (!usable_) {
    LOG(E) << "blockflow: parameters unusable, nothing computed";
    return;
  }
  if (!super_->HasLayout(first) || !super_->HasLayout(second)) {
    LOG(E) << "super error!";
    return;
  }
  // Only one stage is called here: the recalculation was handed analyse_ when it was constructed.
  const bool searched = recalculate_ ? recalculate_->Calc(first, second, vectors_)
                                     : analyse_->Calc(first, second, vectors_);
  if (!searched) return;

  if (!toFlow) {
    // A deep copy, so the caller's result survives the next call, which rewrites vectors_.
    vectors_.copyTo(flow);
    return;
  }
  flow.create(vectors_.rows, vectors_.cols, CV_32FC2);
  // Vectors count in steps of 1/pel pixel. With pel 2, a vector of (3, -4) becomes a flow of (1.5,
  // -2); the third component, the SAD, is dropped.
  const auto scale = static_cast<float>(pel_);
  for (int row = 0; row < vectors_.rows; ++row) {
    const auto* in = vectors_.ptr<cv::Vec3i>(row);
    auto* out = flow.ptr<cv::Vec2f>(row);
    for (int column = 0; column < vectors_.cols; ++column) {
      out[column] = {static_cast<float>(in[column][0]) / scale,
                     static_cast<float>(in[column][1]) / scale};
    }
  }
  // Only the grid is stretched, for instance from 79 x 59 to 640 x 480. The values already are
  // image pixels and must not be scaled along with it.
  if (resize) cv::resize(flow, flow, cv::Size(width_, height_), 0, 0, cv::INTER_LINEAR);
}

}  // namespace hqc
