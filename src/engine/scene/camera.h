// Cameras of the scene graph. A camera looks along its own -z axis; its view matrix is the
// inverse of its world matrix. Projections are OpenGL clip-space matrices, computed lazily.
// Degenerate values (near equal to far, zero zoom or aspect) are not checked. Rendering thread
// only.
#pragma once

#include <cstdint>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include "engine/scene/object3d.h"

namespace qelengine {

class Camera : public Object3D {
 public:
  Camera(std::string name, const glm::vec3& upAxis = glm::vec3(0, 1, 0))
      : Object3D(std::move(name), upAxis) {}

  bool IsCamera() override { return true; }
  bool IsRenderObject() override { return false; }
  virtual glm::mat4 GetProjectionMatrix() = 0;

  glm::mat4 GetViewMatrix();
};

// Vertical field of view in radians; aspect is width / height. The view attributes at the end
// are kept for the renderers; the camera itself never reads them.
class PerspectiveCamera : public Camera {
 public:
  PerspectiveCamera(float fov, float aspect, std::string name = "PerspectiveCamera",
                    const glm::vec3& upAxis = glm::vec3(0, 1, 0));
  PerspectiveCamera(float fov, float aspect, float near, float far,
                    std::string name = "PerspectiveCamera",
                    const glm::vec3& upAxis = glm::vec3(0, 1, 0));

  glm::mat4 GetProjectionMatrix() override;
  void UpdateProjectionMatrix();
  // 2 atan(tan(fov / 2) / zoomY / zoom).
  float GetEffectiveFov() const;
  void CopyProjectionTo(PerspectiveCamera& other) const;

  void SetFov(float v) { fov = v, projectionDirty = true; }
  void SetAspect(float v) { aspect = v, projectionDirty = true; }
  void SetNear(float v) { near = v, projectionDirty = true; }
  void SetFar(float v) { far = v, projectionDirty = true; }
  void SetZoom(float v) { zoom = v, projectionDirty = true; }
  void SetZoomX(float v) { zoomX = v, projectionDirty = true; }
  void SetZoomY(float v) { zoomY = v, projectionDirty = true; }
  float GetFov() const { return fov; }
  float GetAspect() const { return aspect; }
  float GetNear() const { return near; }
  float GetFar() const { return far; }
  float GetZoom() const { return zoom; }
  float GetZoomX() const { return zoomX; }
  float GetZoomY() const { return zoomY; }

  void SetViewDistance(float v) { viewDistance = v; }
  void SetViewOrientation(const glm::quat& q) { viewOrientation = q; }
  void SetProjectionType(int32_t v) { projectionType = v; }
  void SetProjectionMode(int32_t v) { projectionMode = v; }
  void SetProjectionParam(float v) { projectionParam = v; }
  float GetViewDistance() const { return viewDistance; }
  const glm::quat& GetViewOrientation() const { return viewOrientation; }
  int32_t GetProjectionType() const { return projectionType; }
  int32_t GetProjectionMode() const { return projectionMode; }
  float GetProjectionParam() const { return projectionParam; }
  bool IsProjectionDirty() const { return projectionDirty; }

 private:
  float fov;
  float aspect;
  float near = 0.01f;
  float far = 2000.0f;
  float zoom = 1.0f;
  float zoomX = 1.0f;
  float zoomY = 1.0f;
  glm::mat4 projectionMatrix{1.0f};
  bool projectionDirty = true;
  float viewDistance = 0.0f;
  glm::quat viewOrientation{1.0f, 0.0f, 0.0f, 0.0f};
  int32_t projectionType = 1;
  int32_t projectionMode = 0;
  float projectionParam = 0.0f;
};

class OrthographicCamera : public Camera {
 public:
  OrthographicCamera() : Camera("OrthographicCamera") {}
  OrthographicCamera(float left, float right, float top, float bottom,
                     std::string name = "OrthographicCamera",
                     const glm::vec3& upAxis = glm::vec3(0, 1, 0));
  OrthographicCamera(float left, float right, float top, float bottom, float near, float far,
                     std::string name = "OrthographicCamera",
                     const glm::vec3& upAxis = glm::vec3(0, 1, 0));

  // Zoom shrinks the box about the centre of (left, right, top, bottom).
  glm::mat4 GetProjectionMatrix() override;

  void SetZoom(float v) { zoom = v, projectionDirty = true; }
  void SetLeft(float v) { left = v, projectionDirty = true; }
  void SetRight(float v) { right = v, projectionDirty = true; }
  void SetTop(float v) { top = v, projectionDirty = true; }
  void SetBottom(float v) { bottom = v, projectionDirty = true; }
  void SetNear(float v) { near = v, projectionDirty = true; }
  void SetFar(float v) { far = v, projectionDirty = true; }
  float GetZoom() const { return zoom; }
  float GetLeft() const { return left; }
  float GetRight() const { return right; }
  float GetTop() const { return top; }
  float GetBottom() const { return bottom; }
  float GetNear() const { return near; }
  float GetFar() const { return far; }

 private:
  float zoom = 1.0f;
  float left = -1.0f;
  float right = 1.0f;
  float top = 1.0f;
  float bottom = -1.0f;
  float near = 0.1f;
  float far = 2000.0f;
  bool projectionDirty = true;
  glm::mat4 projectionMatrix{1.0f};
};

}  // namespace qelengine
