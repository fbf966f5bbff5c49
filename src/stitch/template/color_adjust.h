// Weights and luminance gains of the lens types whose rims darken steeply (17 and 27), built once
// from the panorama's sphere map: an angle map from the -x axis, two smooth per-lens weights that
// overlap around the great circle x = 0, two per-lens gains that brighten each lens beyond 72
// degrees from its axis, and belts around the circle z = 0 through which colour gains between the
// lenses can be measured.
//
// Angles of the angle map are in units of 90 degrees: 0 along -x, 1 on x = 0, 2 along +x. Maps are
// W x H, the sphere map's size; CV_32FC3 maps hold one value in all three channels.
//
// Not thread-safe; built during the blender's initialisation.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "lens/offset/camera_offset.h"

namespace tvq {

class ColorAdjust {
 public:
  ColorAdjust() = default;

  void setOffset(std::string offset);
  // Shares the map's pixels.
  void setSphereMap(const cv::Mat& sphere);
  // Both append deep copies. The belts sample the first two fisheye maps, which must be CV_32FC2
  // (normalised fisheye positions); with fewer, or of another type, the belts stay zero and the
  // colour gains 1.
  void setAlphas(const std::vector<cv::Mat>& alphas);
  void setFisheye2SphereMaps(const std::vector<cv::Mat>& maps);
  // The size of the belts in place of the sphere map's; a size below 1, or one whose belts would
  // hold more elements than an int counts, is refused with a log line and changes nothing.
  void setSize(int columns, int rows);
  void init();
  // The two luminance gain maps, lens 0 above lens 1.
  cv::Mat& getLuminanceGainMap(cv::Mat& out) const;

  void calcAngleMap(cv::Mat& out, const cv::Mat& sphere) const;
  // Colour gains of the two lenses from their belts in an 8-bit BGR fisheye picture.
  void estimateGains(const cv::Mat& fisheye);
  // Per lens: 1 + w (g - 1), from its weight and its colour gain.
  void getGainMaps(std::vector<cv::Mat>& out) const;
  void getGainMap(cv::Mat& out) const;

  std::vector<cv::Mat> weightMaps;
  std::vector<cv::Mat> luminanceGainMaps;
  std::vector<cv::Mat> alphas;
  std::vector<cv::Mat> fisheyeMaps;
  std::vector<cv::Mat> mapBelts;
  std::vector<cv::Mat> gainBelts;
  std::string offsetText;
  hqc::CameraOffset cameraOffset;
  int lensType = 0;
  cv::Mat sphereMap;
  cv::Mat angleMap;
  int width = 0;
  int height = 0;
  int beltWidth = 0;
  int beltHeight = 0;
  cv::Vec3f colorGains[2] = {{0, 0, 0}, {0, 0, 0}};

 private:
  void buildWeightMaps();
  void buildLuminanceGainMaps();
  void buildBelts();
};

}  // namespace tvq
