// The logo, stabiliser and sticker features that both render models forward their feature
// interfaces to, and the steps of theirs that touch all three.
//
// Render thread only. The group handed over is the model's and is never owned here.
#pragma once

#include <cstdint>
#include <memory>

#include "render/model/logo_feature.h"
#include "render/model/render_model.h"
#include "render/model/render_model_features.h"
#include "render/model/stabilizer_feature.h"
#include "render/model/sticker_feature.h"

namespace qelrender {

class ModelFeatures {
 public:
  // Mesh kind 1 draws the logo and stickers on the sphere, any other on the flat panorama; facing
  // 1 turns the logo by pi. Stickers are picked through `sphereScene`, the model's conversions.
  // The stabiliser starts enabled and without a stabiliser.
  ModelFeatures(SphereSceneFeature* sphereScene, int32_t meshKind, int32_t facing);

  LogoFeatureImpl& logo() { return *logo_; }
  StabilizerFeatureImpl& stabilizer() { return *stabilizer_; }
  StickerFeatureImpl& sticker() { return *sticker_; }
  bool StabilizationEnabled() const { return stabilizer_->GetStabilizerState().enabled; }
  const std::shared_ptr<Stabilizer>& GetStabilizer() const {
    return stabilizer_->GetStabilizerState().stabilizer;
  }

  // Hands the group to the features (to the stabiliser only while it is enabled) and answers the
  // frames to show again on new objects, with the side data the library attached cleared.
  FrameList ShareGroup(qelengine::RenderObjectGroup* group, const FrameList& current);

  // False without a stabiliser; otherwise whether its data changed since `version`, which becomes
  // the version it reports.
  bool PollStabilizerData(int32_t& version) const;

 private:
  // Declared so that they are deleted sticker first, stabiliser last.
  std::unique_ptr<StabilizerFeatureImpl> stabilizer_;
  std::unique_ptr<LogoFeatureImpl> logo_;
  std::unique_ptr<StickerFeatureImpl> sticker_;
};

}  // namespace qelrender
