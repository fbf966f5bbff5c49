/*
 * Converts between a pixel of the image circle and the direction it sees, by splitting each into
 * an azimuth and a distance or angle from the centre. A pixel's distance is scaled into the
 * curve's units and the curve is solved for the angle; the way back only evaluates the curve and
 * undoes the scaling. Both ways scale by RimRadius, which ties the circle's edge to half of `fov`.
 */
#include "lens/map/fisheye_rays.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/quartic.h"
#include "lens/curve/vision_table.h"

namespace hqc {
namespace {

constexpr float kPiF = 3.1415927f;
// The value of 3.1415927f widened to double, so that the angle is rounded to float only at the
// end.
constexpr double kPiOfFloat = 3.1415927410125732;
constexpr double kNoRoot = -1;

// The curve's radius at half the field of view.
float RimRadius(float fov, int lens_type) {
  return static_cast<float>(tvq::stitcher::lensRadiusFromAngle(fov * 0.5f, lens_type));
}

// The angle from the axis, in radians, of a pixel `distance` from the centre.
float AngleOfDistance(float distance, float radius, float fov, int lens_type) {
  const float half = fov * 0.5f;
  if (radius > distance) {
    std::vector<double> c;
    GetLensDistortion(c, lens_type);
    const double high = static_cast<float>(GetLensFov(lens_type)) * 0.5;
    // Pixels to curve units: with a circle of 1000 pixels and a rim radius of 2, a distance of 500
    // becomes 1. Taking it from c[0] below turns the inversion into a search for a root.
    const float target = distance * RimRadius(fov, lens_type) / radius;
    const double degrees =
        qelrender::SolveQuarticInRange(c[0] - target, c[1], c[2], c[3], c[4], 0, high);
    if (degrees != kNoRoot) return static_cast<float>(degrees * kPiOfFloat / 180);
  }
  // With a view of 180 degrees and a radius of 1000, a distance of 1200 gives 90 * 1.2 = 108
  // degrees.
  return half * distance / radius * kPiF / 180;
}

}  // namespace

cv::Vec3f FisheyePixelToRay(const cv::Vec2f& pixel, float centre_x, float centre_y, float radius,
                            const cv::Mat& rotation, float fov, int lens_type) {
  const float dx = pixel[0] - centre_x;
  const float dy = pixel[1] - centre_y;
  const float distance = std::sqrt(dx * dx + dy * dy);
  const float theta = AngleOfDistance(distance, radius, fov, lens_type);
  const float phi = std::atan2(dy, dx);
  const float d[3] = {std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta),
                      std::cos(theta)};
  // ptr<float> reads the rows as raw floats, so a matrix of doubles has to be turned away here.
  if (rotation.rows != 3 || rotation.cols != 3 || rotation.type() != CV_32FC1) {
    return {d[0], d[1], d[2]};
  }
  cv::Vec3f ray;
  for (int i = 0; i < 3; ++i) {
    const float* row = rotation.ptr<float>(i);
    ray[i] = row[0] * d[0] + row[1] * d[1] + row[2] * d[2];
  }
  return ray;
}

cv::Vec2f RayToFisheyePixel(const cv::Vec3f& direction, float centre_x, float centre_y,
                            float radius, const cv::Mat& /*rotation*/, float fov, int lens_type) {
  const float n = std::sqrt(direction.dot(direction));
  const float phi = std::atan2(direction[1] / n, direction[0] / n);
  // Rounding can carry z / n a little past 1, where acos has no value.
  const float degrees = std::acos(std::clamp(direction[2] / n, -1.0f, 1.0f)) * 180 / kPiF;
  const double r = tvq::stitcher::lensRadiusFromAngle(degrees, lens_type);
  const auto distance = static_cast<float>(r * radius / RimRadius(fov, lens_type));
  return {std::cos(phi) * distance + centre_x, std::sin(phi) * distance + centre_y};
}

}  // namespace hqc
