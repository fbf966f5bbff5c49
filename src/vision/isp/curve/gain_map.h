// Gain maps: the four stacked per-position planes of RawParams::vignetteMap applied to raw and
// colour images. Plane row 0 and column 0 lie at the image's top-left, the last ones at its
// bottom-right. A map with gains that are not finite, and levels outside their ranges
// (common/levels.h), are refused with -10.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "base/status.h"
#include "vision/isp/raw_params.h"

namespace hqc::isp {

// Multiplies each sample above its black level by its position's gain, normalised so that the
// smallest gain of the map is just above 1. An empty map copies the source.
Status RawGainMap(cv::InputArray src, cv::OutputArray dst, const RawParams& params);
// Multiplies blue, green and red in place by the map's colour planes, as they are.
Status BgrGainMap(cv::InputOutputArray image, const RawParams& params);
// Blue, green and red planes of the map (the two greens averaged); empty for an empty map or an
// unknown raw type.
std::vector<cv::Mat> SplitGainMapPlanes(int raw_type, cv::Mat gain_map);

namespace curve {
Status RawGainMapCPU(const cv::Mat& src, cv::Mat& dst, const RawParams& params);
Status BgrGainMapCPU(cv::Mat& image, const RawParams& params);
}  // namespace curve

}  // namespace hqc::isp
