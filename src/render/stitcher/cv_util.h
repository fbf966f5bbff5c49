// Map and picture helpers that the dynamic stitcher and the stitch fusion share. Stateless.
// UV maps are CV_32FC2: normalised (x, y) source coordinates, 0 to 1 over the fisheye image.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace qelrender {

// Whether an NVIDIA adapter is present and a CUDA device usable by OpenCV. Probes on every call.
bool CheckCudaAvailable();

// Interleaves two fisheye UV maps into `destination`, which holds rows x cols x 4 floats of the
// left map: (left x, left y, right x, right y) per pixel, rows packed. The right map must be at
// least as large as the left.
void MergeUVMap(const cv::Mat& leftUVMap, const cv::Mat& rightUVMap, float* destination);

// Moves a single-fisheye map into its half of a side-by-side frame: x / 2 on the left, x / 2 + 0.5
// on the right.
cv::Mat ConvertTo2FisheyeMergedMap(const cv::Mat& map, bool isLeft);

// Map positions are normalised two ways. The stitcher's maps put a lens's first pixel at 0 and its
// last at 1 (pixel / (size - 1)); the blender and the colour fusion read a position at coordinate
// times size. Between the two every position is rescaled, or each lens is sampled up to a pixel
// off and the two lenses disagree where they see the same thing.
// The copy of `map` with every position's offset from (xOrigin, 0) times `scale`: `xOrigin` is
// 0.5 for the right lens of a side-by-side map, else 0. Entries with neither coordinate above 0
// have no position and stay as they are; a map of another type is copied unchanged.
cv::Mat RescaleUVMap(const cv::Mat& map, cv::Vec2f scale, float xOrigin);
// The scale from the first normalisation to the second for a lens picture of width x height:
// ((width - 1) / width, (height - 1) / height), or 1 for a picture under two pixels across.
cv::Vec2f LastPixelToSizeScale(int width, int height);

// BT.601 YUV to 8-bit BGR. Three planes are I420 (Y, U, V), two are NV12 (Y, interleaved UV);
// the first plane gives the size. Rows may be padded: each matrix's step is honoured. Planes that
// do not hold the picture (an empty or not 8-bit luma plane, chroma planes of other than 8-bit
// samples or under half its size, rounded up) give an empty image after an error line.
cv::Mat YUV2BGR(const std::vector<cv::Mat>& yuv, bool fullRange);

}  // namespace qelrender
