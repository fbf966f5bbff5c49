// Pictures with known motion for the flow suites.
#pragma once

#include <opencv2/core.hpp>

namespace flow_test {

// A band-limited 8-bit texture: seeded noise blurred with `sigma`, stretched to 0..255.
cv::Mat MakeTexture(cv::Size size, uint64_t seed, double sigma = 2.0);

// The motion p -> R(angle) (p - centre) + centre + shift, with the angle in radians.
struct Motion {
  cv::Point2f shift;
  double angle = 0;
};

// The second image: I1(q) = I0(p) where q is p moved by `motion`, sampled bilinearly.
cv::Mat Move(const cv::Mat& image, const Motion& motion);

// The true flow of `motion` at every pixel of `size`, CV_32FC2.
cv::Mat TrueFlow(cv::Size size, const Motion& motion);

// Mean end-point error inside a margin of `border` pixels.
double MeanEndPointError(const cv::Mat& flow, const cv::Mat& truth, int border);

}  // namespace flow_test
