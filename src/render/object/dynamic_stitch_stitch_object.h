// Two-lens fisheye footage stitched through the maps of dynamic stitching and flattened onto a
// plane: each point of the plane names a point of the output panorama, equirectangular or an
// equi-angular cube map of three columns and two rows, which the fragment stage turns into a
// direction, rotates into the lenses' frame and looks up in the maps. The plane counterpart of
// DynamicStatichDoubleFisheyeRenderObject, with its interface member for member, so that the
// factory and the render models treat the two alike; the maps, their sources, checks and bindings
// are DynamicStitchMaps', which both hold.
//
// Rendering thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "media/playlist/multitile/video_layer.h"
#include "render/object/dynamic_stitch_maps.h"
#include "render/object/fisheye_render_object.h"

namespace qelrender {

class DynamicStitchDoubleFisheyeStitchObject : public FisheyeRenderObject {
 public:
  // What the target the plane is drawn into needs of the pipeline.
  struct RenderTargetFormat {
    qelengine::PixelFormat::Code depthFormat = qelengine::PixelFormat::DEPTH;
    int64_t sampleCount = 1;
  };

  DynamicStitchDoubleFisheyeStitchObject(const Setup& setup, const std::string& name);
  // With `useOwnStitchResult` the uv and alpha lookup maps come from SetStitchResult, never from
  // the frame or the stitcher. `lensCount` stands for an empty offset.
  DynamicStitchDoubleFisheyeStitchObject(const Setup& setup, const std::string& name,
                                         bool useOwnStitchResult, int32_t lensCount);
  ~DynamicStitchDoubleFisheyeStitchObject() override;

  // Both are forced off, silently, unless there are two lenses. Before Init.
  void SetImageFusionEnable(bool enable);
  void SetColorAdjustEnable(bool enable);
  // Projection type 3 draws an equi-angular cube map; its cube width and offset size the faces.
  // A cube map without a positive, finite face width is refused: the previous record stays.
  bool SetRenderParams(const tvq::DynsCubeInfo& params);
  // Takes effect at the next SetupResources.
  void SetRenderTargetFormat(const RenderTargetFormat& format) { renderTargetFormat_ = format; }
  void SetStitchResult(const StitchResult& result) { ownStitchResult_ = result; }
  bool UseSingleTextureProgram() const { return !twoTextures_; }
  bool RendersCubemap() const { return renderParams_.type == tvq::kDynsLayerEquiAngularCubeMap; }

  int SetupResources() override;
  bool IsFrameTextureDataValid(const std::shared_ptr<FrameTextureData>& frame) override;
  // Takes the frame and its maps over; a frame whose maps are missing, partial or of the wrong
  // size is refused whole, before anything is uploaded.
  bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                           const tvq::ClipTime& clipTime) override;
  glm::quat GetStablizationQuat() override;
  bool NeedStitcher() override { return !useExternalMap_; }
  bool NeedImageFusion() override { return imageFusionEnable_; }

  bool IsColorAdjustEnabled() const { return colorAdjustEnable_; }
  bool IsImageFusionEnabled() const { return imageFusionEnable_; }
  int32_t GetLensCount() const { return lensCount_; }
  const DynamicStitchMaps& GetMaps() const { return maps_; }

  // Written by the factory right after construction. The plane draws the whole panorama and does
  // not read the clip switches.
  bool useExternalMap_ = false;
  bool clipFlagA_ = false;
  bool clipFlagB_ = false;

 protected:
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;
  void ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) override;

  DynamicStitchMaps::Settings MapSettings() const;

  const bool twoTextures_;
  BlockPair<8> vsParam_{this};
  BlockPair<6> fsParam_{this};
  bool colorAdjustEnable_ = false;
  bool fisheyeAlphaEnable_ = false;
  std::string offset_;
  int32_t lensCount_ = 0;
  bool imageFusionEnable_ = false;
  const bool useOwnStitchResult_ = false;
  tvq::DynsCubeInfo renderParams_;
  DynamicStitchMaps maps_;
  StitchResult ownStitchResult_;
  std::optional<glm::quat> stabQuat_;
  std::optional<RenderTargetFormat> renderTargetFormat_;
};

}  // namespace qelrender
