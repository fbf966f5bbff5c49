// Optical flow by coarse-to-fine propagation on a half-resolution pyramid shrinking by 0.9.
//
// On every level each pixel takes a better vector from its already visited neighbours (and, in
// temporal mode, from the previous frame's flow) and makes one finite-difference gradient step on
// a per-pixel matching cost, in one forward and one backward raster sweep. The coarsest level
// starts from an integer search over the window that `direction` selects. Flows are CV_32FC2,
// (dx, dy) in pixels of the first image.
//
// Re-entrant: calc keeps nothing between calls and writes only its arguments. Within one call
// everything runs on the calling thread.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace hqc::flow {

class SweepFlow {
 public:
  // Grey 8-bit images of one size. With a mask (8-bit, I0's size) `flow` is read as the previous
  // frame's flow: the new flow replaces it where the mask is nonzero and mostly keeps it elsewhere.
  void calc(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow, const cv::Mat& mask) const;

  // (x, y, width, height) of the integer search window of a direction: 1 right, 2 down, 3 left,
  // 4 up, 5 all around (-5 ... +4 on both axes); nothing for other values.
  static cv::Rect searchWindow(int direction);

  // Writes "<sum A>, sum 1:<sum B>" and a line end to standard output; returns sum A / sum B.
  static double printSumRatio(const cv::Mat& A, const cv::Mat& B);

  int direction = 0;

  // The steps of calc, each on one level.

  // The level images and their smoothed central-difference gradients, 32-bit float.
  struct Images {
    cv::Mat I0, I1, I0x, I0y, I1x, I1y;
  };

  // Level 0 is the image itself; each further level is 0.9 of the last, rounded, until a side
  // would be 24 or less.
  static std::vector<cv::Mat> buildPyramid(const cv::Mat& image);
  // The integer search of the coarsest level over the direction's window.
  void initialSearch(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow) const;
  // Mean absolute difference of the 5x5 patches, raised by a fifth per pixel of distance.
  static float patchCost(const cv::Mat& I0, const cv::Mat& I1n, int x0, int y0, int x1, int y1);
  // One raster sweep, forward or backward: the neighbours' and the previous flow's proposals,
  // then a gradient step; `previous` may be empty.
  static void sweepForward(const Images& images, cv::Mat& flow, const cv::Mat& previous,
                           const cv::Mat& blurred);
  static void sweepBackward(const Images& images, cv::Mat& flow, const cv::Mat& previous,
                            const cv::Mat& blurred);
  // The cost of displacement c at (x, y) with b the blurred flow there.
  static float matchCost(const Images& images, int x, int y, cv::Vec2f b, cv::Vec2f c);
  static float sampleBilinear(const cv::Mat& image, float x, float y);
  // The flow where the mask is set, 0.1 of it and 0.9 of the previous flow elsewhere.
  static void blendWithMask(cv::Mat& flow, const cv::Mat& previous, const cv::Mat& mask);

  // Tries, per pixel, the previous flow and the flows of the 7x7 neighbourhood against the cost
  // of its current flow; not part of calc.
  static void neighbourhoodSearch(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                                  const cv::Mat& previous, const cv::Mat& blurred);

 private:
  void refineLevel(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                   const cv::Mat& previous) const;
};

}  // namespace hqc::flow
