// Colour-ratio maps of two fused panoramas. A ratio is (fused + 255) / (input + 255) per pixel and
// channel, within [0.5, 2], and is applied as ratio * (value + 255) - 255.
//
// In the turned panorama the left input owns rows 0..h-1 and the right input rows h..H-1, h = H/2:
// the left map is computed in the upper half and repeats its last row below, the right map the
// other way round. Maps are CV_32F with the fused image's channels; one of another shape is
// replaced by zeros, one of the right shape is reused and rows not written keep their values.
// Inputs and fused images are 8-bit of one size and type, and the two maps of the fade float maps
// of one size and type; anything else raises OpenCV's assertion error, changing nothing.
#pragma once

#include <opencv2/core.hpp>

namespace hqc {

void ComputeColorRatioMaps(const cv::Mat& left, const cv::Mat& right, const cv::Mat& fused_left,
                           const cv::Mat& fused_right, cv::Mat& left_map, cv::Mat& right_map);
// Both maps against the one fused image.
void ComputeColorRatioMapsSingle(const cv::Mat& left, const cv::Mat& right, const cv::Mat& fused,
                                 cv::Mat& left_map, cv::Mat& right_map);
// Leaves `crop` rows at the top and at the bottom unwritten; a negative crop counts as 0.
void ComputeColorRatioMapsCropped(const cv::Mat& left, const cv::Mat& right,
                                  const cv::Mat& fused_left, const cv::Mat& fused_right,
                                  cv::Mat& left_map, cv::Mat& right_map, int crop);

// Fades the left map's top quarter and the right map's bottom quarter linearly to 1.
void FadeRatioMapsToOne(cv::Mat& left_map, cv::Mat& right_map);

// Makes a float map's first and last columns meet at their mean, ramping the gain over the
// int(0.1 * W) columns at each edge; a map of another depth raises OpenCV's assertion error.
void EqualizeRatioMapSeam(cv::Mat& map);

}  // namespace hqc
