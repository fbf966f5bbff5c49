/*
 * Builds a textured picture, moves it by a known rotation and shift, and measures how far a
 * computed flow lies from the exact one. Move and TrueFlow both take their matrix from Forward, so
 * the second picture and the truth describe the same motion. MeanEndPointError then compares a
 * flow with that truth pixel by pixel.
 */
#include "fixtures.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace flow_test {

cv::Mat MakeTexture(cv::Size size, uint64_t seed, double sigma) {
  cv::RNG rng(seed);
  cv::Mat noise(size, CV_32F);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(noise, noise, cv::Size(), sigma, sigma, cv::BORDER_REFLECT_101);
  cv::Mat texture;
  cv::normalize(noise, texture, 0, 255, cv::NORM_MINMAX, CV_8U);
  return texture;
}

namespace {

cv::Matx23d Forward(cv::Size size, const Motion& motion) {
  // Pixel centres lie at whole coordinates, so a width of 5 turns about x = 2, not 2.5.
  const double cx = (size.width - 1) / 2.0;
  const double cy = (size.height - 1) / 2.0;
  const double c = std::cos(motion.angle);
  const double s = std::sin(motion.angle);
  return {c, -s, cx - c * cx + s * cy + motion.shift.x,
          s, c,  cy - s * cx - c * cy + motion.shift.y};
}

}  // namespace

cv::Mat Move(const cv::Mat& image, const Motion& motion) {
  cv::Mat moved;
  // warpAffine inverts the matrix itself, as WARP_INVERSE_MAP is not given, so the forward motion
  // is what it needs.
  cv::warpAffine(image, moved, Forward(image.size(), motion), image.size(), cv::INTER_LINEAR,
                 cv::BORDER_REFLECT_101);
  return moved;
}

cv::Mat TrueFlow(cv::Size size, const Motion& motion) {
  const cv::Matx23d m = Forward(size, motion);
  cv::Mat flow(size, CV_32FC2);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const double qx = m(0, 0) * x + m(0, 1) * y + m(0, 2);
      const double qy = m(1, 0) * x + m(1, 1) * y + m(1, 2);
      flow.at<cv::Vec2f>(y, x) = cv::Vec2f(static_cast<float>(qx - x), static_cast<float>(qy - y));
    }
  }
  return flow;
}

double MeanEndPointError(const cv::Mat& flow, const cv::Mat& truth, int border) {
  // The margin must be under half of either side, or no pixel is left to average.
  const cv::Rect inner(border, border, flow.cols - 2 * border, flow.rows - 2 * border);
  double sum = 0;
  for (int y = inner.y; y < inner.br().y; ++y) {
    for (int x = inner.x; x < inner.br().x; ++x) {
      const cv::Vec2f d = flow.at<cv::Vec2f>(y, x) - truth.at<cv::Vec2f>(y, x);
      sum += std::hypot(d[0], d[1]);
    }
  }
  return sum / inner.area();
}

}  // namespace flow_test
