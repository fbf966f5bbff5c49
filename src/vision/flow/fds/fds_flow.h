// Dense inverse search flow made for the seam of two overlapping camera images that is stitched
// frame after frame (FDS). Beside the plain method it offers validity masks, gradient-weighted
// patch distances on unreliable rows, bounds on accepted flow values, reuse of its own previous
// flow, a temporal median filter on the horizontal flow of unreliable rows, update periods and
// regions that let most calls skip the descent, a cost-growth trigger for the descent, and a
// confidence map that pulls the flow toward the initial flow outside it.
//
// Flow fields are CV_32FC2 of the first image's size, (dx, dy) in pixels. Level i of a pyramid is
// the image halved i times. Options are public members that the owner sets directly.
//
// Bad input raises OpenCV errors (-215 with the failed condition, -201 for too small an image); a
// finest scale below 0, a patch size below 1, or a patch stride below 1 or above the patch size,
// is bad input too.
// Not thread-safe: one object serves one call at a time; its loops run in parallel inside a call
// and, with spatial propagation, give the same result for any number of threads.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "vision/flow/fds/temporal_median_filter.h"
#include "vision/flow/refine/variational_refinement.h"
#include "vision/flow/update_region.h"

namespace hqc::flow {

class FDSFlow {
 public:
  FDSFlow();

  // `flow` of I0's size and two float channels is the initial flow of this call; otherwise it is
  // made anew. `masks` counts only as a vector of exactly two CV_8UC1 masks (0 outside the usable
  // area, 255 well inside; a pair of another type is bad input); other calls keep the masks of an
  // earlier one. `confidence` is a CV_8UC1 map of I0's size (else bad input), nonzero where the
  // new flow is trusted.
  void calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow,
            cv::InputArrayOfArrays masks = cv::noArray(),
            cv::InputArray confidence = cv::noArray());

  void releaseBuffers();
  // Patch grid (columns, rows) of a level of the first image's pyramid; (0, 0) while empty.
  cv::Size sparseGridSize(int level) const;
  void getSparseFlow(cv::Mat& x, cv::Mat& y) const;
  // The coarsest level of the small-image rule: floor(log2(2 width / (5 patchSize))), and 0 below
  // 1 or for a patch of no size.
  int coarsestScaleForWidth(int width) const;
  void chooseScalesForSmallImage(int width);
  // Clears every mask pixel whose block x block window, from the pixel toward the bottom right,
  // holds a share of nonzero pixels below `ratio`.
  void thinMasks(std::vector<cv::Mat>& masks, int block, float ratio) const;

  class PatchInverseSearch_ParBody;
  class Densification_ParBody;

  // The plain engine declares the same first settings: each engine keeps its own members in its
  // own order, and the two share no base that could hold them.
  int finestScale = 2;
  int coarsestScale = 10;
  int maxCoarsestScale = -1;
  int patchSize = 8;
  int patchStride = 4;
  int gradDescentIterations = 16;
  int refinementIterations = 5;
  float refinementAlpha = 20.0f;
  float refinementGamma = 10.0f;
  float refinementDelta = 5.0f;
  bool useMeanNormalization = true;
  bool useSpatialPropagation = true;
  int sparseMedianSize = 0;
  int propagationStripes = 8;
  int borderSize = 16;
  int levelWidth = 0;
  int levelHeight = 0;
  int gridWidth = 0;
  int gridHeight = 0;
  // Full-resolution bounds of accepted patch flows, per axis, in either order.
  cv::Point2f flowLowerBound{1e10f, 1e10f};
  cv::Point2f flowUpperBound{1e10f, 1e10f};
  std::vector<cv::Point2f> levelLowerBounds;
  std::vector<cv::Point2f> levelUpperBounds;
  bool maskInsidePatch = false;
  bool reuseMasks = true;
  bool useFlowBounds = false;
  bool useGradientWeights = false;
  bool useCostTrigger = false;
  bool useTemporalFilter = false;
  int temporalWindow = 10;
  bool filterSparseFlow = true;
  bool keepPreviousFlow = false;
  int updatePeriod = 1;
  // Element 0: full-resolution regions; element i: those of level i. The level lists are scaled
  // from element 0 when their count differs from the level count, and again when the image size or
  // the finest level changes; a caller that sets new regions gives element 0 alone.
  std::vector<std::vector<UpdateRegion>> updateRegions;
  int frameCount = 0;
  bool sparseInitialFlow = false;
  // Gradient weight per pixel: 0 |gx|, 1 |gx| + |gy|, 2 gx^2.
  int weightMode = 1;
  std::vector<std::vector<bool>> weightedRows;
  std::vector<bool> filterRows;
  std::vector<bool> smallMotionRows, lowTextureRows, apertureRows;
  bool keepRowMotion = false;
  // Mean absolute horizontal sparse flow per patch row of the finest level.
  std::vector<float> rowMotion;
  std::vector<float> levelTextureThresholds;
  float textureThreshold = 800.0f;
  bool boundLowTexture = false;
  std::shared_ptr<TemporalMedianFilter> temporalFilter;
  bool keepCosts = false;

  std::vector<cv::Mat> i0Pyramid, i1Pyramid, i1ExtPyramid, i0xPyramid, i0yPyramid, weightPyramid;
  std::vector<cv::Mat> uxPyramid, uyPyramid, initialUxPyramid, initialUyPyramid;
  std::vector<cv::Mat> givenUxPyramid, givenUyPyramid;
  std::vector<cv::Mat> mask0Pyramid, mask1Pyramid, mask1ExtPyramid;
  cv::Mat mergedFlow;
  cv::Mat sparseUx, sparseUy;
  std::vector<cv::Mat> patchCosts, previousCosts;
  std::vector<float> costChangeThresholds;
  cv::Mat pointMask;
  std::vector<std::vector<cv::Point>> levelPoints;
  cv::Mat sumXX, sumYY, sumXY, sumX, sumY, weightSum;
  cv::Mat rowXX, rowYY, rowXY, rowX, rowY, rowWeight;
  std::vector<cv::Mat> confidencePyramid;
  std::vector<std::shared_ptr<VariationalRefinement>> refiners;
  cv::Mat patchValidity;
  cv::Mat storedFlow;

 private:
  // Size of the images of the last call: a new size starts a new sequence.
  cv::Size lastImageSize_;
  // Image size and finest level the level lists of `updateRegions` were last scaled for.
  cv::Size regionsImageSize_;
  int regionsFinest_ = -1;

  void prepareBuffers(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow,
                      bool has_initial_flow, const std::vector<cv::Mat>& masks);
  void dropStaleState(cv::Size image, bool has_masks);
  void computeStructureTensor(int level);
  void runPatchSearch(int level, int workers);
  void densify(int level, int workers, cv::Mat& ux, cv::Mat& uy, const cv::Mat* pixel_mask);
  void storeFinestFlow();

  // Row selection and temporal support.
  void computePatchValidity();
  void flagSmallMotionRows(float threshold);
  void flagLowTextureRows();
  void flagApertureRows();
  void joinFilterRows();
  void buildWeightedRows();
  void buildPointLists();
  void computeSparseInitialFlow(int workers);
  void buildConfidencePyramid(const cv::Mat& confidence);
  void blendWithConfidence(int level);
  void scaleUpdateRegions(cv::Size image);
};

// Presets as for the dense inverse search: 0 fast, 1 medium, 2 fine; others keep the defaults.
std::shared_ptr<FDSFlow> CreateFDSFlow(int preset);

}  // namespace hqc::flow
