// Rotations of the viewing sphere as remap tables of an equirectangular panorama.
//
// Row i of an H-row panorama is the polar angle i*pi/H from +z, column j of a W-column panorama the
// azimuth j*2*pi/W; pixel (i, j) looks along (sin t cos p, sin t sin p, cos t). Tables address a
// source padded with one wrapped column on each side, so their x values carry +1, and their y
// values scale by H - 1 on the way out. All arithmetic is single precision.
#pragma once

#include <opencv2/core.hpp>

namespace hqc {

inline constexpr float kQuarterTurn = 1.5707964f;

// R = Rx(a) * Ry(b) * Rz(c) as a 3x3 CV_32FC1 matrix; angles in radians.
void GetRotationMatrix(float a, float b, float c, cv::Mat& out);

// Both tables become CV_32FC1 of `size`: the source column and row of every destination pixel.
void GetSphereRotateMap(float a, float b, float c, cv::Size size, cv::Mat& map_x, cv::Mat& map_y);

// Resamples `map` through the part `rect` of the tables, wrapping round horizontally. The output
// takes the rectangle's size and the map's type; `rect` must lie inside the tables.
void RotateFish2SphereMap(const cv::Mat& map, const cv::Mat& map_x, const cv::Mat& map_y,
                          cv::Rect rect, cv::Mat& out);

}  // namespace hqc
