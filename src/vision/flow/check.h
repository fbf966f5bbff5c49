// The input checks of the flow engines: a failed condition raises OpenCV's assertion error
// (-215) with the condition's text and the engine's qualified function name.
#pragma once

#include <opencv2/core.hpp>

#define HQC_FLOW_CHECK(condition, function)                                      \
  do {                                                                           \
    if (!(condition)) {                                                          \
      cv::error(cv::Error::StsAssert, #condition, function, __FILE__, __LINE__); \
    }                                                                            \
  } while (false)
