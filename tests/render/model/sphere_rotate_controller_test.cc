#include "render/model/sphere_rotate_controller.h"

#include <gmock/gmock.h>

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "render/model/plane_stitching_render_model.h"

namespace qelrender {
namespace {

using qelengine::InputEvent;
using qelengine::InputEventType;

constexpr float kPi = 3.14159265358979f;
// The controller's area lies off the origin of the input's pixels, as the model lays it out.
constexpr float kAreaX = 120, kAreaY = 45;

// A pointer at (x, y) within the area.
InputEvent Pointer(int type, float x, float y) {
  InputEvent event(type);
  event.TouchPosition[0] = {kAreaX + x, kAreaY + y};
  return event;
}

void ExpectNear(const glm::mat4& a, const glm::mat4& b) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], 1e-5) << c << r;
  }
}

class SphereRotateControllerTest : public ::testing::Test {
 protected:
  SphereRotateControllerTest() {
    controller_.SetArea(kAreaX, kAreaY, 1000, 500);
    start_ = glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(0.3f, 0.8f, 0.1f));
    model_.SetSphereRotation(start_);
  }

  PlaneStitchingRenderModel model_{RenderModelType(RenderModelType::PLANE_EQUIRECTANGULAR)};
  SphereRotateController controller_{&model_};
  glm::mat4 start_;
};

TEST_F(SphereRotateControllerTest, WidthIsATurnAndHeightHalfATurn) {
  controller_.HandleEvent(Pointer(InputEventType::PanningStarted, 500, 250));
  controller_.HandleEvent(Pointer(InputEventType::Panning, 750, 250));
  ExpectNear(model_.GetSphereRotation(),
             glm::rotate(glm::mat4(1.0f), -kPi / 2, glm::vec3(0, 1, 0)) * start_);
  // Recomputed from the drag's start, not added up.
  controller_.HandleEvent(Pointer(InputEventType::Panning, 500, 500));
  ExpectNear(model_.GetSphereRotation(),
             glm::rotate(glm::mat4(1.0f), -kPi / 2, glm::vec3(1, 0, 0)) * start_);
  // Both together: Ry(yaw) Rx(pitch).
  controller_.HandleEvent(Pointer(InputEventType::Panning, 600, 300));
  ExpectNear(model_.GetSphereRotation(),
             glm::rotate(glm::mat4(1.0f), -0.2f * kPi, glm::vec3(0, 1, 0)) *
                 glm::rotate(glm::mat4(1.0f), -0.1f * kPi, glm::vec3(1, 0, 0)) * start_);
}

// The model may move the area during a drag: each pointer is read against the area where it is
// then, so a pointer that keeps its place in the moving area turns nothing.
TEST_F(SphereRotateControllerTest, PointersAreReadWhereTheAreaIsNow) {
  const struct {
    const char* what;
    float dx, dy;
  } moves[] = {{"across", 250, 0}, {"down", 0, 125}, {"both", -80, 60}};
  for (const auto& m : moves) {
    SCOPED_TRACE(m.what);
    model_.SetSphereRotation(start_);
    controller_.SetArea(kAreaX, kAreaY, 1000, 500);
    controller_.HandleEvent(Pointer(InputEventType::PanningStarted, 500, 250));
    controller_.SetArea(kAreaX + m.dx, kAreaY + m.dy, 1000, 500);
    controller_.HandleEvent(Pointer(InputEventType::Panning, 500 + m.dx, 250 + m.dy));
    ExpectNear(model_.GetSphereRotation(), start_);
    // A quarter of the width and of the height further on, within the moved area.
    controller_.HandleEvent(Pointer(InputEventType::Panning, 750 + m.dx, 375 + m.dy));
    ExpectNear(model_.GetSphereRotation(),
               glm::rotate(glm::mat4(1.0f), -kPi / 2, glm::vec3(0, 1, 0)) *
                   glm::rotate(glm::mat4(1.0f), -kPi / 4, glm::vec3(1, 0, 0)) * start_);
    controller_.HandleEvent(Pointer(InputEventType::PanningEnded, 750 + m.dx, 375 + m.dy));
  }
}

TEST_F(SphereRotateControllerTest, DragEndTellsTheListenerTheLastRotation) {
  std::vector<SphereRotateEvent> heard;
  controller_.SetRotationEndListener([&](const SphereRotateEvent& e) { heard.push_back(e); });
  controller_.HandleEvent(Pointer(InputEventType::PanningStarted, 500, 250));
  controller_.HandleEvent(Pointer(InputEventType::Panning, 550, 260));
  const glm::mat4 last = model_.GetSphereRotation();
  controller_.HandleEvent(Pointer(InputEventType::PanningEnded, 900, 400));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].type, 14);
  ExpectNear(heard[0].rotation, last);
  EXPECT_FALSE(controller_.IsDragging());
  // A move after the end does nothing; without a listener the drag state still goes.
  controller_.HandleEvent(Pointer(InputEventType::Panning, 100, 100));
  ExpectNear(model_.GetSphereRotation(), last);
  controller_.ClearRotationEndListener();
  controller_.HandleEvent(Pointer(InputEventType::PanningStarted, 500, 250));
  controller_.HandleEvent(Pointer(InputEventType::PanningEnded, 500, 250));
  EXPECT_FALSE(controller_.IsDragging());
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(SphereRotateControllerTest, InactiveOrWithoutAnAreaItLeavesTheModel) {
  controller_.HandleEvent(Pointer(InputEventType::PanningStarted, 500, 250));
  controller_.DeActivate();
  EXPECT_FALSE(controller_.IsActive());
  controller_.HandleEvent(Pointer(InputEventType::Panning, 750, 250));
  controller_.HandleEvent(Pointer(InputEventType::PanningEnded, 750, 250));
  ExpectNear(model_.GetSphereRotation(), start_);
  // The interrupted drag keeps its state until the next begin.
  EXPECT_TRUE(controller_.IsDragging());
  controller_.Activate();
  controller_.HandleEvent(Pointer(InputEventType::Panning, 750, 250));
  ExpectNear(model_.GetSphereRotation(),
             glm::rotate(glm::mat4(1.0f), -kPi / 2, glm::vec3(0, 1, 0)) * start_);

  SphereRotateController unplaced(&model_);
  const glm::mat4 before = model_.GetSphereRotation();
  unplaced.HandleEvent(Pointer(InputEventType::PanningStarted, 10, 10));
  unplaced.HandleEvent(Pointer(InputEventType::Panning, 50, 50));
  EXPECT_FALSE(unplaced.IsDragging());
  ExpectNear(model_.GetSphereRotation(), before);
}

// A pointer or an area that is no number, or a drag too far for a float, gives no turn: the model
// keeps the rotation it has, and a drag that cannot start leaves none behind.
TEST_F(SphereRotateControllerTest, PointersAndAreasThatAreNoNumberLeaveTheModel) {
  const float nan = std::nanf(""), inf = INFINITY, huge = 3e38f;
  const struct {
    const char* what;
    glm::vec4 area;
    glm::vec2 from, to;
  } cases[] = {
      {"a move to no number", {kAreaX, kAreaY, 1000, 500}, {500, 250}, {nan, 250}},
      {"a move to infinity", {kAreaX, kAreaY, 1000, 500}, {500, 250}, {500, -inf}},
      {"a move across the float range", {0, 0, 1, 1}, {-huge, 0}, {huge, 0}},
      {"a start at no number", {kAreaX, kAreaY, 1000, 500}, {500, nan}, {750, 250}},
      {"an area at infinity", {inf, kAreaY, 1000, 500}, {500, 250}, {750, 250}},
      {"an area of no number", {kAreaX, kAreaY, nan, 500}, {500, 250}, {750, 250}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    model_.SetSphereRotation(start_);
    controller_.SetArea(c.area.x, c.area.y, c.area.z, c.area.w);
    InputEvent begin(InputEventType::PanningStarted), move(InputEventType::Panning);
    begin.TouchPosition[0] = c.from;
    move.TouchPosition[0] = c.to;
    controller_.HandleEvent(begin);
    controller_.HandleEvent(move);
    ExpectNear(model_.GetSphereRotation(), start_);
    controller_.HandleEvent(Pointer(InputEventType::PanningEnded, 0, 0));
  }
  // A drag that stays finite still turns: by Ry(yaw) with yaw = -2 pi 1e37, a rotation still.
  controller_.SetArea(0, 0, 1, 1);
  InputEvent begin(InputEventType::PanningStarted), move(InputEventType::Panning);
  begin.TouchPosition[0] = {0, 0};
  move.TouchPosition[0] = {1e37f, 0};
  controller_.HandleEvent(begin);
  controller_.HandleEvent(move);
  const float yaw = 1e37f * -6.2831855f;
  ExpectNear(model_.GetSphereRotation(),
             glm::mat4(glm::vec4(std::cos(yaw), 0, -std::sin(yaw), 0), glm::vec4(0, 1, 0, 0),
                       glm::vec4(std::sin(yaw), 0, std::cos(yaw), 0), glm::vec4(0, 0, 0, 1)) *
                 start_);
}

}  // namespace
}  // namespace qelrender
