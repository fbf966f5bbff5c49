// The equirectangular objects: a panorama stream on a sphere around the camera, or unrolled on a
// flat rectangle that turns with the view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec4.hpp>

#include "render/model/image_layout.h"
#include "render/model/render_model_type.h"
#include "render/object/spherical_render_object.h"

namespace qelrender {

// The common base; it keeps the mesh parameters that the render model chose.
class EquiRenderObject : public SphericalRenderObject {
 public:
  struct Setup {
    float radius = 1.0f;
    int32_t slices = 100;
    uint8_t stacks = 50;
    ImageLayout imageLayout = 0;
    int32_t halfSphereMode = 0;  // 1: a 180-degree sphere
    float maxVerticalAngle = 0;  // radians; the Mercator plane's limit
  };

  ~EquiRenderObject() override;
  // The object of an equirectangular (3, 12) or Mercator (15) model type: stream 1 is the
  // secondary stream. Empty, after an error line, for another type.
  static std::unique_ptr<EquiRenderObject> CreateObject(const RenderModelType& type,
                                                        int32_t streamIndex);
  // The mesh parameters a model type asks for.
  static Setup SetupFrom(const RenderModelType& type, int32_t streamIndex);
  bool IsFisheye() override { return false; }
  const Setup& GetSetup() const { return setup_; }

 protected:
  EquiRenderObject(const Setup& setup, const std::string& name);

  // The flat rectangle over -1..1 of the plane objects and their pipelines; 0 on success.
  int SetupPlaneResources();
  // Fills and applies the texture-format block from the frame's first texture.
  void ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) override;

  Setup setup_;
  glm::vec4 texFormatParam_[10] = {};
};

// The whole panorama on a rectangle over -1..1; each fragment samples the direction that its
// place on the rectangle names, turned by the sphere rotation and the stabilisation.
class EquiPlaneRenderObject : public EquiRenderObject {
 public:
  EquiPlaneRenderObject(const Setup& setup, const std::string& name);
  ~EquiPlaneRenderObject() override;

  int SetupResources() override;

 protected:
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;
};

// The panorama on a sphere around the camera, drawn in perspective or through the Panini
// projection. A frame may carry its own orientation (side data of usage 8: w, x, y, z).
class EquiSphereRenderObject : public EquiRenderObject {
 public:
  EquiSphereRenderObject(const Setup& setup, const std::string& name);
  ~EquiSphereRenderObject() override;

  int SetupResources() override;
  // Also takes the frame's orientation; side data of the wrong size, or a quaternion that is no
  // rotation (a component of no number or infinite, or all zero), refuses the frame.
  bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                           const tvq::ClipTime& clipTime) override;

 protected:
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;
};

// A Mercator map of the panorama, cut at the mesh parameters' maximum latitude; it turns with the
// sphere rotation only.
class MercatorPlaneRenderObject : public EquiRenderObject {
 public:
  MercatorPlaneRenderObject(const Setup& setup, const std::string& name);
  ~MercatorPlaneRenderObject() override;

  int SetupResources() override { return SetupPlaneResources(); }

 protected:
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;
};

// The Mercator y of a latitude limit, ln(1 / cos L + tan L). Limits at or beyond the poles, where
// it has no finite value, are taken just short of them.
float MercatorLimitY(float limit);

// The pipeline the panorama objects (equirectangular, cube map, cube tiles) draw with: depth
// less-or-equal with writes, no blending, culling of `culledFace`.
qelengine::PipelineSetup PanoramaPipelineSetup(qelengine::Gfx& gfx,
                                               const qelengine::VertexLayout& layout,
                                               qelengine::Face::Code culledFace);

// A quaternion's rotation matrix, and the rotation by pi about y.
glm::mat4 QuatToMatrix(const glm::quat& q);
glm::mat4 HalfTurnAboutY();

}  // namespace qelrender
