#include "render/model/sphere_rotate_controller.h"

#include <cmath>

#include "render/model/plane_stitching_render_model.h"

namespace qelrender {

SphereRotateController::SphereRotateController(PlaneStitchingRenderModel* model) : model_(model) {}

SphereRotateController::~SphereRotateController() = default;

bool SphereRotateController::Normalised(const glm::vec2& position, glm::vec2& out) const {
  // Before the model has laid the area out there is no scale for a drag.
  if (!(area_.z > 0) || !(area_.w > 0)) return false;
  out = {(position.x - area_.x) / area_.z, (position.y - area_.y) / area_.w};
  return std::isfinite(out.x) && std::isfinite(out.y);
}

void SphereRotateController::HandleEvent(const qelengine::InputEvent& event) {
  if (!active_ || model_ == nullptr) return;
  // Drags report their pointer in the first touch position.
  const glm::vec2 pointer = event.TouchPosition[0];
  switch (event.Type) {
    case qelengine::InputEventType::PanningStarted: {
      glm::vec2 start;
      if (!Normalised(pointer, start)) {
        drag_.reset();
        return;
      }
      drag_ = std::make_unique<Drag>(Drag{model_->GetSphereRotation(), start});
      return;
    }
    case qelengine::InputEventType::Panning: {
      glm::vec2 n;
      if (drag_ == nullptr || !Normalised(pointer, n)) return;
      const float yaw = (n.x - drag_->startPoint.x) * -6.2831855f;
      const float pitch = (n.y - drag_->startPoint.y) * -3.1415927f;
      // A drag past the float range has no angle; the model keeps its rotation.
      if (!std::isfinite(yaw) || !std::isfinite(pitch)) return;
      const float cy = std::cos(yaw), sy = std::sin(yaw);
      const float cp = std::cos(pitch), sp = std::sin(pitch);
      // Ry(yaw) Rx(pitch), column by column.
      const glm::mat4 turn(glm::vec4(cy, 0, -sy, 0), glm::vec4(sy * sp, cp, cy * sp, 0),
                           glm::vec4(sy * cp, -sp, cy * cp, 0), glm::vec4(0, 0, 0, 1));
      model_->SetSphereRotation(turn * drag_->startRotation);
      return;
    }
    case qelengine::InputEventType::PanningEnded:
      drag_.reset();
      if (listener_)
        listener_({qelengine::InputEventType::PanningEnded, model_->GetSphereRotation()});
      return;
    default:
      return;
  }
}

}  // namespace qelrender
