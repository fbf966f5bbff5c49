// Dense inverse search optical flow between two 8-bit grey images.
//
// Coarse to fine over a pyramid of halved levels: on each level one vector per patch of a regular
// grid is found by inverse-compositional gradient descent, the patch vectors are densified into a
// per-pixel flow, and the two finest levels are refined variationally. A flow field is CV_32FC2 of
// the first image's size, (dx, dy) in pixels, pairing (x, y) of I0 with (x + dx, y + dy) of I1.
//
// Bad input raises OpenCV errors: -215 with the failed condition, -201 for an image too small;
// a finest scale below 0, a patch size below 1, or a patch stride below 1 or above the patch
// size, is bad input too. The pyramid ends at level 9 at most; where it would end above the finest
// scale, the patch size and both scales are chosen again from the image's width. Not thread-safe:
// the buffers are members and one object serves one caller at a time; the search runs in parallel
// inside a call, and with spatial propagation its result does not depend on the number of threads.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "vision/flow/refine/variational_refinement.h"

namespace hqc::flow {

class DISOpticalFlow {
 public:
  virtual ~DISOpticalFlow() = default;

  // `flow` of I0's size and two float channels is this call's initial flow; otherwise it is made
  // anew. `masks` is used only as a vector of exactly two masks, I0's then I1's, each CV_8UC1
  // (nonzero = usable; a pair of another type is bad input); other calls keep the masks of an
  // earlier one. `confidence`, CV_8UC1 of I0's size (else bad input), pulls the flow toward the
  // initial flow where it is zero.
  virtual void calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow,
                    cv::InputArrayOfArrays masks, cv::InputArray confidence) = 0;
  virtual void releaseBuffers() = 0;

  virtual int getFinestScale() const = 0;
  virtual void setFinestScale(int value) = 0;
  virtual void setMaxCoarsestScale(int value) = 0;
  virtual int getPatchSize() const = 0;
  // Also raises the border of the second image to the patch size.
  virtual void setPatchSize(int value) = 0;
  virtual int getPatchStride() const = 0;
  virtual void setPatchStride(int value) = 0;
  virtual int getGradientDescentIterations() const = 0;
  virtual void setGradientDescentIterations(int value) = 0;
  virtual int getVariationalRefinementIterations() const = 0;
  virtual void setVariationalRefinementIterations(int value) = 0;
  virtual float getVariationalRefinementAlpha() const = 0;
  virtual void setVariationalRefinementAlpha(float value) = 0;
  virtual float getVariationalRefinementDelta() const = 0;
  virtual void setVariationalRefinementDelta(float value) = 0;
  virtual float getVariationalRefinementGamma() const = 0;
  virtual void setVariationalRefinementGamma(float value) = 0;
  virtual bool getUseMeanNormalization() const = 0;
  virtual void setUseMeanNormalization(bool value) = 0;
  virtual bool getUseSpatialPropagation() const = 0;
  virtual void setUseSpatialPropagation(bool value) = 0;
  virtual int getSparseFlowMedianSize() const = 0;
  virtual void setSparseFlowMedianSize(int value) = 0;
  // Limits accepted patch vectors per axis, in pixels of level 0; stays on.
  virtual void setMaxFlow(float x, float y) = 0;
  virtual void setReuseMaskPyramids(bool value) = 0;
  virtual void setUseMasksInCost(bool value) = 0;
};

// Presets: 0 fast (no refinement), 1 medium, 2 fine; any other value keeps the defaults.
std::shared_ptr<DISOpticalFlow> CreateDISOpticalFlow(int preset);

class DISOpticalFlowImpl final : public DISOpticalFlow {
 public:
  DISOpticalFlowImpl();

  void calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow,
            cv::InputArrayOfArrays masks, cv::InputArray confidence) override;
  void releaseBuffers() override;

  int getFinestScale() const override { return finestScale; }
  void setFinestScale(int value) override { finestScale = value; }
  void setMaxCoarsestScale(int value) override { maxCoarsestScale = value; }
  int getPatchSize() const override { return patchSize; }
  void setPatchSize(int value) override;
  int getPatchStride() const override { return patchStride; }
  void setPatchStride(int value) override { patchStride = value; }
  int getGradientDescentIterations() const override { return gradDescentIterations; }
  void setGradientDescentIterations(int value) override { gradDescentIterations = value; }
  int getVariationalRefinementIterations() const override { return refinementIterations; }
  void setVariationalRefinementIterations(int value) override { refinementIterations = value; }
  float getVariationalRefinementAlpha() const override { return refinementAlpha; }
  void setVariationalRefinementAlpha(float value) override { refinementAlpha = value; }
  float getVariationalRefinementDelta() const override { return refinementDelta; }
  void setVariationalRefinementDelta(float value) override { refinementDelta = value; }
  float getVariationalRefinementGamma() const override { return refinementGamma; }
  void setVariationalRefinementGamma(float value) override { refinementGamma = value; }
  bool getUseMeanNormalization() const override { return useMeanNormalization; }
  void setUseMeanNormalization(bool value) override { useMeanNormalization = value; }
  bool getUseSpatialPropagation() const override { return useSpatialPropagation; }
  void setUseSpatialPropagation(bool value) override { useSpatialPropagation = value; }
  int getSparseFlowMedianSize() const override { return sparseMedianSize; }
  void setSparseFlowMedianSize(int value) override { sparseMedianSize = value; }
  void setMaxFlow(float x, float y) override;
  void setReuseMaskPyramids(bool value) override { reuseMasks = value; }
  void setUseMasksInCost(bool value) override { maskInsidePatch = value; }

  // Zeroes each mask pixel whose a x a window (from the pixel toward the bottom right, replicated
  // past the edges) holds a share of nonzero pixels below `fraction`.
  void erodeMasksByCoverage(std::vector<cv::Mat>& masks, int a, float fraction) const;

  class PatchInverseSearch_ParBody;
  class Densification_ParBody;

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
  int borderSize = 16;
  float maxFlowX = 1e10f;
  float maxFlowY = 1e10f;
  bool useMaxFlow = false;
  bool maskInsidePatch = false;
  bool reuseMasks = true;

  int levelWidth = 0;
  int levelHeight = 0;
  int gridWidth = 0;
  int gridHeight = 0;

  std::vector<cv::Mat> i0Pyramid, i1Pyramid, i1ExtPyramid, i0xPyramid, i0yPyramid;
  std::vector<cv::Mat> uxPyramid, uyPyramid, initialUxPyramid, initialUyPyramid;
  std::vector<cv::Mat> mask0Pyramid, mask1Pyramid, mask1ExtPyramid;
  std::vector<cv::Mat> confidencePyramid;
  std::vector<cv::Point2f> levelMaxFlow;

  cv::Mat sparseUx, sparseUy;
  // Patch sums of the first image's gradients, and their row sums.
  cv::Mat sumXX, sumYY, sumXY, sumX, sumY;
  cv::Mat rowXX, rowYY, rowXY, rowX, rowY;
  cv::Mat mergedFlow;

  std::vector<std::shared_ptr<VariationalRefinement>> refiners;

 private:
  void buildPyramids(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow,
                     bool has_initial_flow, const std::vector<cv::Mat>& masks);
  void dropStaleState(cv::Size image, bool has_initial_flow, bool has_masks);
  void computeStructureTensorSums(int level);
  void blendWithInitialFlow(int level);
};

}  // namespace hqc::flow
