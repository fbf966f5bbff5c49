/*
 * Holds one stabiliser for the model and spreads it over the spherical objects of the group,
 * whichever of the two comes first: a new stabiliser goes to the children of the present group, a
 * new group gets the stored one with the enabled flag. The matrix queries read the same state.
 */
#include "render/model/stabilizer_feature.h"

#include "render/object/spherical_render_object.h"

namespace qelrender {

void StabilizerFeatureImpl::SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) {
  // An empty pointer is stored and passed on like any other, so clearing the stabiliser also
  // reaches the objects.
  state_.stabilizer = stabilizer;
  if (group_ != nullptr) {
    for (const std::shared_ptr<qelengine::Object3D>& child : group_->Children()) {
      if (auto* object = dynamic_cast<SphericalRenderObject*>(child.get())) {
        object->SetStablizer(stabilizer);
      }
    }
  }
  if (stabilizer) stabilizer->PrintInfo();
}

void StabilizerFeatureImpl::SetRenderObjectGroup(qelengine::RenderObjectGroup* group) {
  group_ = group;
  if (group_ == nullptr) return;
  for (const std::shared_ptr<qelengine::Object3D>& child : group_->Children()) {
    if (auto* object = dynamic_cast<SphericalRenderObject*>(child.get())) {
      object->SetStablizer(state_.stabilizer);
      object->SetStablizationEnable(state_.enabled);
    }
  }
}

glm::mat4 StabilizerFeatureImpl::GetStabilizerMatrix(const tvq::ClipTime& time) {
  if (!state_.enabled || !state_.stabilizer) return glm::mat4(1.0f);
  return state_.stabilizer->GetStabilizerMatrix(state_.stabilizer->ToGyroTimeMs(time, 0));
}

glm::mat4 StabilizerFeatureImpl::GetDirectionalMatrix(const tvq::ClipTime& time) {
  if (!state_.enabled || !state_.stabilizer) return glm::mat4(1.0f);
  return state_.stabilizer->GetDirectionalMatrix(state_.stabilizer->ToGyroTimeMs(time, 0));
}

}  // namespace qelrender
