/*
 * Creates the three features and runs the steps that span them: handing over a new group and
 * polling the stabiliser for changed data.
 */
#include "render/model/model_features.h"

#include "render/stabilization/stabilizer.h"

namespace qelrender {

ModelFeatures::ModelFeatures(SphereSceneFeature* sphereScene, int32_t meshKind, int32_t facing)
    : stabilizer_(std::make_unique<StabilizerFeatureImpl>()),
      logo_(std::make_unique<LogoFeatureImpl>(meshKind, facing)),
      sticker_(std::make_unique<StickerFeatureImpl>(sphereScene, meshKind)) {}

FrameList ModelFeatures::ShareGroup(qelengine::RenderObjectGroup* group, const FrameList& current) {
  // A disabled stabiliser is skipped and keeps whatever group it had.
  if (StabilizationEnabled()) stabilizer_->SetRenderObjectGroup(group);
  logo_->SetRenderObjectGroup(group);
  sticker_->SetRenderObjectGroup(group);
  // Copies only the pointers, so clearing side data below also affects the caller's frames.
  FrameList frames = current;
  for (const std::shared_ptr<FrameTextureData>& frame : frames) {
    if (frame) frame->ClearAttachedSideData();
  }
  return frames;
}

bool ModelFeatures::PollStabilizerData(int32_t& version) const {
  const std::shared_ptr<Stabilizer>& stabilizer = GetStabilizer();
  if (!stabilizer) return false;
  // Seeded with the caller's version, so it stays unchanged if the stabiliser reports none.
  int32_t reported = version;
  const bool dirty = stabilizer->IsDataDirty(version, &reported);
  version = reported;
  return dirty;
}

}  // namespace qelrender
