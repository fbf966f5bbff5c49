#include "render/model/projection_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/scene/camera.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

constexpr double kPi = 3.14159265358979323846;
double Deg(double d) { return d * kPi / 180; }

TEST(ProjectionUtilTest, FovConversionsRoundTrip) {
  EXPECT_DOUBLE_EQ(SphereFovToViewFov(1.2, 0), 1.2);
  EXPECT_DOUBLE_EQ(ViewFovToSphereFov(1.2, 0), 1.2);
  EXPECT_NEAR(ViewFovToSphereFov(kPi / 2, 0.8125), 2.7948419, 1e-7);
  EXPECT_NEAR(SphereFovToViewFov(ViewFovToSphereFov(kPi / 2, 0.8125), 0.8125), kPi / 2, 1e-12);
  const double h = ViewFovToHorizontalSphereFov(1.0, 0.5, 16.0 / 9);
  EXPECT_NEAR(HorizontalSphereFovToViewFov(h, 0.5, 16.0 / 9), 1.0, 1e-12);
  // A camera at the centre sees on the sphere the angle it looks through.
  EXPECT_NEAR(IntersectViewFovWithSphere(1.0, 0.0), 1.0, 1e-12);
  // From the back of the sphere the edge ray meets it at the closed-form angle.
  EXPECT_NEAR(IntersectViewFovWithSphere(1.0, 0.5), ViewFovToSphereFov(1.0, 0.5), 1e-9);
  // Far outside, a wide view's edge ray passes the sphere by.
  EXPECT_EQ(IntersectViewFovWithSphere(2.5, 3.0), -1);
}

// The Panini projection at distance d puts the direction of longitude a, latitude 0 at
// x = (d + 1) sin a / (d + cos a), and a half angle h of the vertical at y = (d + 1) sin h /
// (d + cos h). The fov of a Panini image is read back from these by bisection and closed form.
TEST(ProjectionUtilTest, PaniniFovInvertsTheProjection) {
  const auto panini_x = [](double a, double d) {
    return (d + 1) * std::sin(a) / (d + std::cos(a));
  };
  // The longitude at which the projection reaches x; x grows with it up to acos(-d).
  const auto longitude_of = [&](double x, double d) {
    double lo = 0, hi = std::acos(-d);
    for (int i = 0; i < 200; ++i) {
      const double mid = (lo + hi) / 2;
      (panini_x(mid, d) < x ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
  };
  const struct {
    double d, fov, scale;
  } cases[] = {{0, Deg(90), 1},
               {0.5, Deg(100), 1.0 / 1.5},
               {1, Deg(60), 0.75},
               {0.25, Deg(120), 1.2},
               {0.8, Deg(30), 0.5625}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "d " << c.d << ", fov " << c.fov << ", scale " << c.scale);
    const double half_height = panini_x(c.fov / 2, c.d);
    EXPECT_NEAR(CalcPaniniFov(c.d, c.fov, c.scale, true), 2 * std::atan(c.scale * half_height),
                1e-12);
    EXPECT_NEAR(CalcPaniniFov(c.d, c.fov, c.scale, false),
                2 * longitude_of(std::tan(c.fov / 2) / c.scale, c.d), 1e-9);
  }
  // At d = 0 the projection is rectilinear: scale 1 gives the fov back both ways.
  EXPECT_NEAR(CalcPaniniFov(0, Deg(70), 1, false), Deg(70), 1e-12);
  EXPECT_NEAR(CalcPaniniFov(0, Deg(70), 1, true), Deg(70), 1e-12);
}

TEST(ProjectionUtilTest, PaniniValidityAndTheSwitchPoint) {
  EXPECT_FALSE(IsPaniniParamsValid(Deg(0.5), 0.5, 1.5));
  EXPECT_FALSE(IsPaniniParamsValid(Deg(60), 1.2, 1.5));
  EXPECT_TRUE(IsPaniniParamsValid(Deg(60), 0.5, 1.5));
  EXPECT_FALSE(IsPaniniParamsValid(Deg(170), 0.5, 1.5));

  std::vector<ProjectionStep> steps{{}};
  {
    support::LogCapture log;
    EXPECT_FALSE(InterpPerspectiveAndPanini(1.5, {1, Deg(60), 0}, {4, Deg(60), 1.9}, steps));
    EXPECT_TRUE(log.Contains("invalid distance: left=0.000000, right=1.900000"));
    EXPECT_FALSE(InterpPerspectiveAndPanini(1.5, {1, Deg(60), 0}, {4, Deg(60), 1.5}, steps));
  }
  EXPECT_TRUE(steps.empty());
  steps.push_back({});
  EXPECT_FALSE(InterpPerspectiveAndPanini(1.5, {4, Deg(60), 0.5}, {4, Deg(70), 0.5}, steps));
  EXPECT_TRUE(steps.empty());
  // Every pair valid: no switch point.
  EXPECT_FALSE(InterpPerspectiveAndPanini(1.5, {1, Deg(60), 0.5}, {4, Deg(60), 0.5}, steps));
  // A wide perspective start turns the blend invalid part way: the step lies just past it.
  ASSERT_TRUE(InterpPerspectiveAndPanini(1.5, {1, Deg(175), 0.5}, {4, Deg(60), 0.5}, steps));
  ASSERT_EQ(steps.size(), 1u);
  const ProjectionStep& step = steps[0];
  EXPECT_EQ(step.projectionType, 1);
  const double f = step.fraction;
  EXPECT_NEAR(step.fov, (1 - f) * Deg(175) + f * Deg(60), 1e-12);
  EXPECT_TRUE(IsPaniniParamsValid(step.fov, step.distance, 1.5));
  const double before = f - 0.01;
  EXPECT_FALSE(IsPaniniParamsValid((1 - before) * Deg(175) + before * Deg(60), 0.5, 1.5));
}

TEST(ProjectionUtilTest, PaniniRecordGrid) {
  qelengine::PerspectiveCamera camera(1.0f, 16.0f / 9);
  camera.SetViewDistance(0.5f);
  camera.SetProjectionType(4);
  camera.SetProjectionMode(1);
  camera.SetProjectionParam(0.25f);
  PaniniProjectionParams p = CalcPaniniProjectionParams(camera, 1920, 1080);
  EXPECT_EQ(p.halfExtent, glm::vec2(959.5f, 539.5f));
  EXPECT_EQ(p.projectionType, 4);
  EXPECT_EQ(p.secondProjectionType, 1);
  EXPECT_DOUBLE_EQ(p.mix, 0.25);
  const double s = ViewFovToSphereFov(2 * std::atan(std::tan(0.5) * 16.0 / 9), 0.5);
  const double edge = std::sin(s / 2) * 1.5 / (std::cos(s / 2) + 0.5);
  EXPECT_NEAR(p.scale.x, 1919 / (2 * edge), 1e-2);
  EXPECT_EQ(p.secondMatrix, camera.GetProjectionMatrix() * camera.GetViewMatrix());
  EXPECT_EQ(CalcPaniniProjectionParams(camera, 1000, 1000).halfExtent, glm::vec2(499.5f));
  // Upright, the height takes the grid of 8 n cells and the scale follows the width's cells.
  camera.SetAspect(9.0f / 16);
  p = CalcPaniniProjectionParams(camera, 1080, 1920);
  EXPECT_EQ(p.halfExtent, glm::vec2(539.5f, 959.5f));
  const double upright = ViewFovToSphereFov(2 * std::atan(std::tan(0.5) * 9.0 / 16), 0.5);
  EXPECT_NEAR(p.scale.y, 1079 / (2 * std::sin(upright / 2) * 1.5 / (std::cos(upright / 2) + 0.5)),
              1e-2);

  // The Panini matrix turns the world by the camera's orientation alone, whatever the camera's
  // own place.
  const glm::quat orientation = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, -1)));
  camera.SetViewOrientation(orientation);
  camera.SetPosition({0.1f, 0.2f, 0.5f});
  p = CalcPaniniProjectionParams(camera, 1920, 1080);
  const glm::mat4 turn = glm::mat4_cast(glm::conjugate(orientation));
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(p.matrix[c][r], turn[c][r], 1e-6) << c << r;
  }

  camera.SetViewDistance(0.01f);
  p = CalcPaniniProjectionParams(camera, 1920, 1080);
  EXPECT_EQ(p.projectionType, 1);
  EXPECT_EQ(p.secondProjectionType, 0);
  EXPECT_EQ(p.secondMatrix, glm::mat4(1.0f));
  // An empty viewport divides nothing.
  p = CalcPaniniProjectionParams(camera, 0, 1080);
  EXPECT_EQ(p.projectionType, 1);
  EXPECT_EQ(p.halfExtent, glm::vec2(0.0f));
  EXPECT_EQ(p.matrix, glm::mat4(1.0f));
}

TEST(ProjectionUtilTest, ViewPointsOntoTheSphereAndBack) {
  const glm::mat4 centre(1.0f);
  glm::vec3 hit;
  ASSERT_TRUE(ProjectViewPointToSphere({0.5f, 0.5f}, hit, centre, 1.2f, 1.5f));
  EXPECT_NEAR(hit.x, 0, 1e-6);
  EXPECT_NEAR(hit.y, 0, 1e-6);
  EXPECT_NEAR(hit.z, -1, 1e-6);
  const glm::mat4 behind = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 0.5f));
  for (const glm::vec2 v : {glm::vec2(0.2f, 0.3f), glm::vec2(0.9f, 0.6f)}) {
    ASSERT_TRUE(ProjectViewPointToSphere(v, hit, behind, 1.2f, 1.5f));
    EXPECT_NEAR(glm::length(hit), 1.0f, 1e-5);
    glm::vec2 back;
    ASSERT_TRUE(ProjectSpherePointToView(hit, back, behind, 1.2f, 1.5f));
    EXPECT_NEAR(back.x, v.x, 1e-4);
    EXPECT_NEAR(back.y, v.y, 1e-4);
  }
  glm::vec2 out(7.0f);
  EXPECT_FALSE(ProjectSpherePointToView({0, 0, 1}, out, centre, 1.2f, 1.5f));  // behind
  EXPECT_FALSE(ProjectSpherePointToView({0, 0, -0.015f}, out, centre, 1.2f, 1.5f));
  EXPECT_EQ(out, glm::vec2(7.0f));
  // From outside, a ray that misses the sphere.
  const glm::mat4 outside = glm::translate(glm::mat4(1.0f), glm::vec3(0, 3, 3));
  EXPECT_FALSE(ProjectViewPointToSphere({0.5f, 0.5f}, hit, outside, 0.2f, 1.0f));
  // No ray at all: a view point of a viewport without size, or a field of view of nothing.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    glm::vec2 point;
    glm::mat4 camera;
    float fov;
  } noRay[] = {
      {"NaN point at the centre", {nan, 0.5f}, centre, 1.2f},
      {"NaN point behind the centre", {0.5f, nan}, behind, 1.2f},
      {"NaN point outside", {nan, nan}, outside, 1.2f},
      {"NaN field of view", {0.5f, 0.5f}, centre, nan},
      {"no field of view", {0.3f, 0.5f}, behind, 0.0f},
  };
  for (const auto& c : noRay) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ProjectViewPointToSphere(c.point, hit, c.camera, c.fov, 1.5f));
  }
}

TEST(ProjectionUtilTest, ObjectControllerTurnsAboutOwnAxes) {
  auto object = std::make_shared<qelengine::Object3D>("sphere", glm::vec3(0, 1, 0));
  SphericalObjectController controller(object);
  controller.RotateYaw(static_cast<float>(kPi / 2));
  const glm::vec3 x = object->Quaternion() * glm::vec3(1, 0, 0);
  EXPECT_NEAR(x.z, -1, 1e-6);
  controller.RotatePitch(0.3f);
  controller.RotateRoll(0.2f);
  const glm::quat own = glm::angleAxis(static_cast<float>(kPi / 2), glm::vec3(0, 1, 0)) *
                        glm::angleAxis(0.3f, glm::vec3(1, 0, 0)) *
                        glm::angleAxis(0.2f, glm::vec3(0, 0, 1));
  EXPECT_NEAR(std::fabs(glm::dot(object->Quaternion(), own)), 1, 1e-6);
  controller.ResetRotate();
  EXPECT_EQ(object->Quaternion(), glm::quat(1, 0, 0, 0));
  support::LogCapture log;
  SphericalObjectController empty(nullptr);
  empty.RotateYaw(1.0f);
  empty.ResetRotate();
  EXPECT_TRUE(log.Contains("RotateYaw failed,object is nullptr!"));
  EXPECT_TRUE(log.Contains("ResetRotate failed,object is nullptr!"));
}

}  // namespace
}  // namespace qelrender
