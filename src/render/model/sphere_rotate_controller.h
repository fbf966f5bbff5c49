// Drags that turn the content of a flat view: the full width of the area is one turn about the
// vertical axis, the full height half a turn about the horizontal one. The plane-stitching model
// owns the area and registers it with the engine's dispatcher; a listener hears when a drag ends.
// A pointer or an area that is not finite, or a drag too long for a float angle, turns nothing.
//
// Input arrives on the render thread, which also changes the model; nothing is locked.
#pragma once

#include <functional>
#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "engine/input/input_event.h"
#include "engine/input/interaction_dispatcher.h"

namespace qelrender {

class PlaneStitchingRenderModel;

struct SphereRotateEvent {
  int type = 0;
  glm::mat4 rotation{1.0f};
};

class SphereRotateController : public qelengine::InteractionArea {
 public:
  using RotationEndListener = std::function<void(const SphereRotateEvent&)>;

  // The model outlives the controller.
  explicit SphereRotateController(PlaneStitchingRenderModel* model);
  ~SphereRotateController() override;

  // In the pixels of the input events.
  void SetArea(float x, float y, float width, float height) { area_ = {x, y, width, height}; }
  void SetRotationEndListener(RotationEndListener listener) { listener_ = std::move(listener); }
  void ClearRotationEndListener() { listener_ = nullptr; }
  bool IsDragging() const { return drag_ != nullptr; }

  void HandleEvent(const qelengine::InputEvent& event);

  // InteractionArea.
  void OnInputEvent(const qelengine::InputEvent& event) override { HandleEvent(event); }
  void Activate() override { active_ = true; }
  void DeActivate() override { active_ = false; }
  bool IsActive() override { return active_; }
  void OnFrame() override {}

 private:
  struct Drag {
    glm::mat4 startRotation;
    glm::vec2 startPoint;
  };

  // (x, y) relative to the area, over its size; false while the area has no extent, and for a
  // position or an area that gives no finite answer.
  bool Normalised(const glm::vec2& position, glm::vec2& out) const;

  PlaneStitchingRenderModel* model_;
  bool active_ = true;
  RotationEndListener listener_;
  glm::vec4 area_{0.0f};
  std::unique_ptr<Drag> drag_;
};

}  // namespace qelrender
