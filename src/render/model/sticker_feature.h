// The sticker feature of the render models: a list of stickers, each drawn by a sticker object
// named "sticker" and its id under the model's object group, picked and framed through the
// model's sphere scene conversions.
//
// Stickers added before the model has a group are kept and get their objects when it hands the
// group over. Render thread only; the group and the scene are the model's, never owned here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/scene/render_object.h"
#include "render/model/render_model_features.h"

namespace qelrender {

class StickerRenderObject;

class StickerFeatureImpl : public StickerFeature {
 public:
  // Mesh kind 1 draws on a sphere, any other on a flat panorama.
  StickerFeatureImpl(SphereSceneFeature* sphereScene, int32_t meshKind)
      : sphereScene_(sphereScene), meshKind_(meshKind) {}

  int32_t AddSticker(const StickerInfo& info) override;
  void UpdateSticker(const StickerInfo& info) override;
  void RemoveSticker(int32_t id) override;
  bool PickSticker(const glm::vec2& viewPoint, StickerInfo& out) override;
  bool GetStickerViewRect(const StickerInfo& info, glm::vec4& rect) override;
  StickerSet& GetStickerSet() override { return set_; }

  void SetRenderObjectGroup(qelengine::RenderObjectGroup* group);
  static std::string ObjectName(int32_t id) { return "sticker" + std::to_string(id); }

 private:
  std::shared_ptr<StickerRenderObject> FindObject(int32_t id) const;
  void AddObject(const StickerInfo& info);

  SphereSceneFeature* sphereScene_;
  int32_t meshKind_;
  StickerSet set_;
  qelengine::RenderObjectGroup* group_ = nullptr;
};

}  // namespace qelrender
