#pragma once

#include <array>
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace qelrender {

// One fisheye lens, in single precision as the renderer's meshes and shaders take it.
//
// Angles are degrees, and lengths are pixels of the lens's picture. A direction is in the frame of
// the lens: z along the optical axis, x along u, y along v; it need not be a unit vector. The
// coordinates u and v are fractions of the picture's width and height, and either may be null.
struct FisheyeImageModel {
  FisheyeImageModel() = default;
  FisheyeImageModel(int32_t lens_type, const std::array<float, 5>& coefficients,
                    float field_of_view);

  // Ry(pitch + 90) Rz(yaw) Rx(roll).
  glm::mat4 RotateMatrix() const;

  // A direction outside the field of view lands on the rim of the image circle.
  void ProjectToImage(const glm::vec3& direction, float* u, float* v) const;
  // The same, but false with zeros for a direction more than `margin` outside it, and for a NaN
  // direction or margin.
  bool ProjectToImageWithinFov(const glm::vec3& direction, float margin, float* u, float* v) const;

  // The distance from the centre at which a ray at this angle to the axis lands; not clamped.
  float RadiusAtAngle(float theta) const;

  int32_t lensType = 0;
  // The radius grows as c0 + c1 theta + ... + c4 theta^4.
  float c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  float fov = 0;
  float centerX = 0, centerY = 0;
  float radius = 0;  // Of the image circle.
  float yaw = 0, pitch = 0, roll = 0;
  int32_t width = 0, height = 0;
  float maxPolyRadius = 0;  // The polynomial at half the field of view.
};

// Rx(90) Ry(90), which takes the axes of the renderer's sphere to those that RotateMatrix expects.
glm::mat4 FisheyeAxisSwapMatrix();

}  // namespace qelrender
