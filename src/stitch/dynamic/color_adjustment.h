// Brightness and colour differences of the two lenses of a dual-fisheye camera where their images
// overlap, turned into corrections for the template blenders.
//
// Measurements are taken in the rotated panorama: the output panorama turned by 90 degrees about
// Y, so that the seam circle (perpendicular to the X axis) is the middle row, lens 0 above it and
// lens 1 below. One column stands for one position along the seam. Mode 1 gives per-lens gain maps
// (three float gains per panorama pixel, lens i in rows [i H, (i + 1) H) of `gainMap`); mode 2
// gives one 256-entry gain table per lens for 8-bit BGR input; other modes compute nothing.
//
// Panorama images are H x W (the sphere map's size); lens maps hold normalised fisheye positions.
// A set-up call with fewer than two lenses or sizes that differ from the sphere map is refused
// and changes nothing.
//
// A second pipeline, `init` and `adjust`, balances a side-by-side dual-fisheye frame in place from
// two seam strips.
//
// Not thread-safe; each call fans out into parallel loops and waits for them.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "lens/offset/camera_offset.h"

namespace tvq {

class ColorAdjustment {
 public:
  ColorAdjustment();
  ~ColorAdjustment();

  void setCameraOffset(const hqc::CameraOffset& offset);
  void setAdjustMode(int value) { mode = value; }
  // CV_32FC3 unit directions per panorama pixel; fixes the panorama size. A map of another size
  // drops what the weights and fisheye maps set up, which are then to be set again.
  void setSphereMap(const cv::Mat& sphere);
  // CV_32FC1 blend weights, one per lens. Starts the gain maps at 1.
  void setBlendAlphas(const std::vector<cv::Mat>& weights);
  // CV_32FC2 panorama-to-fisheye maps, one per lens.
  void setFisheyeMaps(const std::vector<cv::Mat>& maps);
  // Raises mode-1 gains near the lens rims. Needs the lens circles, image sizes and fisheye maps;
  // without them it stays off.
  void setEdgeGainEnable(bool on);
  void setRampRatio(float value) { rampRatio = value; }

  // Whether the set-up calls were accepted, so that calcGainMaps computes.
  bool isSetUp() const;
  // One image per lens, CV_8UC3 or CV_16UC1.
  void calcGainMaps(const std::vector<cv::Mat>& images);
  void getGainMap(cv::Mat& out) const { out = gainMap; }
  void getGainMaps(std::vector<cv::Mat>& out) const;
  std::vector<cv::Vec3b> getLeftLut() const { return leftLut; }
  std::vector<cv::Vec3b> getRightLut() const { return rightLut; }

  // The seam-strip pipeline. `init` takes the offset text and the size of the frames `adjust`
  // will receive; an offset without two lenses, or a size that is not positive, is refused and
  // changes nothing. `adjust` balances a CV_8UC3 frame of that size (lens 0 in the left half) in
  // place, and leaves any other frame alone.
  void init(const std::string& offset, int frameWidth, int frameHeight);
  void adjust(cv::Mat& frame);

  // Helpers that complete the class; the two pipelines above do not call them. Inputs that do not
  // fit leave the outputs alone and the means 0: A and B must be of one size and type (8-bit for
  // the strip means), M a CV_8UC1 mask of that size; `fillRimWeightMap` writes a CV_32FC1 map,
  // `mirrorMapX` a CV_32FC2 one, and `fillSphereMap` a CV_32FC3 one at least the grid's size.
  // `calcExposureGains` takes two CV_8UC1 images, B read within A's size, and gives an empty
  // matrix for any other.
  void calcMeanColors(const cv::Mat& A, const cv::Mat& B, const cv::Mat& M, double meanA[4],
                      double meanB[4], int limit) const;
  void collectSamples(const cv::Mat& A, const cv::Mat& B, const cv::Mat& M,
                      std::vector<cv::Vec3b>& listA, std::vector<cv::Vec3b>& listB, int start,
                      int end, int limit) const;
  void collectSamples(const cv::Mat& A, const cv::Mat& B, const cv::Mat& M,
                      std::vector<unsigned short>& listA, std::vector<unsigned short>& listB,
                      int start, int end, int limit) const;
  void collectSamples(const cv::Mat& A, const cv::Mat& B, const cv::Mat& M,
                      std::vector<cv::Vec3w>& listA, std::vector<cv::Vec3w>& listB, int start,
                      int end, int limit) const;
  static void clampImage(cv::Mat& image, float lo, float hi);
  static cv::Mat calcExposureGains(const cv::Mat& A, const cv::Mat& B);
  void compensateRimFalloff(cv::Mat& left, cv::Mat& right, float gainLeft, float gainRight) const;
  void fillRimWeightMap(cv::Mat& out) const;
  void mirrorMapX(cv::Mat& map) const;
  void fillSphereMap(cv::Mat& out) const;
  static void calcStripMeanColors(const cv::Mat& A, const cv::Mat& B, double meanA[4],
                                  double meanB[4], int limit);
  static void scaleImage(cv::Mat& plane, float factor);

 private:
  void buildRotationMap(cv::Mat& map, const cv::Mat& R) const;
  static void makeWeightMask(const cv::Mat& weight, cv::Mat& mask);
  // The inputs in the rotated overlap, transposed: row c of A, B and M is column c.
  bool rotateInputs(const std::vector<cv::Mat>& images, cv::Mat& A, cv::Mat& B, cv::Mat& M) const;
  // Means over the rows [start, end) of A and B (wrapping), where M is set and the largest channel
  // difference is below `limit`; returns the number of pixels counted.
  static int calcWindowMeanColors(const cv::Mat& A, const cv::Mat& B, const cv::Mat& M,
                                  double meanA[4], double meanB[4], int start, int end, int limit);
  void calcRampGainMaps(const std::vector<cv::Mat>& images);
  void calcGainLuts(const std::vector<cv::Mat>& images);

  void parseOffset(const std::string& offset);
  void buildStripMaps();
  void buildLeftStripPanoMap(cv::Mat& strip, int lens) const;
  void buildRightStripPanoMap(cv::Mat& strip, int lens) const;
  void buildStripPanoMap(cv::Mat& strip, int lens, bool left) const;
  void buildLensStripMap(int lens);

  float rampRatio = 0.5f;
  int mapWidth = 1024;
  int mapHeight = 512;
  int frameWidth = 0;
  int frameHeight = 0;
  int stripWidth = 30;
  int stripLength = 900;
  float stripStartAngle = -150;
  float stripEndAngle = 150;
  std::vector<int> lensTypes;
  int cameraType = 0;
  std::vector<float> lensCenterX;
  std::vector<float> lensCenterY;
  std::vector<float> lensRadius;
  std::vector<float> lensAngleX;
  std::vector<float> lensAngleY;
  std::vector<float> lensAngleZ;
  std::vector<int> lensImageWidths;
  std::vector<int> lensImageHeights;
  int lensCount = 0;
  cv::Mat leftStripMap;
  cv::Mat rightStripMap;
  cv::Mat leftPanoMap;
  cv::Mat rightPanoMap;
  cv::Mat rimWeightMap;
  bool edgeGainEnabled = false;
  cv::Mat edgeGainMap;
  std::vector<cv::Mat> rotatedWeights;
  std::vector<cv::Mat> rotatedMasks;
  std::vector<cv::Mat> rotatedFisheyeMaps;
  std::vector<cv::Mat> fisheyeMaps;
  std::vector<cv::Mat> gainMaps;
  cv::Mat gainMap;
  cv::Mat sphereMap;
  cv::Mat toRotatedMap;
  cv::Mat fromRotatedMap;
  cv::Mat overlapMask;
  int mode = 1;
  std::vector<cv::Vec3b> leftLut;
  std::vector<cv::Vec3b> rightLut;
};

}  // namespace tvq
