// Automatic white balance: estimates of how strongly red and blue respond relative to green,
// and their application.
//
// Ratios are red/green, 1, blue/green; dividing each colour by its ratio neutralises the scene.
// The block estimators cut the image into 4 × 4 blocks, sum black-corrected colours over tiles
// free of saturation, and leave out, for each ratio, the blocks where it is largest and smallest.
// An estimate that comes out not finite is refused with -10 and the ratios are left alone, and so
// are levels outside their ranges (common/levels.h).
#pragma once

#include <opencv2/core.hpp>

#include "base/status.h"
#include "vision/isp/raw_params.h"

namespace hqc::isp {

Status RawAutoWhiteBalancing(cv::InputArray src, const RawParams& params, float ratios[3]);
// Estimates as above and writes the balanced mosaic, stretched to the white level rounded down
// to a multiple of 16.
Status RawAutoWhiteBalancingApply(cv::InputArray src, cv::OutputArray dst, const RawParams& params);

// Colour images (CV_16UC3, blue, green, red): the block estimate, and plain division by ratios.
Status BgrAutoWBAnalyze(cv::InputArray src, int max_value, float ratios[3]);
Status BgrAutoWBApply(cv::InputArray src, cv::OutputArray dst, int max_value,
                      const float ratios[3]);
// Division with a fade-in below max / 100 and a hue-keeping compression of colours pushed past
// 1.5 × the pixel's largest channel.
Status UnderwaterAutoWBApply(cv::InputArray src, cv::OutputArray dst, int max_value,
                             const float ratios[3]);
Status BgrAutoWB(cv::InputArray src, cv::OutputArray dst, int max_value);
// In place: grey world over the interior, then a cut at the white level rounded to 16.
Status BgrGrayWorldWB(cv::InputOutputArray image, int max_value);
// In place: maps each channel from its [low, high] percentiles onto 0 … levels − 2. Levels run
// from 4 to 65537, the most whose top a 16-bit sample holds; others are refused.
Status BgrAutoLevels(cv::Mat& image, float low_fraction, float high_fraction, int levels);

// The colour sums of one region of a mosaic: red, green (mean of the cell's two) and blue,
// black-corrected and clipped to `white16`, over the 4 × 4 tiles of its half-size image that
// hold no value within 25 of saturation; each starts at 0.001. The region is cut to the image, and
// a white level below 0 counts as 0.
struct RegionSums {
  float red, green, blue;
};
RegionSums RawRegionSums(const cv::Mat& raw, cv::Rect region, uint32_t filter, const int black[4],
                         int white16);

namespace internal {

Status RawAutoWhiteBalancingCPU(cv::Mat src, const RawParams& params, float ratios[3]);
// Grey world over the interior 128 samples in from every edge.
Status RawGrayWorldCPU(cv::Mat src, const RawParams& params, float ratios[3]);
// The same, pulled toward the red/blue ratio of cells whose greens have clipped; the plain
// estimate when no cell has.
Status RawGrayWorldHighlightCPU(cv::Mat src, const RawParams& params, float ratios[3]);
Status BgrGrayWorldWBCPU(cv::Mat image, int max_value);

}  // namespace internal
}  // namespace hqc::isp
