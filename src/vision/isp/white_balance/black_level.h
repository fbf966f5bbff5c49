// Raw samples against the black level of their cell position (truncated to an integer).
//
// Host CV_16UC1 mosaics of whole cells; the destination is (re)allocated like the source. An
// empty source gives an empty destination. Levels outside their ranges (common/levels.h) are
// refused with -10.
#pragma once

#include <opencv2/core.hpp>

#include "base/status.h"
#include "vision/isp/raw_params.h"

namespace hqc::isp {

// s − b, or 0 when not positive.
Status RawSubtractBlack(cv::InputArray src, cv::OutputArray dst, const RawParams& params);
// s + b, clamped to the white level.
Status RawAddBackBlack(cv::InputArray src, cv::OutputArray dst, const RawParams& params);
// max(s, b).
Status RawFillBlack(cv::InputArray src, cv::OutputArray dst, const RawParams& params);
// How far s lies below b: b − s when s ≤ b, else 0.
Status RawBlackAbsDiff(cv::InputArray src, cv::OutputArray dst, const RawParams& params);

}  // namespace hqc::isp
