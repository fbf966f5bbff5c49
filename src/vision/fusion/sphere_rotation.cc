/*
 * Turns an equirectangular panorama about its sphere's centre in two stages. The first rotates the
 * viewing direction of each destination pixel and records the source column and row it then points
 * at; the second resamples an image through those tables. The tables depend on the angles and the
 * size alone, so one pair serves further images of that size. Both stages must agree on the
 * one-column offset that the tables add and the padding provides.
 */
#include "vision/fusion/sphere_rotation.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "vision/fusion/pano_wrap.h"

namespace hqc {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Rounding can carry a rotated unit component just past one, where acos has no value.
float ClampedAcos(float value) { return std::acos(std::clamp(value, -1.0f, 1.0f)); }

}  // namespace

void GetRotationMatrix(float a, float b, float c, cv::Mat& out) {
  const float ca = std::cos(a), sa = std::sin(a);
  const float cb = std::cos(b), sb = std::sin(b);
  const float cc = std::cos(c), sc = std::sin(c);
  const cv::Matx33f rx(1, 0, 0, 0, ca, sa, 0, -sa, ca);
  const cv::Matx33f ry(cb, 0, sb, 0, 1, 0, -sb, 0, cb);
  const cv::Matx33f rz(cc, sc, 0, -sc, cc, 0, 0, 0, 1);
  // The product multiplies column vectors, so rz acts first and rx last. In the right-handed sense
  // rx and rz turn by the negative angle, ry by the positive one.
  cv::Mat(rx * ry * rz).copyTo(out);
}

void GetSphereRotateMap(float a, float b, float c, cv::Size size, cv::Mat& map_x, cv::Mat& map_y) {
  const int width = size.width;
  const int height = size.height;
  map_x = cv::Mat::zeros(height, width, CV_32FC1);
  map_y = cv::Mat::zeros(height, width, CV_32FC1);
  cv::Mat rotation;
  GetRotationMatrix(a, b, c, rotation);
  const cv::Matx33f r = rotation;
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  tbb::parallel_for(tbb::blocked_range<int>(0, height, 1),
                    [&](const tbb::blocked_range<int>& rows) {
                      for (int i = rows.begin(); i < rows.end(); ++i) {
                        const float theta = static_cast<float>(i) * kPi / h;
                        auto* xs = map_x.ptr<float>(i);
                        auto* ys = map_y.ptr<float>(i);
                        for (int j = 0; j < width; ++j) {
                          const float phi = static_cast<float>(j) * kTwoPi / w;
                          const float vx = std::sin(theta) * std::cos(phi);
                          const float vy = std::sin(theta) * std::sin(phi);
                          const float vz = std::cos(theta);
                          const float rx = r(0, 0) * vx + r(0, 1) * vy + r(0, 2) * vz;
                          const float ry = r(1, 0) * vx + r(1, 1) * vy + r(1, 2) * vz;
                          const float rz = r(2, 0) * vx + r(2, 1) * vy + r(2, 2) * vz;
                          const float theta2 = ClampedAcos(rz);
                          // Where rx and ry are both 0, at a pole, the small term makes the
                          // quotient 0 instead of NaN, and the azimuth pi / 2.
                          float phi2 = ClampedAcos(rx / std::sqrt(rx * rx + ry * ry + 1e-10f));
                          // acos yields only 0 to pi, so a direction with negative ry has its
                          // azimuth mirrored into the other half turn.
                          if (ry < 0) phi2 = kTwoPi - phi2;
                          // With w = 8 and phi2 = pi this gives 4 + 1 = 5; the cap keeps x at w or
                          // less, inside the padded image.
                          xs[j] = std::min(w - 1, w * phi2 / kPi * 0.5f) + 1;
                          ys[j] = std::min(h - 1, (h - 1) * theta2 / kPi);
                        }
                      }
                    });
}

void RotateFish2SphereMap(const cv::Mat& map, const cv::Mat& map_x, const cv::Mat& map_y,
                          cv::Rect rect, cv::Mat& out) {
  cv::Mat padded;
  internal::PadWrapColumn(map, padded);
  cv::remap(padded, out, map_x(rect), map_y(rect), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar::all(0));
}

}  // namespace hqc
