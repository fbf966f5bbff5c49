/*
 * Runs the FDS engine over a sequence of frames: a coarse-to-fine patch search like the dense one,
 * with state carried from call to call. Row flags, patch costs, the stored flow and the temporal
 * filter survive a call and shape the next one, with frameCount telling how many calls have passed
 * since the last reset. calc therefore first drops what no longer fits the image or the scales,
 * then rebuilds the buffers, and only then walks the levels. Gradient weights, temporal filtering,
 * cost keeping and the sparse initial flow are optional steps along that path.
 */
#include "vision/flow/fds/fds_flow.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "vision/flow/inverse_search.h"
#include "vision/flow/levels.h"

namespace hqc::flow {
namespace {

constexpr char kCalc[] = "hqc::flow::FDSFlow::calc";
constexpr float kUnsetCost = 1e10f;

}  // namespace

FDSFlow::FDSFlow() { MakeRefiners(refiners); }

std::shared_ptr<FDSFlow> CreateFDSFlow(int preset) {
  auto fds = std::make_shared<FDSFlow>();
  ApplyPreset(*fds, preset);
  return fds;
}

// The order of the steps matters: the scales decide which kept state is stale, dropStaleState
// clears it, and prepareBuffers refills what it finds empty. An error raised on the way leaves
// frameCount as it was, since the count rises only at the end.
void FDSFlow::calc(cv::InputArray I0_, cv::InputArray I1_, cv::InputOutputArray flow_,
                   cv::InputArrayOfArrays masks_, cv::InputArray confidence_) {
  FlowInputs in = ReadFlowInputs(I0_, I1_, flow_, masks_, confidence_, kCalc);
  const cv::Mat& I0 = in.I0;
  ChooseEngineScales(*this, I0.size(), kCalc);
  // The scale choice may still refuse the image: the flow is made only after it.
  TakeFlowOutput(in, flow_);

  const int workers = cv::getNumThreads();
  // The kept flow always has the image's size, so that every step that reads or resizes into it
  // finds it, also when the first call brings no initial flow or the image size changes.
  if (storedFlow.size() != I0.size() || storedFlow.type() != CV_32FC2) {
    storedFlow = cv::Mat::zeros(I0.size(), CV_32FC2);
  }
  MakeRefiners(refiners);
  dropStaleState(I0.size(), in.masks.size() == 2);
  prepareBuffers(I0, in.I1, in.flow, in.has_initial_flow, in.masks);
  scaleUpdateRegions(I0.size());

  // Reads i0Pyramid, so it gives a size only after prepareBuffers.
  const cv::Size finest_grid = sparseGridSize(finestScale);
  const cv::Size filter_size = filterSparseFlow ? finest_grid : i0Pyramid[finestScale].size();
  // A filter of other dimensions is replaced by a new one, which loses its history. This happens
  // when the image, the finest scale, the patch grid or the choice between sparse and dense
  // filtering changes the size.
  if (useTemporalFilter && temporalFilter &&
      (temporalFilter->width() != filter_size.width ||
       temporalFilter->height() != filter_size.height)) {
    temporalFilter.reset();
  }
  if (useTemporalFilter && !temporalFilter) {
    const float lower = levelLowerBounds[finestScale].x;
    const float upper = levelUpperBounds[finestScale].x;
    // The sign makes the bin count come out non-negative whichever bound is larger, with ten bins
    // per pixel: bounds of -5 and 5 give (-5 - 5) * -10 = 100 bins.
    const float scale = lower < upper ? -10.0f : 10.0f;
    // Bounds that are no numbers, or too far apart for an int of bins, give the filter no bins:
    // no value enters it, as with equal bounds.
    const float bins = (lower - upper) * scale;
    const int bin_count = bins >= 0 && bins < 2147483648.0f ? static_cast<int>(bins) : 0;
    temporalFilter = std::make_shared<TemporalMedianFilter>(
        filter_size.width, filter_size.height, upper, scale, bin_count, temporalWindow);
  }

  uxPyramid[coarsestScale].setTo(0);
  uyPyramid[coarsestScale].setTo(0);
  buildConfidencePyramid(in.confidence);

  if (useGradientWeights) {
    // On the first call, or the first after a change of image size, no row flags exist. The finest
    // level is prepared ahead of the loop so that flagLowTextureRows has run once before
    // buildWeightedRows.
    if (frameCount == 0) {
      SetLevel(*this, finestScale);
      computeStructureTensor(finestScale);
      flagLowTextureRows();
    }
    buildWeightedRows();
  }

  for (int i = coarsestScale; i >= finestScale; --i) {
    SetLevel(*this, i);
    computeStructureTensor(i);
    const bool finest = i == finestScale;
    if ((useGradientWeights || useTemporalFilter) && finest) flagLowTextureRows();
    runPatchSearch(i, workers);
    // prepareBuffers fills patchCosts with 1e10 on the next call, so this frame's costs live on
    // only in the copy.
    if ((useCostTrigger || keepCosts) && !patchCosts[i].empty()) {
      patchCosts[i].convertTo(previousCosts[i], CV_32F);
    }
    // Sparse filtering takes place before FinishLevel, between the search and the densifying that
    // produces the level's final flow. Only the horizontal component is handed to the filter.
    if (useTemporalFilter && finest && filterSparseFlow) {
      if (keepPreviousFlow) {
        filterRows.assign(gridHeight, true);
        if (sparseInitialFlow) {
          computeSparseInitialFlow(workers);
        } else {
          // Densifies early so that storeFinestFlow keeps the flow as it is before the filter
          // update. FinishLevel gets its own densify callback for the same level, to be run on the
          // vectors as they stand after the update.
          densify(i, workers, uxPyramid[i], uyPyramid[i], nullptr);
          storeFinestFlow();
        }
      } else {
        flagApertureRows();
        joinFilterRows();
      }
      temporalFilter->Update(sparseUx.ptr<float>(), gridWidth, gridHeight, gridWidth, filterRows);
    }
    FinishLevel(
        *this, i, [&] { densify(i, workers, uxPyramid[i], uyPyramid[i], nullptr); },
        [&] { blendWithConfidence(i); });
    if (useTemporalFilter && finest && !filterSparseFlow) {
      // Stored before the filter update, so the next call starts from the flow as the search and
      // refinement left it.
      storeFinestFlow();
      filterRows.assign(levelHeight, true);
      temporalFilter->Update(uxPyramid[i].ptr<float>(), levelWidth, levelHeight, levelWidth,
                             filterRows);
    }
  }
  WriteFullFlow(uxPyramid[finestScale], uyPyramid[finestScale], finestScale, mergedFlow, in.flow);

  // The first three calls after a reset, with frameCount 0 to 2, flag no rows by motion. At a
  // width of 640 the threshold is 32 with the temporal filter alone and 53 with gradient weights,
  // where the integer division drops the fraction.
  if ((useGradientWeights || useTemporalFilter) && frameCount > 2) {
    const float threshold = useTemporalFilter && !useGradientWeights
                                ? static_cast<float>(I0.cols / 20.0)
                                : static_cast<float>(I0.cols / 12);
    flagSmallMotionRows(threshold);
  }
  ++frameCount;
}

void FDSFlow::storeFinestFlow() {
  // A local buffer serves as scratch space, so mergedFlow is left to the flow returned by calc.
  cv::Mat merged;
  WriteFullFlow(uxPyramid[finestScale], uyPyramid[finestScale], finestScale, merged, storedFlow);
}

// Clears only what does not fit this call; an empty container is the sign for the later steps to
// build it anew. On the very first call lastImageSize_ is empty and nothing counts as a size
// change.
void FDSFlow::dropStaleState(cv::Size image, bool has_masks) {
  const int levels = coarsestScale + 1;
  if (!lastImageSize_.empty() && image != lastImageSize_) {
    // What earlier frames left (row flags, costs, the call count that drives the first-call
    // rules) describes pictures of another size.
    frameCount = 0;
    smallMotionRows.clear();
    lowTextureRows.clear();
    apertureRows.clear();
    filterRows.clear();
    weightedRows.clear();
    rowMotion.clear();
    patchValidity.release();
  }
  lastImageSize_ = image;
  DropStaleMasks(*this, image, levels, has_masks);
  // Dropped also when this call brings an initial flow: the sparse initial flow and the given
  // flow do not rebuild every level.
  if (InitialFlowIsStale(*this, image, levels)) {
    initialUxPyramid.clear();
    initialUyPyramid.clear();
    givenUxPyramid.clear();
    givenUyPyramid.clear();
  }
  // Cost grids, point lists and the weighted rows follow the level count and sizes.
  const auto stale_grid = [&](const std::vector<cv::Mat>& grids) {
    // Stops at the shorter of the two level counts, since the stored grids may come from a call
    // with fewer levels. Empty grids do not count as stale.
    for (int i = finestScale; i < std::min<int>(levels, grids.size()); ++i) {
      const cv::Size level = LevelSize(image, i);
      const cv::Size grid(GridCount(level.width, patchSize, patchStride),
                          GridCount(level.height, patchSize, patchStride));
      if (!grids[i].empty() && grids[i].size() != grid) return true;
    }
    return false;
  };
  // Both cost lists go together, because prepareBuffers sizes them together and looks only at
  // patchCosts to decide.
  if (static_cast<int>(patchCosts.size()) != levels || stale_grid(patchCosts) ||
      stale_grid(previousCosts)) {
    patchCosts.clear();
    previousCosts.clear();
  }
  if (!pointMask.empty() && (pointMask.size() != LevelSize(image, finestScale) ||
                             static_cast<int>(levelPoints.size()) != levels)) {
    // Releasing the mask makes prepareBuffers call buildPointLists again when a sparse initial
    // flow is in use.
    pointMask.release();
    levelPoints.clear();
  }
}

void FDSFlow::prepareBuffers(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow,
                             bool has_initial_flow, const std::vector<cv::Mat>& masks) {
  const int n = coarsestScale + 1;
  ResizeLevelPyramids(*this, n);
  levelLowerBounds.assign(n, flowLowerBound);
  levelUpperBounds.assign(n, flowUpperBound);
  levelTextureThresholds.assign(n, textureThreshold);
  if (useGradientWeights) weightPyramid.resize(n);
  const bool costs = useCostTrigger || keepCosts;
  if (costs && patchCosts.empty()) {
    patchCosts.resize(n);
    previousCosts.resize(n);
    // Thresholds already set for a level are kept; only added levels get 1.
    costChangeThresholds.resize(n, 1.0f);
  }

  cv::Mat initial_source[2];
  cv::Mat given_source[2];
  if (has_initial_flow) {
    // With keepPreviousFlow the search's initial flow is the stored one, and the caller's flow
    // goes into the separate given levels. Before any frame has been stored, the initial flow is
    // therefore zero.
    if (keepPreviousFlow) {
      cv::split(storedFlow, initial_source);
      cv::split(flow, given_source);
      givenUxPyramid.resize(n);
      givenUyPyramid.resize(n);
    } else {
      cv::split(flow, initial_source);
    }
    initialUxPyramid.resize(n);
    initialUyPyramid.resize(n);
  }
  const bool two_masks = masks.size() == 2;
  const int b = borderSize;

  for (int i = 0; i < n; ++i) {
    const float f = static_cast<float>(1 << i);
    if (i >= finestScale) {
      const cv::Size size = LevelSize(I0.size(), i);
      // The two mask levels and the bordered one are kept apart, each while its size fits.
      const bool keep_masks =
          reuseMasks && mask0Pyramid[i].size() == size && mask1Pyramid[i].size() == size;
      ResizeImageLevel(*this, I0, I1, i, size);
      if (two_masks && !keep_masks) {
        const bool finest = i == finestScale;
        cv::resize(finest ? masks[0] : mask0Pyramid[i - 1], mask0Pyramid[i], size, 0, 0,
                   cv::INTER_NEAREST);
        cv::resize(finest ? masks[1] : mask1Pyramid[i - 1], mask1Pyramid[i], size, 0, 0,
                   cv::INTER_NEAREST);
      }
      if (i == finestScale) {
        CreateFinestBuffers(*this, size);
        if (useGradientWeights) {
          // One entry per whole stride covers the patch grid as long as the stride does not exceed
          // the patch size: a height of 60 with patch 8 and stride 4 has 14 grid rows, and 15 are
          // allocated.
          weightSum.create(size.height / patchStride, size.width / patchStride, CV_32F);
          rowWeight.create(size.height, size.width / patchStride, CV_32F);
        }
      }
      const cv::Size ext(size.width + 2 * b, size.height + 2 * b);
      // Tested apart from the masks, because a larger patch size can widen the border while the
      // level size stays the same.
      if (two_masks && !(reuseMasks && mask1ExtPyramid[i].size() == ext)) {
        AddBorder(mask1Pyramid[i], b, mask1ExtPyramid[i]);
      }
      const cv::Mat unusable = PrepareLevel(*this, i, size);
      if (useGradientWeights) {
        cv::Mat gx, gy;
        i0xPyramid[i].convertTo(gx, CV_32F);
        i0yPyramid[i].convertTo(gy, CV_32F);
        cv::Mat& weight = weightPyramid[i];
        switch (weightMode) {
          case 0:
            weight = cv::abs(gx);
            break;
          case 1:
            weight = cv::abs(gx) + cv::abs(gy);
            break;
          case 2:
            weight = gx.mul(gx);
            break;
          default:
            if (weight.size() != size || weight.type() != CV_32F) {
              weight = cv::Mat::zeros(size, CV_32F);
            }
            break;
        }
        cv::GaussianBlur(weight, weight, cv::Size(3, 3), 1.0);
        // Has to follow the blur, which would otherwise spread weight from usable neighbours back
        // into these pixels.
        if (!unusable.empty()) weight.setTo(0, unusable);
      }
      if (has_initial_flow) {
        // With a sparse initial flow the dense scaling below is skipped, so the levels need valid
        // zero matrices of their own.
        if (initialUxPyramid[i].empty()) {
          initialUxPyramid[i] = cv::Mat::zeros(size, CV_32F);
          initialUyPyramid[i] = cv::Mat::zeros(size, CV_32F);
        }
        if (keepPreviousFlow) {
          ScaleFlowToLevel(given_source, size, f, givenUxPyramid[i], givenUyPyramid[i]);
        }
        if (!sparseInitialFlow) {
          ScaleFlowToLevel(initial_source, size, f, initialUxPyramid[i], initialUyPyramid[i]);
        }
      }
      if (costs) {
        patchCosts[i].create(GridCount(size.height, patchSize, patchStride),
                             GridCount(size.width, patchSize, patchStride), CV_32F);
        // Reset in each call, so a patch that gets no cost in this frame reads as 1e10 and not as
        // the value of an earlier frame.
        patchCosts[i].setTo(kUnsetCost);
      }
    }
    if (useFlowBounds) {
      levelLowerBounds[i] *= 1.0f / (f * f);
      levelUpperBounds[i] *= 1.0f / (f * f);
    }
  }
  // The mask is empty before the first build and after dropStaleState released it; otherwise the
  // lists of earlier calls are used again.
  if (sparseInitialFlow && pointMask.empty()) buildPointLists();
}

void FDSFlow::computeStructureTensor(int level) {
  // The squared gradient is its own weight, whose sums are those of gx^2.
  const bool weighted = useGradientWeights && weightMode != 2;
  ComputePatchSums(*this, level, weighted ? &weightPyramid[level] : nullptr,
                   weighted ? &rowWeight : nullptr, weighted ? &weightSum : nullptr);
  if (useGradientWeights && weightMode == 2) {
    // Copies the grid as one packed run of gridWidth * gridHeight floats, so both buffers are read
    // without row gaps.
    std::copy_n(sumXX.ptr<float>(), static_cast<size_t>(gridWidth) * gridHeight,
                weightSum.ptr<float>());
  }
}

// Counts the whole patches that fit: an 80 x 60 level with patch 8 and stride 4 gives (80 - 8) / 4
// + 1 = 19 by 14. A level that is out of range or not built gives 0 x 0.
cv::Size FDSFlow::sparseGridSize(int level) const {
  if (level < 0 || level >= static_cast<int>(i0Pyramid.size()) || i0Pyramid[level].empty()) {
    return {0, 0};
  }
  return {(i0Pyramid[level].cols - patchSize) / patchStride + 1,
          (i0Pyramid[level].rows - patchSize) / patchStride + 1};
}

void FDSFlow::getSparseFlow(cv::Mat& x, cv::Mat& y) const {
  sparseUx.copyTo(x);
  sparseUy.copyTo(y);
}

// Each level halves the width, hence the logarithm: a width of 640 with patch 8 gives 1280 / 40 =
// 32 and level 5.
int FDSFlow::coarsestScaleForWidth(int width) const {
  // Below one patch per level, and for a patch of no size, there is no level above 0; the log
  // of a ratio past any int is cut where the pyramid ends anyway.
  const float ratio = 2.0f * static_cast<float>(width) / (5.0f * static_cast<float>(patchSize));
  if (patchSize < 1 || !(ratio >= 1)) return 0;
  return static_cast<int>(std::min(std::floor(std::log2(ratio)), 30.0f));
}

// The patch size must be set first, as coarsestScaleForWidth divides by it. For a width of 640, a
// finest scale of 2 gives patch 8 and levels 5 down to 3; a finest scale of 3 gives patch 12, a
// ratio of about 21.3 and levels 4 down to 0.
void FDSFlow::chooseScalesForSmallImage(int width) {
  const int old_finest = finestScale;
  patchSize = old_finest == 3 || old_finest == 4 ? 12 : 8;
  coarsestScale = coarsestScaleForWidth(width);
  finestScale = std::max(coarsestScale - (old_finest == 3 ? 4 : old_finest == 4 ? 5 : 2), 0);
}

void FDSFlow::thinMasks(std::vector<cv::Mat>& masks, int block, float ratio) const {
  ThinMasksByCoverage(masks, block, ratio);
}

void FDSFlow::releaseBuffers() { ReleaseSearchBuffers(*this); }

}  // namespace hqc::flow
