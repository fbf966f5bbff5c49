// The steps that the engines take around their own fusion: the tables of the quarter turn that
// brings the lenses' seam onto the middle row and back (the CUDA engine's too), and for the CPU
// engines the checks of the two panoramas handed in and the way from two fused, turned panoramas
// back to two colour-ratio maps in the caller's orientation. Each engine keeps the tables and work
// images as its own members.
#pragma once

#include <opencv2/core.hpp>
#include <string_view>

#include "base/status.h"

namespace hqc::fusion_internal {

// The box that smooths a ratio map across the seam: 3 columns by 11 rows of the turned panorama.
inline const cv::Size kRatioBlurKernel(3, 11);

// Refuses an Init size that no request could be served at, before the engine changes anything: no
// pixels (a negative size would only make OpenCV raise while the turn tables are made, and a zero
// one would leave an engine set up for nothing in place of the size it had), or a panorama that is
// not twice as wide as high: the fold-back takes its margin from that shape, so a narrower one
// would make OpenCV raise and a wider one would have ratios written past the maps' end.
Status CheckInitSize(std::string_view function, int width, int height);

// The tables of the turn by (0, pi/2, 0), seam to the middle row, and of the turn back by
// (0, -pi/2, 0), for panoramas of `size`.
void BuildQuarterTurnMaps(cv::Size size, cv::Mat& forward_x, cv::Mat& forward_y,
                          cv::Mat& backward_x, cv::Mat& backward_y);

// Both inputs of the Init size; `CheckBgrPair` then also asks for CV_8UC3.
Status CheckPairSize(std::string_view function, cv::Size size, const cv::Mat& left,
                     const cv::Mat& right);
Status CheckBgrPair(std::string_view function, cv::Size size, const cv::Mat& left,
                    const cv::Mat& right);

// What the inputs of a request hold: CV_8UC3, or any number of 8-bit channels, the same in both.
enum class RequestPixels { kBgr, kEightBit };

// The checks that open a CPU engine's request, before it turns anything: an engine set up by Init
// (kUninited: without its turn tables the first remap would only raise OpenCV's assertion), and
// two inputs of the Init size and of the pixels asked for (a picture of another size would be
// sampled where the Init size has its pixels, and one of another type would come back as a
// success with maps of whatever the memory held).
Status CheckRequest(std::string_view function, bool initialized, cv::Size size, const cv::Mat& left,
                    const cv::Mat& right, RequestPixels pixels);

// The caller's output as a Mat of `size` and `type`, reallocated only when it is neither.
cv::Mat ReuseOrCreate(cv::OutputArray out, cv::Size size, int type);

// Ratio maps of the turned panorama, as the colour-ratio step left them, to the maps handed back:
// smoothed across the seam, faded to 1 away from it, turned back, and made to meet at the
// panorama's left and right edge.
void FinishRatioMaps(const cv::Mat& backward_x, const cv::Mat& backward_y, cv::Mat& left_map,
                     cv::Mat& right_map);

}  // namespace hqc::fusion_internal
