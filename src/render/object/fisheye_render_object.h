// The base of the render objects that draw fisheye footage, one or two lens pictures, on a sphere
// or flattened onto a plane: the creation settings the render model chose, the lens model, and the
// stitcher and image fusion that the render model hands to the objects that ask for them.
//
// Rendering thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "asset/fisheye/fisheye_model.h"
#include "render/model/image_layout.h"
#include "render/model/render_model_type.h"
#include "render/object/spherical_render_object.h"

namespace qelrender {

class DynamicStitcher;
class StitchFusion;

class FisheyeRenderObject;

// A uniform block kept once for the one-texture and once for the two-texture program of an object
// that can draw with either: reads and writes go to the block of the program in use, the
// two-texture one when the owner's image layout is 2 (each lens in a texture of its own).
template <int Elements>
class BlockPair {
 public:
  explicit BlockPair(const FisheyeRenderObject* owner) : owner_(owner) {}
  glm::vec4* Active();
  const glm::vec4* Active() const { return const_cast<BlockPair*>(this)->Active(); }
  glm::vec4& operator[](int i) { return Active()[i]; }
  // Four consecutive elements from `first` take the columns of `m`.
  void SetColumns(int first, const glm::mat4& m) {
    for (int c = 0; c < 4; ++c) Active()[first + c] = m[c];
  }
  static constexpr int32_t kBytes = Elements * 16;

  glm::vec4 oneTexture[Elements] = {};
  glm::vec4 twoTextures[Elements] = {};

 private:
  const FisheyeRenderObject* owner_;
};

class FisheyeRenderObject : public SphericalRenderObject {
 public:
  // The creation settings, copied from the render model type by the factory.
  struct Setup {
    float radius = 1.0f;
    bool useIcoSphere = false;
    int32_t slices = 100;
    uint8_t stacks = 50;
    // 0: the 642-vertex ico-sphere; 1 or more: the 2,562-vertex one.
    int32_t icoSphereLevel = 1;
    ImageLayout imageLayout = 0;
    std::shared_ptr<FisheyeModel> fisheyeModel;
    std::string offset;
    bool dynamicVertex = true;
    int32_t mapWidth = 200;
    int32_t mapHeight = 100;
    uint8_t stabilizerSetting = 1;
    bool modelTypeFlag = false;
    float blendAngle = 0.10472f;  // radians
    int32_t hwaccelFlags = 15;
    int32_t povMode = 0;
    int32_t outputWidth = 800;
    int32_t outputHeight = 800;
    bool stitchOptimize = false;
    float occlusionRate = 0.0f;
    bool useRotationMetaForFisheyeObjects = false;
    int32_t modelValue = 0;
    std::string modelText;
    // The lens content is cut at the lower image edge when clipping is on and its side is not
    // the positive one.
    bool clipEnable = false;
    bool clipSidePositive = false;
  };

  ~FisheyeRenderObject() override;

  // The object for a fisheye model type (2, 4, 11, 13 or 16) and stream (1: the secondary
  // stream). Empty, with the reason logged, for another type, for a dynamic-vertex class without a
  // fisheye model (an offset that could not be read leaves none), and when the type asks the
  // stitch plane for a cube map without a positive face width.
  static std::unique_ptr<FisheyeRenderObject> CreateObject(const RenderModelType& type,
                                                           uint8_t stabilizerSetting,
                                                           int32_t streamIndex);
  // The settings a model type asks for, `imageLayout` chosen by the stream.
  static Setup SetupFrom(const RenderModelType& type, uint8_t stabilizerSetting,
                         int32_t streamIndex);

  bool IsFisheye() override { return true; }
  // Radians of lens content across the texture height: twice the angle at which the lens curve
  // reaches the centre's distance from the image edge, or once that from the centre down when
  // the picture is cut at its lower edge. Negative when the curve never reaches it, and, after an
  // error line, without a lens.
  float GetContentMaxAngle() override;
  virtual bool NeedStitcher() { return false; }
  virtual bool NeedImageFusion() { return false; }

  const Setup& GetSetup() const { return setup_; }

 protected:
  FisheyeRenderObject(const Setup& setup, const std::string& name);

  // Whether each lens arrives in a texture of its own.
  bool TwoTextures() const { return setup_.imageLayout == 2; }
  // Whether every entry of the frame has a texture and the first is of a format the programs were
  // built for.
  bool HasPipelineFor(const std::shared_ptr<FrameTextureData>& frame) const;

  Setup setup_;

 public:
  // Set by the render model when NeedStitcher or NeedImageFusion answers true.
  std::shared_ptr<DynamicStitcher> stitcher_;
  std::shared_ptr<StitchFusion> fusion_;
};

template <int Elements>
glm::vec4* BlockPair<Elements>::Active() {
  return owner_->GetSetup().imageLayout == 2 ? twoTextures : oneTexture;
}

}  // namespace qelrender
