// Content-aware seams for the template blender: the lens images are warped into a view of the
// panorama turned 90 degrees about y, where both overlaps lie inside the picture; neighbouring
// lenses are cut by a graph cut on colour; the cut masks are turned back, and each lens's alpha
// becomes a ramp of 100 pixels from its seam, never above the alpha it had at set-up.
//
// View maps hold pixel positions, column = (2 pi - longitude) / 2 pi W and row = polar angle / pi
// (H - 1). Masks are CV_8UC1 of 0 or 255.
//
// The set-up calls come in the order setSphereMap, setAlphas, setFisheye2SphereMaps. Each find
// runs one thread per lens and phase and returns when all are joined; errors raised in a worker
// are rethrown on the caller's thread.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace tvq {

class SeamFinder {
 public:
  SeamFinder();

  // Shares the map's pixels.
  void setSphereMap(const cv::Mat& sphere);
  // Keeps the alpha images themselves: find rewrites them. Normalises them across lenses.
  void setAlphas(const std::vector<cv::Mat>& alphas);
  void setFisheye2SphereMaps(const std::vector<cv::Mat>& maps);
  // One 8-bit BGR fisheye image per lens.
  void find(const std::vector<cv::Mat>& images);

  cv::Mat forwardViewMap;
  cv::Mat backwardViewMap;
  cv::Mat sphereMap;
  cv::Mat closingKernel;
  std::vector<cv::Mat> frozenAlphas;
  std::vector<cv::Mat> liveAlphas;
  std::vector<cv::Mat> viewMasks;
  std::vector<cv::Mat> viewMaps;

 private:
  void buildViewMap(cv::Mat& map, float degrees) const;
};

}  // namespace tvq
