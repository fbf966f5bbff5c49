// A picture pinned to a direction of the panorama, such as a logo over the tripod at the nadir: a
// curved patch on the sphere around the camera for spherical views, or drawn into a flat
// equirectangular picture, where every fragment finds its direction and samples the sticker
// there or stays transparent.
//
// The meshes are built around the nadir (0, -1, 0); the placement turns the nadir onto the
// sticker's location, either by the shortest rotation or by yaw and pitch (which keeps the sticker
// upright), and the spin turns it about its own axis. Picture row 0 is the sticker's top.
//
// Rendering thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "engine/gfx/gfx.h"
#include "engine/gfx/pipeline_setup.h"
#include "engine/scene/render_object.h"
#include "render/model/render_model_features.h"
#include "render/object/geometry_builder.h"

namespace qelrender {

using StickerParam = StickerInfo;

class StickerMesh {
 public:
  virtual ~StickerMesh() = default;
  virtual qelengine::Id CreateShader(qelengine::Gfx& gfx) = 0;
  // Angles in radians; the layout is position Float3, texcoord0 Float2.
  virtual qelengine::Id CreateMesh(qelengine::Gfx& gfx, float radius, float widthAngle,
                                   float heightAngle) = 0;
  virtual void SetupPipeline(qelengine::PipelineSetup& setup) = 0;
  virtual void ApplyUniforms(qelengine::Gfx& gfx, const glm::mat4& mvp, const glm::mat4& model) = 0;
  virtual void SetTransform(const glm::mat4& /*transform*/) {}
  virtual void SetMirror(bool mirror) = 0;
};

// A 100 x 50 grid over the whole flat picture.
class PlaneStickerMesh : public StickerMesh {
 public:
  qelengine::Id CreateShader(qelengine::Gfx& gfx) override;
  qelengine::Id CreateMesh(qelengine::Gfx& gfx, float radius, float widthAngle,
                           float heightAngle) override;
  void SetupPipeline(qelengine::PipelineSetup& setup) override;
  void ApplyUniforms(qelengine::Gfx& gfx, const glm::mat4& mvp, const glm::mat4& model) override;
  void SetTransform(const glm::mat4& transform) override { transform_ = transform; }
  void SetMirror(bool mirror) override { mirror_ = mirror; }

 private:
  // MVP; panorama direction to the sticker's own frame.
  glm::mat4 vsParam_[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
  // Angular width and height.
  glm::vec4 fsParam_{0.0f};
  glm::mat4 transform_{1.0f};
  bool mirror_ = false;
};

// A 20 x 20 patch of the sphere around the nadir, in equal steps of angle.
class SphereStickerMesh : public StickerMesh {
 public:
  // The patch; corners of a sticker wider than the sphere allows fold onto its rim.
  static MeshData BuildMesh(float radius, float widthAngle, float heightAngle);

  qelengine::Id CreateShader(qelengine::Gfx& gfx) override;
  qelengine::Id CreateMesh(qelengine::Gfx& gfx, float radius, float widthAngle,
                           float heightAngle) override;
  void SetupPipeline(qelengine::PipelineSetup& setup) override;
  void ApplyUniforms(qelengine::Gfx& gfx, const glm::mat4& mvp, const glm::mat4& model) override;
  void SetMirror(bool mirror) override;

 private:
  // MVP times model; texture-coordinate matrix.
  glm::mat4 vsParam_[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
};

class StickerRenderObject : public qelengine::RenderObject {
 public:
  static constexpr int32_t kSphereMesh = 1;

  // `meshKind` 1 draws on the sphere, any other value into the flat picture. `radius` places the
  // sphere patch. Nothing reaches the GPU before Init.
  StickerRenderObject(float radius, const StickerParam& param, int32_t meshKind,
                      const std::string& name);
  ~StickerRenderObject() override;

  // -1 when the program cannot be built.
  int SetupResources() override;
  // -1, drawing nothing, without a picture texture.
  int OnRender(qelengine::Camera* camera) override;

  // Replaces the picture and its texture. Null keeps the picture shown.
  void SetImageAsset(const std::shared_ptr<ImageAsset>& image);
  void SetLocation(float x, float y, float z);
  void SetAngle(float angle);
  void SetMirror(bool mirror);
  // The sphere sticker's node transform; the flat sticker's panorama rotation.
  void SetRotation(const glm::mat4& rotation);

  const StickerParam& GetParam() const { return param_; }
  int32_t GetMeshKind() const { return meshKind_; }
  bool HasTexture() const { return drawResources_.FSTextures[0].IsValid(); }
  // The placement of the nadir onto the location, then the spin.
  glm::mat4 ModelMatrix() const;

 private:
  qelengine::DrawBindings drawResources_;
  float radius_;
  StickerParam param_;
  int32_t meshKind_;
  std::unique_ptr<StickerMesh> mesh_;
  qelengine::ResourceLabel textureLabel_;
};

}  // namespace qelrender
