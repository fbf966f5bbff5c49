// The stabiliser feature of the render models: it keeps the stabiliser and its enabled flag and
// passes both on to the spherical render objects of the model's object group.
//
// Render thread only. The group is the model's and is never owned here.
#pragma once

#include <memory>

#include <glm/mat4x4.hpp>

#include "engine/scene/render_object.h"
#include "media/playlist/time/sample_time.h"
#include "render/model/render_model_features.h"

namespace qelrender {

class StabilizerFeatureImpl : public StabilizerFeature {
 public:
  StabilizerFeatureImpl() { state_.enabled = true; }

  // Also gives the stabiliser to the group's spherical objects.
  void SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) override;
  StabilizerState& GetStabilizerState() override { return state_; }

  // Gives a non-null group's spherical objects the stabiliser and the enabled flag.
  void SetRenderObjectGroup(qelengine::RenderObjectGroup* group);
  qelengine::RenderObjectGroup* GetRenderObjectGroup() const { return group_; }
  // Of the stabiliser at the clip time's gyro time; the identity when disabled or without one.
  glm::mat4 GetStabilizerMatrix(const tvq::ClipTime& time);
  glm::mat4 GetDirectionalMatrix(const tvq::ClipTime& time);

 private:
  qelengine::RenderObjectGroup* group_ = nullptr;
  StabilizerState state_;
};

}  // namespace qelrender
