#include "render/model/base_camera_controller.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/scene/camera.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

constexpr float kPi = 3.14159265f;

TEST(BaseCameraControllerTest, FreshControllerWritesItsDefaults) {
  BaseCameraController controller;
  EXPECT_EQ(controller.GetOrientation(), glm::quat(1, 0, 0, 0));
  EXPECT_EQ(controller.GetWorldMatrix(), glm::mat4(1.0f));
  qelengine::PerspectiveCamera camera(0.3f, 2.0f);
  controller.UpdateCamera(camera);
  EXPECT_FLOAT_EQ(camera.GetFov(), 1.6580628f);
  EXPECT_FLOAT_EQ(camera.GetAspect(), 1.0f);
  EXPECT_FLOAT_EQ(camera.GetNear(), 0.01f);
  EXPECT_FLOAT_EQ(camera.GetFar(), 2000.0f);
  EXPECT_FLOAT_EQ(camera.GetZoom(), 1.0f);
  EXPECT_EQ(camera.GetProjectionType(), 1);
  EXPECT_EQ(controller.GetFrameTimeMs(), -1.0);

  support::LogCapture log;
  controller.UpdateFrame(tvq::ClipTime(0, 40.0));
  EXPECT_TRUE(log.Contains("update frame, but no filter set yet"));
}

TEST(BaseCameraControllerTest, AnglesFacingAndDistanceMakeTheWorldMatrix) {
  BaseCameraController controller;
  controller.SetFacing(1);
  const glm::vec3 forward = controller.GetOrientation() * glm::vec3(0, 0, -1);
  EXPECT_NEAR(forward.z, 1.0f, 1e-6);  // looks along +Z
  controller.SetFacing(0);
  controller.SetCameraPose({0.4f, -0.2f, 0.1f, 0.5f});
  const glm::quat q = glm::angleAxis(0.4f, glm::vec3(0, 1, 0)) *
                      glm::angleAxis(-0.2f, glm::vec3(1, 0, 0)) *
                      glm::angleAxis(0.1f, glm::vec3(0, 0, 1));
  const glm::quat got = controller.GetOrientation();
  EXPECT_NEAR(std::fabs(glm::dot(got, q)), 1.0f, 1e-6);
  const glm::vec3 position(controller.GetWorldMatrix()[3]);
  const glm::vec3 expected = q * glm::vec3(0, 0, 0.5f);
  EXPECT_NEAR(glm::length(position - expected), 0.0f, 1e-6);

  // The camera takes the rotation as well as the place.
  qelengine::PerspectiveCamera camera(0.3f, 2.0f);
  controller.UpdateCamera(camera);
  EXPECT_NEAR(std::fabs(glm::dot(camera.Quaternion(), q)), 1.0f, 1e-6);
  EXPECT_NEAR(glm::length(camera.Position() - expected), 0.0f, 1e-6);
  const glm::mat4 view = camera.GetViewMatrix() * controller.GetWorldMatrix();
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(view[c][r], c == r ? 1.0f : 0.0f, 1e-5);
  }
}

TEST(BaseCameraControllerTest, ProjectionTypeLogs) {
  BaseCameraController controller;
  support::LogCapture log;
  controller.SetCameraProjectionType(2);
  EXPECT_TRUE(log.Contains("unsupported projection type: 2"));
  EXPECT_TRUE(log.Contains("set camera projection type: 2"));
  EXPECT_EQ(controller.GetCameraProjectionType(), 2);
}

TEST(BaseCameraControllerTest, ViewQuaternionFoldsPitchPastTheVertical) {
  BaseCameraController controller;
  controller.SetViewQuaternion(Ryxz(0.3f, 2.0f, 0));
  EXPECT_NEAR(controller.GetYaw(), 0.3f, 1e-5);
  EXPECT_NEAR(controller.GetPitch(), 2.0f, 1e-5);
  controller.SetViewQuaternion(Ryxz(0.3f, 0.5f, 0));
  EXPECT_NEAR(controller.GetYaw(), 0.3f, 1e-5);
  EXPECT_NEAR(controller.GetPitch(), 0.5f, 1e-5);

  controller.LookAt({0, 0, -1});
  EXPECT_NEAR(controller.GetYaw(), 0.0f, 1e-6);
  EXPECT_NEAR(controller.GetPitch(), 0.0f, 1e-6);
  controller.LookAt({1, 0, 0});
  EXPECT_NEAR(controller.GetYaw(), -kPi / 2, 1e-6);

  // Dragging the scene from one direction to another turns the view the opposite way.
  BaseCameraController turning;
  turning.RotateViewFromTo({0, 0, -1}, glm::normalize(glm::vec3(0.3f, 0.2f, -1)));
  const glm::vec3 f = turning.GetOrientation() * glm::vec3(0, 0, -1);
  EXPECT_NEAR(glm::length(f - glm::normalize(glm::vec3(-0.3f, -0.2f, -1))), 0.0f, 1e-5);
}

TEST(BaseCameraControllerTest, NoRollSingularBranchIsAPurePitch) {
  // x y + z w = 0.5 exactly.
  const glm::quat q(0.5f, 0.5f, 0.5f, 0.5f);
  const glm::quat r = BaseCameraController::NoRoll(q);
  const glm::quat pitch = Ryxz(0, 2 * std::atan2(q.x, q.w), 0);
  EXPECT_NEAR(std::fabs(glm::dot(r, pitch)), 1.0f, 1e-5);
  // Away from the poles the roll goes and yaw and pitch stay.
  const glm::quat plain = BaseCameraController::NoRoll(Ryxz(0.7f, 0.3f, 0.4f));
  float yaw, p;
  BaseCameraController::YawPitchOf(plain, yaw, p);
  const glm::vec3 up = plain * glm::vec3(1, 0, 0);
  EXPECT_NEAR(up.y, 0.0f, 1e-5);  // no roll: the right axis stays level
}

TEST(BaseCameraControllerTest, ProjectionMatrixIsTheGlFrustum) {
  PerspectiveParams p;
  p.fov = 1.1f;
  p.aspect = 1.6f;
  p.zoom = 1.25f;
  const glm::mat4 want =
      glm::perspective(2 * std::atan(std::tan(0.55f) / 1.25f), 1.6f, 0.01f, 2000.0f);
  const glm::mat4 got = p.ToProjectionMatrix();
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r)
      EXPECT_NEAR(got[c][r], want[c][r], 1e-4 * std::fabs(want[c][r]) + 1e-6);
  }
  p.scaleX = 2.0f;
  EXPECT_NEAR(p.ToProjectionMatrix()[0][0], 2 * want[0][0], 1e-4);
}

}  // namespace
}  // namespace qelrender
