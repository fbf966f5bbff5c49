/*
 * Builds and takes apart lens rotations in single precision. RotX, RotY and RotZ are the common
 * base: LensMatrix multiplies them in a fixed order, LensAnglesOf factors a matrix in that same
 * order, and the Mat3Rotate functions apply one rotation to a caller's array.
 */
#include "lens/offset/lens_rotation.h"

#include <Eigen/Geometry>
#include <cmath>
#include <numbers>
#include <utility>

#include "geometry/angles.h"
#include "geometry/mat33.h"

namespace hqc {
namespace {

std::pair<float, float> SineAndCosine(float degrees) {
  // Reduced to within a turn before the conversion, with the sign kept: 450 becomes 90 and -450
  // becomes -90.
  const auto radians = static_cast<float>(std::fmod(degrees, 360.0f) * tvq::ToRadians(1));
  return {std::sin(radians), std::cos(radians)};
}

}  // namespace

cv::Matx33f RotX(float degrees) {
  const auto [s, c] = SineAndCosine(degrees);
  return {1, 0, 0, 0, c, -s, 0, s, c};
}

cv::Matx33f RotY(float degrees) {
  const auto [s, c] = SineAndCosine(degrees);
  return {c, 0, s, 0, 1, 0, -s, 0, c};
}

cv::Matx33f RotZ(float degrees) {
  const auto [s, c] = SineAndCosine(degrees);
  return {c, -s, 0, s, c, 0, 0, 0, 1};
}

cv::Matx33f LensMatrix(const LensAngles& angles) {
  return RotY(angles.aY + 90) * RotZ(angles.aZ) * RotX(angles.aX);
}

LensAngles LensAnglesOf(const cv::Matx33f& matrix) {
  // Eigen's default column order would read the transpose, which is the inverse rotation.
  const Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>> m(matrix.val);
  const Eigen::Vector3f yzx = m.eulerAngles(1, 2, 0) * 180 / std::numbers::pi_v<float>;
  return {.aX = yzx[2], .aY = yzx[0] - 90, .aZ = yzx[1]};
}

void Mat3MulRight(std::span<float, 9> m, std::span<const float, 9> n) { MulMat33InPlace(m, n); }

// Multiplying on the right means the rotation added last acts first on a vector.
void Mat3RotateX(float degrees, std::span<float, 9> m) { Mat3MulRight(m, RotX(degrees).val); }
void Mat3RotateY(float degrees, std::span<float, 9> m) { Mat3MulRight(m, RotY(degrees).val); }
void Mat3RotateZ(float degrees, std::span<float, 9> m) { Mat3MulRight(m, RotZ(degrees).val); }

}  // namespace hqc
