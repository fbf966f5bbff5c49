// Histograms of raw, one-channel and colour images.
//
// Samples are visited on a grid: rows y0, y0 + step, … and, in each, columns x0, x0 + step, …
// below the image size. Masks are CV_8UC1 of the image's size; an empty mask selects everything.
// Colour images are blue, green, red.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <span>

#include "base/status.h"
#include "vision/isp/curve/curve.h"
#include "vision/isp/raw_params.h"

namespace hqc::isp {

inline constexpr int kRawGreenBins = 4096;

// Counts a white-balanced raw image (CV_16UC1) or a CV_16UC3 image into (W >> s) + 1 bins, W the
// white level and s the smallest shift (at most 4) that keeps the bins at 8192 or fewer. A colour
// image counts its three channels into the one histogram, then divides every bin by 3. Levels
// outside their ranges (common/levels.h) are refused with -10.
Status MakeHistogram(cv::InputArray src, const RawParams& params, Curve<uint32_t>& histogram,
                     int step);

// The same bins for 16-bit images with the given maximum; 8-bit images get 256 bins.
Status MakeHistogram(cv::InputArray src, uint16_t max_value, Curve<uint32_t>& histogram, int step);

// One channel of depth 8U, 16U or 32F into bins of `bin_width`: bin i collects the samples within
// half a width of i × bin_width, and `max_value` falls in the last bin. The grid starts at
// `offset`.
Status MakeHistogram(cv::InputArray src, Curve<int32_t>& histogram, float max_value,
                     float bin_width, int step, cv::InputArray mask, cv::Point offset);

// One channel of a CV_16UC1 or CV_16UC3 image into float-width bins, after subtracting
// `value_offset`. A mask of another size is scaled to the image by nearest neighbour.
Status MakeHistogram(cv::InputArray src, Curve<uint32_t>& histogram, float max_value,
                     float bin_width, int step, cv::InputArray mask, cv::Point offset, int channel,
                     int value_offset);

// The three channels of a colour image of depth 8U, 16U or 32F, with the bins of the one-channel
// form.
Status MakeHistogramBGR(cv::InputArray src, Curve<int32_t>& blue, Curve<int32_t>& green,
                        Curve<int32_t>& red, float max_value, float bin_width, int step,
                        cv::InputArray mask);

// Counts green samples of a raw image into 4096 bins of 16 values. Each grid row starts at its
// first green column, so an even step counts greens only.
Status RawHistogramG(cv::InputArray src, const RawParams& params,
                     std::span<int32_t, kRawGreenBins> counts, int step);

// A 1000 × 1000 CV_8UC1 picture of the histogram: white columns rising from the bottom, the
// largest bin reaching the top.
cv::Mat PlotHistogram(const Curve<uint32_t>& histogram);

}  // namespace hqc::isp
