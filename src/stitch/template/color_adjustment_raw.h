// Per-lens colour gains for raw panoramas: the two lenses' grey levels are compared in the two
// overlap bands where their local structure agrees, the darker lens is lifted along a ramp, the
// weighted colour of both lenses is equalised pixel by pixel, and the gains are smoothed.
//
// Panorama images are H x W; gain maps are CV_32FC3, lens i in rows [i H, (i + 1) H). Exactly two
// lenses. Not thread-safe; the row loops run on the oneTBB workers.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace tvq::stitcher {

class ColorAdjustmentRaw {
 public:
  ColorAdjustmentRaw(uint16_t whiteLevel, float blendAngle, bool enabled);

  // Per lens: its CV_32FC2 panorama-to-fisheye map (shared), its blend weight and its fade-in
  // ramp. Lens 1's gain fades in along the first ramp, lens 0's along the second; a ramp that is
  // not CV_32FC1 or CV_32FC3 of the panorama's size fades nothing. A lens whose map (CV_32FC2)
  // and weight (CV_32FC1) differ in size leaves the adjuster without templates.
  void setTemplates(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas,
                    const std::vector<cv::Mat>& ramps);
  // The stacked gain maps of two 16-bit BGR fisheye images; false, `gains` untouched, for any
  // other input (an empty one among them), before setTemplates, with templates whose maps
  // (CV_32FC2) and weights (CV_32FC1) are not all of one size, or with an angle whose bands would
  // be less than a column or more than half the panorama wide (NaN and infinities among them).
  bool calcGainMaps(const std::vector<cv::Mat>& inputs, cv::Mat& gains);
  // Warps every input through its map.
  void remapInputs(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& out) const;

  // 1 where both coordinates of the CV_32FC2 map are positive; other pixels keep their value. A
  // map of another type leaves `mask` alone.
  static void calcValidMask(const cv::Mat& map, cv::Mat& mask);
  // 255 where the 3 x 3 windows of the two CV_16UC1 bands correlate above 0.98; bands of another
  // type, or of two sizes, leave `mask` alone.
  static void calcSimilarityMask(const cv::Mat& a, const cv::Mat& b, cv::Mat& mask);

  // Degrees: the width of the overlap bands plus 180.
  float angle = 195.0f;
  bool enabled = false;

 private:
  uint16_t whiteLevel_;
  std::vector<cv::Mat> weights_;
  std::vector<cv::Mat> validMasks_;
  std::vector<cv::Mat> maps_;
  std::vector<cv::Mat> ramps_;
};

}  // namespace tvq::stitcher
