// Maps from a panorama, a field of directions or a pinhole view into one fisheye picture, for a
// lens given by its circle. See lookup_map.h for the conventions.
#pragma once

#include <span>
#include <string>

#include "lens/map/lookup_map.h"

namespace hqc {

// Fills a map of the region's size; a region without width or height is the whole panorama. The
// circle is measured in the calibration size and sampled in the source size. `fov` 0 means that of
// the lens type. Normalised entries are fractions of the source size less 1. Double precision.
void BuildEquirectToFisheyeMap(float* map, float cx, float cy, float radius, int calib_width,
                               int calib_height, int src_width, int src_height, int width,
                               int height, int lens_type, std::span<const float, 9> rotation,
                               int x0, int y0, int region_width, int region_height, float fov,
                               int normalize);
FloatArray CreateEquirectToFisheyeMap(float cx, float cy, float radius, int calib_width,
                                      int calib_height, int src_width, int src_height, int width,
                                      int height, int lens_type, std::span<const float, 9> rotation,
                                      int x0, int y0, int region_width, int region_height,
                                      float fov, int normalize);

// `directions` is CV_32FC3 and `rotation` 3 x 3; `map` is CV_32FC2 and may be a part of a larger
// one. Both have at least `rows` x `cols`, or nothing is written. Entries are fractions of the
// fisheye's size, clamped into it. `fov` only limits what is visible; a negative one means that of
// the lens type.
void BuildFisheyeMapFromDirections(cv::Mat& map, const cv::Mat& directions, float cx, float cy,
                                   float radius, int lens_type, int fisheye_width,
                                   int fisheye_height, int cols, int rows, const cv::Mat& rotation,
                                   float fov);

// A CV_32FC2 map of a pinhole view along the first lens's axis, with the lens taken as nominal.
// Rays beyond the lens's view land on its circle. Empty for an offset that cannot be used, and
// for a size without area.
cv::Mat CreatePerspectiveMapFromOffset(std::string offset, int rows, int cols,
                                       float horizontal_fov);

}  // namespace hqc
