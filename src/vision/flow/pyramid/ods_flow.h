// Optical flow on a 20-level gradient pyramid whose levels shrink by 0.9 (ODS).
//
// Each level matches the images' Scharr gradients (8-bit, 128 meaning zero) rather than their
// intensities. Every pixel's vector is improved by the vectors of six neighbours on a hexagon and
// by a damped gradient step on a cost with a pull toward a box-blurred copy of the flow; each sweep
// ends with a 5x5 median and a clamp that keeps every vector inside the level. Flows are CV_32FC2,
// (dx, dy) in pixels of the first image.
//
// Results are status records; input errors are logged at severity V. Not thread-safe: one caller
// at a time, and all work runs on the calling thread.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "base/status.h"

namespace hqc::flow {

class ODSFlow {
 public:
  virtual ~ODSFlow() = default;
  // I0 and I1 are non-empty CV_8UC1, I0 at least 8 x 8 so that its coarsest level keeps a pixel;
  // I1 may have another size. -10 for anything else.
  virtual Status calc(cv::InputArray I0, cv::InputArray I1, cv::OutputArray flow) = 0;
  // The mask is the smaller of the two per pixel, dilated by 3x3 and eroded by 7x7. The masks are
  // not checked: masks of different sizes or types, or empty ones, raise OpenCV's error.
  virtual Status setMasks(cv::InputArray m0, cv::InputArray m1) = 0;
  virtual Status reset() = 0;
};

std::shared_ptr<ODSFlow> CreateODSFlow();

class ODSFlowImpl final : public ODSFlow {
 public:
  static constexpr int kLevels = 20;

  Status calc(cv::InputArray I0, cv::InputArray I1, cv::OutputArray flow) override;
  Status setMasks(cv::InputArray m0, cv::InputArray m1) override;
  Status reset() override;

  // Smooths F at (x, y) over the neighbours whose grey values differ by less than 5 in both
  // images, then pulls it toward an earlier flow where neither image changed.
  void smoothFlowAt(const cv::Mat& A, const cv::Mat& B, const cv::Mat& A_prev,
                    const cv::Mat& B_prev, const cv::Mat& F_prev, int x, int y, cv::Mat& F) const;

  cv::Mat mask;
  int width = 0;
  int height = 0;
  std::vector<float> scaleFactors;
  std::vector<cv::Mat> i0xGradPyramid, i0yGradPyramid, i1xGradPyramid, i1yGradPyramid;
  std::vector<cv::Mat> maskPyramid;
  std::vector<cv::Mat> flowPyramid;
  bool resetPending = true;

 private:
  void buildGradientPyramids(const cv::Mat& I0, const cv::Mat& I1, bool use_masks);
  void computeLevel(int level);
};

}  // namespace hqc::flow
