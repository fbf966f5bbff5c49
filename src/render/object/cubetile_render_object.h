// Tiled cube-map streams: a background (equirectangular or cube map) and up to three atlases of
// slices of one pyramid level. A one-row index map tells the programs which atlas cell holds each
// slice of the level; a slice the frame lacks shows the background.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "media/playlist/sample/video_frame_meta.h"
#include "render/object/cube_map_utils.h"
#include "render/object/equi_render_object.h"
#include "render/object/geometry_builder.h"

namespace qelrender {

class CubeTileRenderObject : public SphericalRenderObject {
 public:
  static constexpr int32_t kSliceMapWidth = 1024;

  explicit CubeTileRenderObject(const std::string& name);
  ~CubeTileRenderObject() override;

  bool IsFisheye() override { return false; }
  glm::vec2 GetFilteringBoxSize(float, float) override { return glm::vec2(1.0f); }
  virtual bool IsSupportedMode(int32_t) { return true; }
  // Every entry's tile description is valid; a frame without entries is not.
  bool IsFrameTextureDataValid(const std::shared_ptr<FrameTextureData>& frame) override;
  // Takes the frame's tile description and slice list over; a refused frame changes nothing.
  bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                           const tvq::ClipTime& clipTime) override;
  std::vector<std::string> CubeTextureNames(
      int32_t count, const std::map<std::string, qelengine::ShaderSetup>& shaderSetups);
  std::vector<std::string> TextureNames(int32_t count) override;
  const std::array<float, kSliceMapWidth>& SliceMap() const { return sliceMapData_; }

 protected:
  int SetupMeshPipeline(const MeshData& mesh, qelengine::Face::Code culledFace);
  // Rebuilds the index map for a new frame, binds it and applies the draw resources.
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  void ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) override;
  // FSParam with the caller's rotation in [0..3] and the tile parameters in [4..9].
  void ApplyFragmentParams(const glm::mat4& rotation);

  qelengine::VertexLayout layout_;
  qelengine::Id sliceMap_;
  std::array<float, kSliceMapWidth> sliceMapData_;
  std::vector<int32_t> sliceIndex_;
  tvq::VideoFrameMeta multiTileParam_;
  // What a refused frame restores.
  std::vector<int32_t> previousSliceIndex_;
  tvq::VideoFrameMeta previousMultiTileParam_;
  glm::vec4 texFormatParam_[10] = {};
};

class CubeTilePanoramaRenderObject : public CubeTileRenderObject {
 public:
  explicit CubeTilePanoramaRenderObject(const std::string& name);
  int SetupResources() override;

 protected:
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;
};

class CubeTileEquiPlaneRenderObject : public CubeTileRenderObject {
 public:
  CubeTileEquiPlaneRenderObject(const EquiRenderObject::Setup& setup, const std::string& name);
  // Named "CubeEquiSlice"; the caller owns it.
  static CubeTileEquiPlaneRenderObject* CreateObject(const RenderModelType& type,
                                                     int32_t streamIndex);
  int SetupResources() override;

 protected:
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;

  EquiRenderObject::Setup setup_;
};

}  // namespace qelrender
