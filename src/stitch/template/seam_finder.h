// Content-aware seams for the template blender: the lens images are warped into a view of the
// panorama turned 90 degrees about y, where both overlaps lie inside the picture; neighbouring
// lenses are cut by a graph cut on colour; the cut masks are turned back, and each lens's alpha
// becomes a ramp of 100 pixels from its seam, never above the alpha it had at set-up.
//
// View maps hold pixel positions, column = (2 pi - longitude) / 2 pi W and row = polar angle / pi
// (H - 1). Masks are CV_8UC1 of 0 or 255.
//
// The set-up calls come in the order setSphereMap, setAlphas, setFisheye2SphereMaps. Alphas that
// are not CV_32FC1 images of one size, or maps that are not CV_32FC2, are not taken, and a find
// without them, or with images that are not 8-bit BGR, does nothing. Each find runs one thread
// per lens and phase and returns when all are joined; errors raised in a worker are rethrown on
// the caller's thread.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <vector>

namespace tvq {

// Runs work(i) for every i in [0, count) (none for a count below 1) on a thread of its own and
// joins them all; the first error raised in a worker is then rethrown on the caller's thread.
void runWorkers(int count, const std::function<void(int)>& work);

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

// Image functions of the seam module. Square images are n x n with centre c = (n - 1) / 2.
namespace tvq::seams {

// 1 where the CV_8UC1 mask is set, 0 elsewhere, CV_32FC1.
cv::Mat maskToWeight(const cv::Mat& mask);
// 255 where the CV_32FC1 alpha is above 0.2.
cv::Mat alphaToMask(const cv::Mat& alpha);
// The full-height columns of the run of positive values in the first row of a CV_32FC1 image;
// a run that crosses the right edge starts at its final part and reaches past the width.
cv::Rect positiveColumnRange(const cv::Mat& image);
// Per row of a CV_8UC1 image: clears what lies before `start`, keeps the run of set pixels after
// the first step from 0 to set (whose column becomes the row's start) less its last pixel, and
// clears the rest but the final column.
void keepFirstRun(cv::Mat& mask, std::vector<int>& starts);
// 255 within n / 2 of the centre.
cv::Mat makeDiscMask(int n);
void fillMask(cv::Mat& mask);
// A square CV_32FC2 map from disc pixels to polar positions (angle / 2 pi P, radius / c (Q - 1)).
void makeDiscToPolarMap(cv::Mat& map, int polarWidth, int polarHeight);
// A CV_32FC2 map from polar pixels (columns: angle, rows: radius) to positions in an A x B disc.
void makePolarToDiscMap(cv::Mat& map, int discWidth, int discHeight);
// A polar image of width n resampled into an n x n disc; CV_32FC2 or CV_32FC1.
cv::Mat polarToDisc(const cv::Mat& polar);
// A disc image of width a resampled into a rows x cols polar image: bilinear for CV_32FC1, the
// largest neighbour for CV_8UC1.
cv::Mat discToPolar(const cv::Mat& disc, int rows, int cols);
// Where the direction of sphere-map pixel (x, y), turned by R, lies on a W x H panorama; (0, 0)
// for a sphere map that is not CV_32FC3.
cv::Vec2f rotatedCoordinates(float x, float y, const cv::Mat& sphere, const cv::Matx33f& r,
                             int width, int height);
// Turned in place: a CV_32FC1 image and a CV_32FC2 map by Ry(+90), a CV_8UC1 mask by its
// inverse. Matrices of another type stay as they are.
void rotateImage(cv::Mat& image, const cv::Mat& sphere);
void rotateMask(cv::Mat& mask, const cv::Mat& sphere);
void rotateMap(cv::Mat& map, const cv::Mat& sphere);

}  // namespace tvq::seams
