/*
 * Builds the view and projection matrices of the cameras. Setters only store a value and mark the
 * projection dirty; the next GetProjectionMatrix rebuilds it and clears the mark, so several
 * changes cost one rebuild. The view matrix is not cached here but inverted from the world matrix
 * on each call.
 */
#include "engine/scene/camera.h"

#include <cmath>

#include <glm/matrix.hpp>

namespace qelengine {

glm::mat4 Camera::GetViewMatrix() { return glm::inverse(GetWorldMatrix()); }

PerspectiveCamera::PerspectiveCamera(float fov, float aspect, std::string name,
                                     const glm::vec3& upAxis)
    : Camera(std::move(name), upAxis), fov(fov), aspect(aspect) {}

PerspectiveCamera::PerspectiveCamera(float fov, float aspect, float near, float far,
                                     std::string name, const glm::vec3& upAxis)
    : Camera(std::move(name), upAxis), fov(fov), aspect(aspect), near(near), far(far) {}

glm::mat4 PerspectiveCamera::GetProjectionMatrix() {
  if (projectionDirty) UpdateProjectionMatrix();
  return projectionMatrix;
}

void PerspectiveCamera::UpdateProjectionMatrix() {
  const float n = near, f = far;
  // Half the height of the near plane; zooming in shrinks it. With fov pi / 2, aspect 2 and zooms
  // of 1, m[0][0] becomes 0.5 and m[1][1] becomes 1.
  const float t0 = n * std::tan(fov / 2) / zoom;
  const float w = 2 * t0 * aspect;
  const float right = (w / 2) / zoomX, left = -right;
  const float top = t0 / zoomY, bottom = -top;
  glm::mat4 m(0.0f);
  m[0][0] = 2 * n / (right - left);
  m[1][1] = 2 * n / (top - bottom);
  m[2][0] = (right + left) / (right - left);
  m[2][1] = (top + bottom) / (top - bottom);
  m[2][2] = -(f + n) / (f - n);
  // glm indexes column first. This entry puts -z into clip w, so the later division shrinks
  // distant things.
  m[2][3] = -1.0f;
  m[3][2] = -2 * f * n / (f - n);
  projectionMatrix = m;
  projectionDirty = false;
}

float PerspectiveCamera::GetEffectiveFov() const {
  // A fov of 90 degrees at zoom 2 gives about 53.1 degrees.
  return 2 * std::atan(std::tan(fov / 2) / zoomY / zoom);
}

void PerspectiveCamera::CopyProjectionTo(PerspectiveCamera& other) const {
  other.fov = fov;
  other.aspect = aspect;
  other.near = near;
  other.far = far;
  other.zoom = zoom;
  other.zoomX = zoomX;
  other.zoomY = zoomY;
  // The matrix itself is not copied, so the target must rebuild its own. The view attributes stay
  // untouched.
  other.projectionDirty = true;
}

OrthographicCamera::OrthographicCamera(float left, float right, float top, float bottom,
                                       std::string name, const glm::vec3& upAxis)
    : Camera(std::move(name), upAxis), left(left), right(right), top(top), bottom(bottom) {}

OrthographicCamera::OrthographicCamera(float left, float right, float top, float bottom, float near,
                                       float far, std::string name, const glm::vec3& upAxis)
    : Camera(std::move(name), upAxis),
      left(left),
      right(right),
      top(top),
      bottom(bottom),
      near(near),
      far(far) {}

glm::mat4 OrthographicCamera::GetProjectionMatrix() {
  if (!projectionDirty) return projectionMatrix;
  // Half the width after zoom: left 0, right 100 and zoom 2 give a centre of 50 and a range of 25
  // to 75.
  const float cx = (left + right) / 2, dx = (right - left) / (2 * zoom);
  const float cy = (top + bottom) / 2, dy = (top - bottom) / (2 * zoom);
  const float l = cx - dx, r = cx + dx, t = cy + dy, b = cy - dy;
  glm::mat4 m(0.0f);
  m[0][0] = 2 / (r - l);
  m[1][1] = 2 / (t - b);
  m[2][2] = -2 / (far - near);
  m[3][0] = -(r + l) / (r - l);
  m[3][1] = -(t + b) / (t - b);
  m[3][2] = -(far + near) / (far - near);
  m[3][3] = 1.0f;
  projectionMatrix = m;
  projectionDirty = false;
  return projectionMatrix;
}

}  // namespace qelengine
