/*
 * Maps a direction to picture coordinates through its angle to the optical axis and its azimuth.
 * The polynomial turns the angle into a distance, scaled so that half the field of view falls on
 * the image circle. The constructor fixes that scale in maxPolyRadius, so a later change of `fov`
 * or a coefficient needs it computed anew; circle and picture size must be set before projecting.
 */
#include "asset/fisheye/fisheye_image_model.h"

#include <algorithm>
#include <cmath>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>
#include <numbers>

#include "base/log.h"

namespace qelrender {
namespace {

constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2;
const glm::vec3 kAxisX(1, 0, 0);
const glm::vec3 kAxisY(0, 1, 0);
const glm::vec3 kAxisZ(0, 0, 1);

float Polynomial(const FisheyeImageModel& lens, float theta) {
  return (((lens.c4 * theta + lens.c3) * theta + lens.c2) * theta + lens.c1) * theta + lens.c0;
}

// atan2 spares normalising the vector and covers 0 to 180 degrees: (1, 0, 0) gives 90 and (0, 0,
// -1) gives 180.
float AngleToAxis(const glm::vec3& d) {
  return glm::degrees(std::atan2(std::sqrt(d.x * d.x + d.y * d.y), d.z));
}

void Project(const FisheyeImageModel& lens, const glm::vec3& direction, float theta, float* u,
             float* v) {
  const float azimuth = std::atan2(direction.y, direction.x);
  // With a field of view of 200, a ray at 120 degrees is drawn as one at 100, on the rim.
  const float distance = lens.RadiusAtAngle(std::min(lens.fov / 2, theta));
  if (u) *u = (std::cos(azimuth) * distance + lens.centerX) / lens.width;
  if (v) *v = (std::sin(azimuth) * distance + lens.centerY) / lens.height;
}

}  // namespace

FisheyeImageModel::FisheyeImageModel(int32_t lens_type, const std::array<float, 5>& coefficients,
                                     float field_of_view)
    : lensType(lens_type),
      c0(coefficients[0]),
      c1(coefficients[1]),
      c2(coefficients[2]),
      c3(coefficients[3]),
      c4(coefficients[4]),
      fov(field_of_view) {
  maxPolyRadius = Polynomial(*this, fov / 2);
}

glm::mat4 FisheyeImageModel::RotateMatrix() const {
  LOG(V) << "pitch:" << pitch << ", yaw:" << yaw << ", rol:" << roll;
  // glm::rotate multiplies on the right, so a vector meets the roll first and the pitch last.
  glm::mat4 matrix = glm::rotate(glm::mat4(1), glm::radians(pitch) + kQuarterTurn, kAxisY);
  matrix = glm::rotate(matrix, glm::radians(yaw), kAxisZ);
  return glm::rotate(matrix, glm::radians(roll), kAxisX);
}

void FisheyeImageModel::ProjectToImage(const glm::vec3& direction, float* u, float* v) const {
  Project(*this, direction, AngleToAxis(direction), u, v);
}

bool FisheyeImageModel::ProjectToImageWithinFov(const glm::vec3& direction, float margin, float* u,
                                                float* v) const {
  const float theta = AngleToAxis(direction);
  // Negated so that a NaN fails too. A direction within the margin passes, but still lands on the
  // rim.
  if (!(theta <= fov / 2 + margin)) {
    if (u) *u = 0;
    if (v) *v = 0;
    return false;
  }
  Project(*this, direction, theta, u, v);
  return true;
}

float FisheyeImageModel::RadiusAtAngle(float theta) const {
  // At half the field of view the quotient is 1 and the result is `radius`; maxPolyRadius must not
  // be 0.
  return Polynomial(*this, theta) / maxPolyRadius * radius;
}

glm::mat4 FisheyeAxisSwapMatrix() {
  // Takes x to y, y to z and z to x.
  return glm::rotate(glm::rotate(glm::mat4(1), kQuarterTurn, kAxisX), kQuarterTurn, kAxisY);
}

}  // namespace qelrender
