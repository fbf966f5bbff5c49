// Single pixels of a fisheye image and the unit directions they see, through the lens table's
// radius curve. The lens looks along +z; a pixel at angle phi round the circle centre sees a
// direction at the same angle round the axis. `fov` is the field of view in degrees at which the
// curve reaches `radius`.
#pragma once

#include <opencv2/core/mat.hpp>

namespace hqc {

// The direction of `pixel`, turned by `rotation` (3x3 CV_32F; any other matrix, an empty one too,
// turns nothing). Inside the circle the curve is inverted; on and beyond it, and where the curve
// does not reach the pixel's radius within the lens's own field of view, the angle grows linearly
// with the radius instead.
cv::Vec3f FisheyePixelToRay(const cv::Vec2f& pixel, float centre_x, float centre_y, float radius,
                            const cv::Mat& rotation, float fov, int lens_type);

// The pixel that sees `direction`. `rotation` is not applied.
cv::Vec2f RayToFisheyePixel(const cv::Vec3f& direction, float centre_x, float centre_y,
                            float radius, const cv::Mat& rotation, float fov, int lens_type);

}  // namespace hqc
