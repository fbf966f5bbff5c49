// The logo feature of the render models: one sticker object, named "LogoObject", that the
// feature rebuilds whenever the logo is turned on or off, resized or handed a new group, and
// updates in place for a new location, picture or rotation.
//
// Render thread only. The group is the model's and is never owned here.
#pragma once

#include <cstdint>
#include <memory>

#include <glm/mat4x4.hpp>

#include "engine/scene/render_object.h"
#include "render/model/render_model_features.h"

namespace qelrender {

class StickerRenderObject;

class LogoFeatureImpl : public LogoFeature {
 public:
  // Mesh kind 1 draws on a sphere, any other on a flat panorama; facing 1 turns the logo by pi.
  LogoFeatureImpl(int32_t meshKind, int32_t facing) : meshKind_(meshKind), facing_(facing) {}
  ~LogoFeatureImpl() override;

  void SetLogoEnable(bool enable) override;
  void SetLogoSize(float size) override;
  void SetLogoLocation(float x, float y, float z) override;
  void SetLogoImage(const std::shared_ptr<ImageAsset>& image) override;
  LogoInfo& GetLogoInfo() override { return info_; }

  void SetRenderObjectGroup(qelengine::RenderObjectGroup* group);
  qelengine::RenderObjectGroup* GetRenderObjectGroup() const { return group_; }
  // The matrix the logo follows, for each new frame.
  void SetRotation(const glm::mat4& rotation);
  const std::shared_ptr<StickerRenderObject>& GetLogoObject() const { return object_; }

 private:
  void Rebuild();

  int32_t meshKind_;
  int32_t facing_;
  LogoInfo info_;
  qelengine::RenderObjectGroup* group_ = nullptr;
  std::shared_ptr<StickerRenderObject> object_;
  glm::mat4 rotation_{1.0f};
};

}  // namespace qelrender
