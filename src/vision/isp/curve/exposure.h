// Raw exposure: gains applied about each cell position's black level through lookup tables, so
// black stays where it is and nothing passes the white level. Levels outside their ranges
// (common/levels.h) are refused with -10, and so is a clip share that is not finite.
#pragma once

#include <opencv2/core.hpp>

#include "base/status.h"
#include "vision/isp/raw_params.h"

namespace hqc::isp {

// Finds the gain that brings the green level below which 1 − `clip` of the greens lie (to the
// end of its 16-value bin) to white, applies it, and scales `params_out.iso` by it. Samples at or
// below black pass unchanged. A gain under 1.001 copies the source.
Status RawAutoExposure(cv::InputArray src, cv::OutputArray dst, const RawParams& params_in,
                       RawParams& params_out, float clip);
// Scales by the caller's gain; samples below black are scaled too.
Status RawExposureComp(cv::InputArray src, cv::OutputArray dst, const RawParams& params,
                       float gain);

namespace curve {
Status RawAutoExposureCPU(const cv::Mat& src, cv::Mat& dst, const RawParams& params_in,
                          RawParams& params_out, float clip);
}  // namespace curve

}  // namespace hqc::isp
