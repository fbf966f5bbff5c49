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

// BT.601 YUV to 8-bit BGR. Three planes are I420 (Y, U, V), two are NV12 (Y, interleaved UV);
// the first plane gives the size. Rows may be padded: each matrix's step is honoured.
cv::Mat YUV2BGR(const std::vector<cv::Mat>& yuv, bool fullRange);

}  // namespace qelrender
