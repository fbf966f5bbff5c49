// Pixel phases of 8-bit images: phase (j, k) of factors nx across and ny down holds the pixels
// whose row is j mod ny and column k mod nx, at index k + j × nx. A 2 × 2 split of a Bayer image
// gives its four colour planes. Rows and columns beyond whole phases belong to none.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "base/status.h"

namespace hqc::isp {

Status SplitPhaseImages(const cv::Mat& image, int nx, int ny, std::vector<cv::Mat>& phases);

// Writes the phases back into `image`; with a threshold above 0 only where a phase differs from
// the image by more than it. The phases must all have one size and the image's type.
Status MergePhaseImages(cv::Mat& image, int nx, int ny, const std::vector<cv::Mat>& phases,
                        int threshold);

}  // namespace hqc::isp
