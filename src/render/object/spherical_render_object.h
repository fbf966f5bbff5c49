// The base of the render objects seen from inside a sphere through a perspective camera: the
// stabiliser link, the sphere rotation, and the box-filter size of perspective views.
#pragma once

#include <memory>

#include <glm/gtc/quaternion.hpp>

#include "render/model/projection_util.h"
#include "render/object/texture_render_object.h"
#include "render/stabilization/stabilizer.h"

namespace qelrender {

class SphericalRenderObject : public TextureRenderObject {
 public:
  using TextureRenderObject::TextureRenderObject;
  ~SphericalRenderObject() override;

  int32_t NeedFlipTextureY() override { return 1; }
  // Perspective cameras; other cameras take the orthographic rule, and outside a pass, without a
  // camera, it is (0, 0): one sample.
  glm::vec2 GetFilteringBoxSize(float width, float height) override;

  virtual glm::mat4 GetStablizationMatrix();
  // Of the stabiliser at the current frame's time; the identity without one.
  virtual glm::quat GetStablizationQuat();
  virtual glm::quat GetDirectionalQuat();
  virtual bool IsFisheye() = 0;
  // Radians of content across the texture side that the box-filter rule uses.
  virtual float GetContentMaxAngle() { return 3.1415927f; }

  void SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) { stablizer_ = stabilizer; }
  const std::shared_ptr<Stabilizer>& GetStablizer() const { return stablizer_; }
  void SetStablizationEnable(bool enable) { stablizationEnable_ = enable; }
  bool IsStablizationValid() const;
  // Whether what depends on the stabilisation must be rebuilt: true on the first call, when the
  // active stabiliser or its data changed, or when stabilisation was turned on or off.
  bool CheckStablizationChanged();
  // The stabilisation orientation the object applied for its last frame.
  const glm::quat& GetAppliedStablizationQuat() const { return appliedStablizationQuat_; }
  const glm::mat4& GetSphereRotation() const { return sphereRotation_; }
  void SetSphereRotation(const glm::mat4& rotation) { sphereRotation_ = rotation; }
  void SetUseCustomViewportHeight(bool use) { useCustomViewportHeight_ = use; }
  void SetCustomViewportHeight(float height) { customViewportHeight_ = height; }

 protected:
  // The Panini record of `camera` in the viewport of the scene above the object; a camera that is
  // not perspective, or an object outside a scene, projects plainly by the camera's matrices.
  PaniniProjectionParams SceneProjectionRecord(qelengine::Camera* camera);

  glm::quat appliedStablizationQuat_{1, 0, 0, 0};
  glm::quat secondaryQuat_{1, 0, 0, 0};
  glm::mat4 sphereRotation_{1.0f};
  bool stablizationEnable_ = false;
  std::shared_ptr<Stabilizer> stablizer_;
  const Stabilizer* lastStablizer_ = nullptr;
  int32_t stablizationDataVersion_ = -1;
  bool lastStablizationEnable_ = false;
  bool stablizationChecked_ = false;
  bool useCustomViewportHeight_ = false;
  float customViewportHeight_ = 0;

 private:
  void RecordStabilizer();
};

// The height of a Mercator map that reaches latitude `limit` (radians) on both sides of the
// equator: 2 ln(1 / cos a + tan a).
float MercatorProjectedHeight(float limit);

}  // namespace qelrender
