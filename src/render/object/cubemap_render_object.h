// Cube-map frames: six faces in three columns and two rows, or a plain equirectangular frame, as
// the layer record says. The panorama draws them on a sphere around the camera, the equi-plane
// unrolls them into an equirectangular picture on a rectangle.
#pragma once

#include <string>

#include "media/playlist/multitile/video_layer.h"
#include "render/object/equi_render_object.h"
#include "render/object/geometry_builder.h"

namespace qelrender {

// What the cube-map and cube-tile objects draw with alike.
// VSParam of a panorama sphere: the camera's projection and view times `model`, and the camera
// position.
void ApplyCubePanoramaVertexParams(qelengine::Gfx& gfx, qelengine::Camera& camera,
                                   const glm::mat4& model);
// The "RGB" setup among an object's setups, or an empty one; the setups must not be empty (a
// fatal check).
const qelengine::ShaderSetup& CubeRgbSetup(
    const std::map<std::string, qelengine::ShaderSetup>& shaderSetups);
// Of "samplerImage<first>" to "samplerImage<last>", those `setup` declares at the fragment stage,
// in order.
std::vector<std::string> DeclaredImageSamplers(const qelengine::ShaderSetup& setup, int32_t first,
                                               int32_t last);
// The sphere a panorama draws on: radius 1, 100 slices, 50 stacks, turned half about y.
MeshData BuildCubePanoramaSphere(const qelengine::VertexLayout& layout);
// The rectangle an equi-plane unrolls the cube onto: the setup's grid, seen from +z.
MeshData BuildCubeEquiPlane(const EquiRenderObject::Setup& setup,
                            const qelengine::VertexLayout& layout);
// VSParam of an equi-plane: the camera's projection and view times `model`.
void ApplyCubeEquiPlaneVertexParams(qelengine::Gfx& gfx, qelengine::Camera& camera,
                                    const glm::mat4& model);

class CubemapRenderObject : public SphericalRenderObject {
 public:
  explicit CubemapRenderObject(const std::string& name);
  ~CubemapRenderObject() override;

  bool IsFisheye() override { return false; }
  // The programs read single texels: the box filter is off.
  glm::vec2 GetFilteringBoxSize(float, float) override { return glm::vec2(1.0f); }
  virtual bool IsSupportedMode(int32_t mode) { return mode == 1; }
  void SetRenderParams(const tvq::DynsCubeInfo& layer) { cubeLayer_ = layer; }
  const tvq::DynsCubeInfo& GetRenderParams() const { return cubeLayer_; }

  // "samplerImage0" onwards, as the "RGB" setup declares them; empty, after an error line, when it
  // declares fewer than `count`, so that a frame of more textures than one is refused.
  std::vector<std::string> CubemapTextureNames(
      int32_t count, const std::map<std::string, qelengine::ShaderSetup>& shaderSetups);
  std::vector<std::string> TextureNames(int32_t count) override;

 protected:
  int SetupMeshPipeline(const MeshData& mesh, qelengine::Face::Code culledFace);
  void ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) override;
  // FSParam[9]: projection type, face size, face offset and cell pitch; type 1 when the layer is
  // not a valid one.
  glm::vec4 LayerParams() const;

  qelengine::VertexLayout layout_;
  tvq::DynsCubeInfo cubeLayer_;
  glm::vec4 texFormatParam_[10] = {};
};

class CubemapPanoramaRenderObject : public CubemapRenderObject {
 public:
  explicit CubemapPanoramaRenderObject(const std::string& name);
  ~CubemapPanoramaRenderObject() override;
  int SetupResources() override;

 protected:
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;
};

class CubemapEquiPlaneRenderObject : public CubemapRenderObject {
 public:
  CubemapEquiPlaneRenderObject(const EquiRenderObject::Setup& setup, const std::string& name);
  ~CubemapEquiPlaneRenderObject() override;
  // Named "CubemapEqui"; the caller owns it.
  static CubemapEquiPlaneRenderObject* CreateObject(const RenderModelType& type,
                                                    int32_t streamIndex);
  int SetupResources() override;

 protected:
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;

  EquiRenderObject::Setup setup_;
};

}  // namespace qelrender
