// The single-precision rotations of calibration offsets. Angles are degrees.
//
// geometry/mat33.h has the blenders' form, which rounds the conversion to radians differently.
// Converted offsets are stored and compared as text, so the last bit matters here.
#pragma once

#include <opencv2/core.hpp>
#include <span>

namespace hqc {

struct LensAngles {
  float aX = 0;
  float aY = 0;
  float aZ = 0;
};

// Right-handed rotations about the axes.
cv::Matx33f RotX(float degrees);
cv::Matx33f RotY(float degrees);
cv::Matx33f RotZ(float degrees);

// Ry(aY + 90) Rz(aZ) Rx(aX), which takes a direction of the camera body into the lens's frame.
cv::Matx33f LensMatrix(const LensAngles& angles);

// The inverse, with aY in [-90, 90].
LensAngles LensAnglesOf(const cv::Matx33f& matrix);

// m = m * n, and m = m * R, for matrices stored row by row.
void Mat3MulRight(std::span<float, 9> m, std::span<const float, 9> n);
void Mat3RotateX(float degrees, std::span<float, 9> m);
void Mat3RotateY(float degrees, std::span<float, 9> m);
void Mat3RotateZ(float degrees, std::span<float, 9> m);

}  // namespace hqc
