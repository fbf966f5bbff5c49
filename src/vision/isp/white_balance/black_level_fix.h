// Moves red and blue of the darkest pixels of a colour image toward green by subtracting one
// offset from each channel of the whole image, and the banded box blur it measures on.
#pragma once

#include <opencv2/core.hpp>

#include "base/status.h"

namespace hqc::isp {

// `image` is CV_16UC3, changed in place. `gains` are red, green, blue; the cast is measured in
// gained units. `dark_fraction` of the green histogram counts as dark (at most the first 100
// levels), rounded to whole samples and at least one; a fraction of 0 counts nothing, and one
// that is negative or not finite is refused with kInvalidParam. Finding nothing to fix is a
// success that leaves the image alone.
Status BgrBlackLevelFix(cv::InputOutputArray image, const float gains[3], float dark_fraction,
                        cv::InputArray mask);
// The same with the banded blur and a dark target truncated to whole samples, which can be none;
// `image` shares the caller's pixels.
Status BgrBlackLevelFixHpc(cv::Mat image, const float gains[3], float dark_fraction, cv::Mat mask);

// The result of one cv::blur (centred anchor, reflect-101 border) computed in up to six bands,
// the rows about each seam blurred again with context. A part count below 1 is refused, and a
// kernel whose blur needs more memory than there is fails with kOpenCvError.
Status BoxBlurHpc(const cv::Mat& src, cv::Mat& dst, cv::Size kernel, int parts);

}  // namespace hqc::isp
