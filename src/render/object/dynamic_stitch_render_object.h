// Two-lens fisheye footage on a sphere around the camera, stitched on the GPU through the six maps
// of dynamic stitching (see dynamic_stitch_maps.h). Image layout 2 (each lens in a texture of its
// own) draws with the two-texture program, every other layout with the one-texture program.
//
// Rendering thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "render/object/dynamic_stitch_maps.h"
#include "render/object/fisheye_render_object.h"

namespace qelrender {

// The class name is the one render models know it by.
class DynamicStatichDoubleFisheyeRenderObject : public FisheyeRenderObject {
 public:
  DynamicStatichDoubleFisheyeRenderObject(const Setup& setup, const std::string& name);
  ~DynamicStatichDoubleFisheyeRenderObject() override;

  // Both are forced off, silently, unless the offset describes two lenses. Before Init.
  void SetImageFusionEnable(bool enable);
  void SetColorAdjustEnable(bool enable);

  int SetupResources() override;
  // Two textures for image layout 2, one for every other layout.
  bool IsFrameTextureDataValid(const std::shared_ptr<FrameTextureData>& frame) override;
  // Takes the frame and its maps over; a frame whose maps are missing, partial or of the wrong
  // size is refused whole, before anything is uploaded.
  bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                           const tvq::ClipTime& clipTime) override;
  // The calmtrack orientation of the last frame's stitch while stabilisation is valid.
  glm::quat GetStablizationQuat() override;
  bool NeedStitcher() override { return !useExternalMap_; }
  bool NeedImageFusion() override { return imageFusionEnable_; }

  bool IsColorAdjustEnabled() const { return colorAdjustEnable_; }
  bool IsImageFusionEnabled() const { return imageFusionEnable_; }
  int32_t GetLensCount() const { return lensCount_; }
  const DynamicStitchMaps& GetMaps() const { return maps_; }

  // Written by the factory right after construction.
  bool useExternalMap_ = false;
  bool clipFlagA_ = false;
  bool clipFlagB_ = false;
  bool clipSingleLens_ = true;
  // Clips beyond v = 1 of a lens coordinate when set, below v = 0 otherwise.
  bool clipSidePositive_ = false;

 protected:
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;
  void ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) override;

  // For a single lens: the static dewarp map while the stitcher has no stabiliser, else the last
  // stitched one.
  void SwitchUVLookupMap(int32_t stabType);
  DynamicStitchMaps::Settings MapSettings() const;

  const bool twoTextures_;
  BlockPair<16> vsParam_{this};
  BlockPair<2> fsParam_{this};
  bool colorAdjustEnable_ = false;
  bool fisheyeAlphaEnable_ = false;
  std::string offset_;
  int32_t lensCount_ = 0;
  bool imageFusionEnable_ = false;
  DynamicStitchMaps maps_;
  StitchResult lastStitchResult_;
  StitchResult staticDewarpResult_;
  int32_t lastStabType_ = -10000;
  std::optional<glm::quat> stabQuat_;
};

}  // namespace qelrender
