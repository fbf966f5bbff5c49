#include "vision/flow/fds/fds_flow.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "vision/flow/levels.h"

namespace hqc::flow {
namespace {

constexpr char kCalc[] = "hqc::flow::FDSFlow::calc";
constexpr int kRefinerCount = 10;
constexpr float kUnsetCost = 1e10f;

}  // namespace

FDSFlow::FDSFlow() {
  for (int i = 0; i < kRefinerCount; ++i) refiners.push_back(CreateVariationalRefinement());
}

std::shared_ptr<FDSFlow> CreateFDSFlow(int preset) {
  auto fds = std::make_shared<FDSFlow>();
  fds->patchSize = 8;
  fds->borderSize = std::max(fds->borderSize, 8);
  struct Preset {
    int finest, stride, descent, refinement;
  };
  static constexpr Preset kPresets[] = {{2, 4, 12, 0}, {2, 4, 16, 5}, {1, 3, 25, 5}};
  if (preset >= 0 && preset < 3) {
    fds->finestScale = kPresets[preset].finest;
    fds->patchStride = kPresets[preset].stride;
    fds->gradDescentIterations = kPresets[preset].descent;
    fds->refinementIterations = kPresets[preset].refinement;
  }
  return fds;
}

void FDSFlow::setLevel(int level) {
  levelWidth = i0Pyramid[level].cols;
  levelHeight = i0Pyramid[level].rows;
  gridWidth = GridCount(levelWidth, patchSize, patchStride);
  gridHeight = GridCount(levelHeight, patchSize, patchStride);
}

void FDSFlow::calc(cv::InputArray I0_, cv::InputArray I1_, cv::InputOutputArray flow_,
                   cv::InputArrayOfArrays masks_, cv::InputArray confidence_) {
  FlowInputs in = ReadFlowInputs(I0_, I1_, flow_, masks_, confidence_, kCalc);
  const cv::Mat& I0 = in.I0;
  const cv::Mat& I1 = in.I1;
  cv::Mat& flow = in.flow;
  const bool has_initial_flow = in.has_initial_flow;
  const std::vector<cv::Mat>& masks = in.masks;
  const cv::Mat& confidence = in.confidence;

  ScaleChoice choice{finestScale, coarsestScale, patchSize};
  ChooseScales(I0.size(), maxCoarsestScale, choice, kCalc);
  finestScale = choice.finest;
  coarsestScale = choice.coarsest;
  patchSize = choice.patch_size;
  borderSize = std::max(borderSize, patchSize);

  const int workers = cv::getNumThreads();
  // The kept flow always has the image's size, so that every step that reads or resizes into it
  // finds it, also when the first call brings no initial flow or the image size changes.
  if (storedFlow.size() != I0.size() || storedFlow.type() != CV_32FC2) {
    storedFlow = cv::Mat::zeros(I0.size(), CV_32FC2);
  }
  if (refiners.empty()) {
    for (int i = 0; i < kRefinerCount; ++i) refiners.push_back(CreateVariationalRefinement());
  }
  dropStaleState(I0.size(), has_initial_flow, masks.size() == 2);
  prepareBuffers(I0, I1, flow, has_initial_flow, masks);
  scaleUpdateRegions(I0.size());

  const cv::Size finest_grid = sparseGridSize(finestScale);
  const cv::Size filter_size = filterSparseFlow ? finest_grid : i0Pyramid[finestScale].size();
  if (useTemporalFilter && temporalFilter &&
      (temporalFilter->width() != filter_size.width ||
       temporalFilter->height() != filter_size.height)) {
    temporalFilter.reset();
  }
  if (useTemporalFilter && !temporalFilter) {
    const float lower = levelLowerBounds[finestScale].x;
    const float upper = levelUpperBounds[finestScale].x;
    const float scale = lower < upper ? -10.0f : 10.0f;
    temporalFilter = std::make_shared<TemporalMedianFilter>(
        filter_size.width, filter_size.height, upper, scale,
        static_cast<int>((lower - upper) * scale), temporalWindow);
  }

  uxPyramid[coarsestScale].setTo(0);
  uyPyramid[coarsestScale].setTo(0);
  buildConfidencePyramid(confidence);

  if (useGradientWeights) {
    if (frameCount == 0) {
      setLevel(finestScale);
      computeStructureTensor(finestScale);
      flagLowTextureRows();
    }
    buildWeightedRows();
  }

  for (int i = coarsestScale; i >= finestScale; --i) {
    setLevel(i);
    computeStructureTensor(i);
    const bool finest = i == finestScale;
    if ((useGradientWeights || useTemporalFilter) && finest) flagLowTextureRows();
    runPatchSearch(i, workers);
    if ((useCostTrigger || keepCosts) && !patchCosts[i].empty()) {
      patchCosts[i].convertTo(previousCosts[i], CV_32F);
    }
    cv::Mat sx(gridHeight, gridWidth, CV_32F, sparseUx.ptr<float>());
    cv::Mat sy(gridHeight, gridWidth, CV_32F, sparseUy.ptr<float>());
    if (useTemporalFilter && finest && filterSparseFlow) {
      if (keepPreviousFlow) {
        filterRows.assign(gridHeight, true);
        if (sparseInitialFlow) {
          computeSparseInitialFlow(workers);
        } else {
          densify(i, workers, uxPyramid[i], uyPyramid[i], nullptr);
          storeFinestFlow();
        }
      } else {
        flagApertureRows();
        joinFilterRows();
      }
      temporalFilter->Update(sparseUx.ptr<float>(), gridWidth, gridHeight, gridWidth, filterRows);
    }
    if (!finest && sparseMedianSize > 0 && gridWidth > 0 && gridHeight > 0) {
      cv::medianBlur(sx.clone(), sx, sparseMedianSize);
      cv::medianBlur(sy.clone(), sy, sparseMedianSize);
    }
    densify(i, workers, uxPyramid[i], uyPyramid[i], nullptr);
    if (i <= finestScale + 1 && refinementIterations > 0) {
      refiners[i]->calcUV(i0Pyramid[i], i1Pyramid[i], uxPyramid[i], uyPyramid[i]);
    }
    blendWithConfidence(i);
    if (!finest) {
      cv::resize(uxPyramid[i], uxPyramid[i - 1], uxPyramid[i - 1].size(), 0, 0, cv::INTER_LINEAR);
      cv::resize(uyPyramid[i], uyPyramid[i - 1], uyPyramid[i - 1].size(), 0, 0, cv::INTER_LINEAR);
      uxPyramid[i - 1] *= 2;
      uyPyramid[i - 1] *= 2;
    }
    if (useTemporalFilter && finest && !filterSparseFlow) {
      storeFinestFlow();
      filterRows.assign(levelHeight, true);
      temporalFilter->Update(uxPyramid[i].ptr<float>(), levelWidth, levelHeight, levelWidth,
                             filterRows);
    }
  }

  const cv::Mat planes[] = {uxPyramid[finestScale], uyPyramid[finestScale]};
  cv::merge(planes, 2, mergedFlow);
  cv::resize(mergedFlow, flow, flow.size(), 0, 0, cv::INTER_LINEAR);
  flow *= static_cast<double>(1 << finestScale);

  if ((useGradientWeights || useTemporalFilter) && frameCount > 2) {
    const float threshold = useTemporalFilter && !useGradientWeights
                                ? static_cast<float>(I0.cols / 20.0)
                                : static_cast<float>(I0.cols / 12);
    flagSmallMotionRows(threshold);
  }
  ++frameCount;
}

void FDSFlow::storeFinestFlow() {
  const cv::Mat planes[] = {uxPyramid[finestScale], uyPyramid[finestScale]};
  cv::Mat merged;
  cv::merge(planes, 2, merged);
  cv::resize(merged, storedFlow, storedFlow.size(), 0, 0, cv::INTER_LINEAR);
  storedFlow *= static_cast<double>(1 << finestScale);
}

void FDSFlow::dropStaleState(cv::Size image, bool has_initial_flow, bool has_masks) {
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
  const auto stale = [&](const std::vector<cv::Mat>& pyramid, int border) {
    return PyramidIsStale(pyramid, image, finestScale, levels, border);
  };
  if (!has_masks &&
      (stale(mask0Pyramid, 0) || stale(mask1Pyramid, 0) || stale(mask1ExtPyramid, borderSize))) {
    mask0Pyramid.clear();
    mask1Pyramid.clear();
    mask1ExtPyramid.clear();
  }
  if (!initialUxPyramid.empty() &&
      (static_cast<int>(initialUxPyramid.size()) != levels || stale(initialUxPyramid, 0))) {
    initialUxPyramid.clear();
    initialUyPyramid.clear();
    givenUxPyramid.clear();
    givenUyPyramid.clear();
  }
  (void)has_initial_flow;
  // Cost grids, point lists and the weighted rows follow the level count and sizes.
  const auto stale_grid = [&](const std::vector<cv::Mat>& grids) {
    for (int i = finestScale; i < std::min<int>(levels, grids.size()); ++i) {
      const cv::Size level = LevelSize(image, i);
      const cv::Size grid(GridCount(level.width, patchSize, patchStride),
                          GridCount(level.height, patchSize, patchStride));
      if (!grids[i].empty() && grids[i].size() != grid) return true;
    }
    return false;
  };
  if (static_cast<int>(patchCosts.size()) != levels || stale_grid(patchCosts) ||
      stale_grid(previousCosts)) {
    patchCosts.clear();
    previousCosts.clear();
  }
  if (!pointMask.empty() && (pointMask.size() != LevelSize(image, finestScale) ||
                             static_cast<int>(levelPoints.size()) != levels)) {
    pointMask.release();
    levelPoints.clear();
  }
}

void FDSFlow::prepareBuffers(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow,
                             bool has_initial_flow, const std::vector<cv::Mat>& masks) {
  const int n = coarsestScale + 1;
  for (auto* pyramid : {&i0Pyramid, &i1Pyramid, &i1ExtPyramid, &i0xPyramid, &i0yPyramid, &uxPyramid,
                        &uyPyramid, &mask0Pyramid, &mask1Pyramid, &mask1ExtPyramid}) {
    pyramid->resize(n);
  }
  levelLowerBounds.assign(n, flowLowerBound);
  levelUpperBounds.assign(n, flowUpperBound);
  levelTextureThresholds.assign(n, textureThreshold);
  if (useGradientWeights) weightPyramid.resize(n);
  const bool costs = useCostTrigger || keepCosts;
  if (costs && patchCosts.empty()) {
    patchCosts.resize(n);
    previousCosts.resize(n);
    costChangeThresholds.resize(n, 1.0f);
  }

  cv::Mat initial_source[2];
  cv::Mat given_source[2];
  if (has_initial_flow) {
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
      const bool keep_masks =
          reuseMasks && mask0Pyramid[i].size() == size && mask1Pyramid[i].size() == size;
      if (i == finestScale) {
        cv::resize(I0, i0Pyramid[i], size, 0, 0, cv::INTER_AREA);
        cv::resize(I1, i1Pyramid[i], size, 0, 0, cv::INTER_AREA);
        if (two_masks && !keep_masks) {
          cv::resize(masks[0], mask0Pyramid[i], size, 0, 0, cv::INTER_NEAREST);
          cv::resize(masks[1], mask1Pyramid[i], size, 0, 0, cv::INTER_NEAREST);
        }
        const cv::Size grid(size.width / patchStride, size.height / patchStride);
        for (cv::Mat* m : {&sparseUx, &sparseUy, &sumXX, &sumYY, &sumXY, &sumX, &sumY}) {
          m->create(grid, CV_32F);
        }
        const cv::Size rows(size.width / patchStride, size.height);
        for (cv::Mat* m : {&rowXX, &rowYY, &rowXY, &rowX, &rowY}) m->create(rows, CV_32F);
        if (useGradientWeights) {
          weightSum.create(grid, CV_32F);
          rowWeight.create(rows, CV_32F);
        }
        mergedFlow.create(size, CV_32FC2);
      } else {
        cv::resize(i0Pyramid[i - 1], i0Pyramid[i], size, 0, 0, cv::INTER_AREA);
        cv::resize(i1Pyramid[i - 1], i1Pyramid[i], size, 0, 0, cv::INTER_AREA);
        if (two_masks && !keep_masks) {
          cv::resize(mask0Pyramid[i - 1], mask0Pyramid[i], size, 0, 0, cv::INTER_NEAREST);
          cv::resize(mask1Pyramid[i - 1], mask1Pyramid[i], size, 0, 0, cv::INTER_NEAREST);
        }
      }

      cv::copyMakeBorder(i1Pyramid[i], i1ExtPyramid[i], b, b, b, b, cv::BORDER_REPLICATE);
      const cv::Size ext(size.width + 2 * b, size.height + 2 * b);
      if (two_masks && !(reuseMasks && mask1ExtPyramid[i].size() == ext)) {
        cv::copyMakeBorder(mask1Pyramid[i], mask1ExtPyramid[i], b, b, b, b, cv::BORDER_REPLICATE);
      }
      cv::spatialGradient(i0Pyramid[i], i0xPyramid[i], i0yPyramid[i]);
      cv::Mat unusable;
      if (!mask0Pyramid[i].empty()) {
        unusable = mask0Pyramid[i] != 255;
        i0xPyramid[i].setTo(0, unusable);
        i0yPyramid[i].setTo(0, unusable);
      }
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
        if (!unusable.empty()) weight.setTo(0, unusable);
      }
      uxPyramid[i].create(size, CV_32F);
      uyPyramid[i].create(size, CV_32F);
      VariationalRefinement& refiner = *refiners[i];
      refiner.setAlpha(refinementAlpha);
      refiner.setDelta(refinementDelta);
      refiner.setGamma(refinementGamma);
      refiner.setSorIterations(5);
      refiner.setFixedPointIterations(refinementIterations);
      if (has_initial_flow) {
        if (initialUxPyramid[i].empty()) {
          initialUxPyramid[i] = cv::Mat::zeros(size, CV_32F);
          initialUyPyramid[i] = cv::Mat::zeros(size, CV_32F);
        }
        if (keepPreviousFlow) {
          cv::resize(given_source[0], givenUxPyramid[i], size, 0, 0, cv::INTER_LINEAR);
          cv::resize(given_source[1], givenUyPyramid[i], size, 0, 0, cv::INTER_LINEAR);
          givenUxPyramid[i] *= 1.0 / f;
          givenUyPyramid[i] *= 1.0 / f;
        }
        if (!sparseInitialFlow) {
          cv::resize(initial_source[0], initialUxPyramid[i], size, 0, 0, cv::INTER_LINEAR);
          cv::resize(initial_source[1], initialUyPyramid[i], size, 0, 0, cv::INTER_LINEAR);
          initialUxPyramid[i] *= 1.0 / f;
          initialUyPyramid[i] *= 1.0 / f;
        }
      }
      if (costs) {
        patchCosts[i].create(GridCount(size.height, patchSize, patchStride),
                             GridCount(size.width, patchSize, patchStride), CV_32F);
        patchCosts[i].setTo(kUnsetCost);
      }
    }
    if (useFlowBounds) {
      levelLowerBounds[i] *= 1.0f / (f * f);
      levelUpperBounds[i] *= 1.0f / (f * f);
    }
  }
  if (sparseInitialFlow && pointMask.empty()) buildPointLists();
}

void FDSFlow::computeStructureTensor(int level) {
  const bool weighted = useGradientWeights && weightMode != 2;
  float* rows[] = {rowXX.ptr<float>(), rowYY.ptr<float>(),
                   rowXY.ptr<float>(), rowX.ptr<float>(),
                   rowY.ptr<float>(),  weighted ? rowWeight.ptr<float>() : nullptr};
  float* sums[] = {sumXX.ptr<float>(), sumYY.ptr<float>(),
                   sumXY.ptr<float>(), sumX.ptr<float>(),
                   sumY.ptr<float>(),  weighted ? weightSum.ptr<float>() : nullptr};
  StructureTensorSums(patchSize, patchStride, i0xPyramid[level], i0yPyramid[level],
                      weighted ? &weightPyramid[level] : nullptr, gridWidth, gridHeight, rows,
                      sums);
  if (useGradientWeights && weightMode == 2) {
    std::copy_n(sumXX.ptr<float>(), static_cast<size_t>(gridWidth) * gridHeight,
                weightSum.ptr<float>());
  }
}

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

int FDSFlow::coarsestScaleForWidth(int width) const {
  return std::max(0, static_cast<int>(std::floor(std::log2(2.0f * width / (5.0f * patchSize)))));
}

void FDSFlow::chooseScalesForSmallImage(int width) {
  const int old_finest = finestScale;
  patchSize = old_finest == 3 || old_finest == 4 ? 12 : 8;
  coarsestScale = coarsestScaleForWidth(width);
  finestScale = std::max(coarsestScale - (old_finest == 3 ? 4 : old_finest == 4 ? 5 : 2), 0);
}

void FDSFlow::thinMasks(std::vector<cv::Mat>& masks, int block, float ratio) const {
  ThinMasksByCoverage(masks, block, ratio);
}

void FDSFlow::releaseBuffers() {
  for (auto* pyramid :
       {&i0Pyramid, &i1Pyramid, &i1ExtPyramid, &i0xPyramid, &i0yPyramid, &uxPyramid, &uyPyramid}) {
    pyramid->clear();
  }
  for (cv::Mat* m :
       {&mergedFlow, &sparseUx, &sparseUy, &sumXX, &sumYY, &sumXY, &rowXX, &rowYY, &rowXY}) {
    m->release();
  }
  for (int i = finestScale; i <= coarsestScale && i < static_cast<int>(refiners.size()); ++i) {
    refiners[i]->releaseBuffers();
  }
  refiners.clear();
}

}  // namespace hqc::flow
