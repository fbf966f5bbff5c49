/*
 * Checks how BaseCameraController turns user angles, facing, distance and a footage filter into an
 * orientation, a world matrix and camera settings. The first tests use the controller alone; the
 * gyro tests build a filter over synthetic camera motion, hand it to the controller and move it to
 * a frame with UpdateFrame. The stabilization type and footage type given to FootageFilter choose
 * among the three behaviours tested: a view that turns with the footage, one with a level horizon,
 * and one whose angles live in the filter's track. Expected turns come from the same filter
 * through RenderOrientation, and quaternions are mostly compared with Distance.
 */
#include "render/model/base_camera_controller.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/scene/camera.h"
#include "render/stabilization/stabilizer.h"
#include "render/stabilization/time/base_time_converter.h"
#include "stabilizer/gyro_stabilizer.h"
#include "support/camera_motion.h"
#include "support/log_capture.h"
#include "support/offsets.h"
#include "support/process.h"

namespace qelrender {
namespace {

constexpr float kPi = 3.14159265f;

// Gyro time is the frame's time in its segment.
class SegmentTimeConverter final : public BaseTimeConverter {
 public:
  // Offsets and fixed times are ignored, so a frame at 1500 ms reads the track at exactly 1.5 s
  // and the tests can ask the filter for the same moment.
  void SetTimeOffsetMs(double) override {}
  double GetTimeOffsetMs() override { return 0; }
  double ToGyroTimeMs(tvq::ClipTime& time, int) override { return time.segmentSrcTime.ToMs(); }
  void SetFixedTimeMs(double) override {}
  void ClearFixedTime() override {}
  bool HasFixedTime() override { return false; }
  double GetFixedTimeMs() override { return 0; }
};

// A footage filter over four seconds of a camera that sways about all three axes.
std::shared_ptr<GyroFilter> FootageFilter(int stabType, int footageType, const char* offset) {
  auto track = std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 0, 1);
  tvq::Deque<double> times;
  tvq::Deque<Eigen::Quaterniond> orientations;
  const support::CameraMotion motion = support::CameraMotion::Shaky();
  // The end is included: 801 samples at 200 per second, the last at 4.0 s, so the track covers the
  // whole range fed below.
  for (int i = 0; i <= 4 * 200; ++i) {
    times.push_back(i / 200.0);
    orientations.push_back(motion.Orientation(i / 200.0));
  }
  track->RestoreTrack(times, orientations, Eigen::Quaterniond::Identity());
  auto filter =
      std::make_shared<GyroFilter>(track, std::make_shared<SegmentTimeConverter>(), nullptr,
                                   nullptr, nullptr, nullptr, GyroFilter::kFootageCategory);
  {
    // The setters take the held lock as an argument. The block ends before InitFilter, so the lock
    // is released by then.
    GyroFilter::Lock lock(filter->mutex());
    filter->SetStabType(stabType, lock);
    filter->SetFootageFilterType(footageType, lock);
    filter->SetLensOffset(offset, lock);
  }
  // The types and the lens offset are set by now, and the full four seconds are fed before Commit.
  filter->InitFilter();
  filter->Feed(0, 4);
  filter->Commit();
  return filter;
}

// A frame at `ms` with both its times set.
tvq::ClipTime FrameAt(double ms) {
  tvq::ClipTime frame(0, ms);
  frame.clipSrcTime = tvq::PwTime::FromMs(ms);
  return frame;
}

// Gives the footage's turn at a time in seconds as the tests expect to see it in the view. The
// components are passed as w, x, y, z, the order glm's constructor takes.
glm::quat RenderOrientation(GyroFilter& filter, double seconds) {
  const Eigen::Quaterniond o = filter.GetOrient(seconds);
  return Stabilizer::ConvertQuatToRenderSpace(
      glm::quat(static_cast<float>(o.w()), static_cast<float>(o.x()), static_cast<float>(o.y()),
                static_cast<float>(o.z())));
}

float Distance(const glm::quat& a, const glm::quat& b) { return 1 - std::fabs(glm::dot(a, b)); }

TEST(BaseCameraControllerTest, FreshControllerWritesItsDefaults) {
  BaseCameraController controller;
  EXPECT_EQ(controller.GetOrientation(), glm::quat(1, 0, 0, 0));
  EXPECT_EQ(controller.GetWorldMatrix(), glm::mat4(1.0f));
  // The camera starts with other values than the controller's defaults, so the checks below show
  // that UpdateCamera overwrites them. The default field of view is about 95 degrees.
  qelengine::PerspectiveCamera camera(0.3f, 2.0f);
  controller.UpdateCamera(camera);
  EXPECT_FLOAT_EQ(camera.GetFov(), 1.6580628f);
  EXPECT_FLOAT_EQ(camera.GetAspect(), 1.0f);
  EXPECT_FLOAT_EQ(camera.GetNear(), 0.01f);
  EXPECT_FLOAT_EQ(camera.GetFar(), 2000.0f);
  EXPECT_FLOAT_EQ(camera.GetZoom(), 1.0f);
  EXPECT_EQ(camera.GetProjectionType(), 1);
  // A time of -1 stands for no frame so far.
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
  // Facing has to go back to 0, or the half turn would be part of the orientation compared with q.
  controller.SetFacing(0);
  controller.SetCameraPose({0.4f, -0.2f, 0.1f, 0.5f});
  const glm::quat q = glm::angleAxis(0.4f, glm::vec3(0, 1, 0)) *
                      glm::angleAxis(-0.2f, glm::vec3(1, 0, 0)) *
                      glm::angleAxis(0.1f, glm::vec3(0, 0, 1));
  const glm::quat got = controller.GetOrientation();
  EXPECT_NEAR(std::fabs(glm::dot(got, q)), 1.0f, 1e-6);
  const glm::vec3 position(controller.GetWorldMatrix()[3]);
  // The camera sits at its distance along its own +Z and looks along -Z, so it is pulled back from
  // the origin and still looks towards it.
  const glm::vec3 expected = q * glm::vec3(0, 0, 0.5f);
  EXPECT_NEAR(glm::length(position - expected), 0.0f, 1e-6);

  // The camera takes the rotation as well as the place.
  qelengine::PerspectiveCamera camera(0.3f, 2.0f);
  controller.UpdateCamera(camera);
  EXPECT_NEAR(std::fabs(glm::dot(camera.Quaternion(), q)), 1.0f, 1e-6);
  EXPECT_NEAR(glm::length(camera.Position() - expected), 0.0f, 1e-6);
  // The view matrix must be the inverse of the world matrix, so their product is the identity. The
  // indices are column first, then row.
  const glm::mat4 view = camera.GetViewMatrix() * controller.GetWorldMatrix();
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(view[c][r], c == r ? 1.0f : 0.0f, 1e-5);
  }
}

TEST(BaseCameraControllerTest, ProjectionTypeLogs) {
  BaseCameraController controller;
  support::LogCapture log;
  controller.SetCameraProjectionType(2);
  // The type is reported as unsupported and stored all the same, as the getter shows.
  EXPECT_TRUE(log.Contains("unsupported projection type: 2"));
  EXPECT_TRUE(log.Contains("set camera projection type: 2"));
  EXPECT_EQ(controller.GetCameraProjectionType(), 2);
}

TEST(BaseCameraControllerTest, ViewQuaternionFoldsPitchPastTheVertical) {
  BaseCameraController controller;
  // A pitch of 2.0 lies past the vertical at about 1.57. Read with a plain arcsine it would come
  // back as about 1.14, with yaw and roll half a turn off; the controller has to return the angles
  // that were put in.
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
  // Positive yaw turns from -Z towards -X, so looking along +X is a quarter turn the other way.
  EXPECT_NEAR(controller.GetYaw(), -kPi / 2, 1e-6);

  // Dragging the scene from one direction to another turns the view the opposite way.
  BaseCameraController turning;
  turning.RotateViewFromTo({0, 0, -1}, glm::normalize(glm::vec3(0.3f, 0.2f, -1)));
  const glm::vec3 f = turning.GetOrientation() * glm::vec3(0, 0, -1);
  EXPECT_NEAR(glm::length(f - glm::normalize(glm::vec3(-0.3f, -0.2f, -1))), 0.0f, 1e-5);
}

// A zero vector or one that is no number points nowhere: the view stays as it was.
TEST(BaseCameraControllerTest, TurnsTowardsNoDirectionLeaveTheView) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const glm::vec3 ahead(0, 0, -1);
  const struct {
    const char* name;
    glm::vec3 nowhere;
  } cases[] = {{"zero", glm::vec3(0)}, {"NaN", {nan, 0, -1}}, {"infinite", {0, inf, -1}}};
  // Each bad vector is tried as the target of LookAt and as either end of RotateViewFromTo.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseCameraController controller;
    controller.SetCameraPose({0.3f, 0.2f, 0.1f, 0.5f});
    const glm::quat before = controller.GetOrientation();
    support::LogCapture log;
    controller.LookAt(c.nowhere);
    controller.RotateViewFromTo(c.nowhere, ahead);
    controller.RotateViewFromTo(ahead, c.nowhere);
    // These comparisons are exact, because a refused turn must not even recompute the angles.
    EXPECT_EQ(controller.GetYaw(), 0.3f);
    EXPECT_EQ(controller.GetPitch(), 0.2f);
    EXPECT_EQ(controller.GetOrientation(), before);
    EXPECT_TRUE(log.Contains("without a direction, the view stays"));
  }
}

TEST(BaseCameraControllerTest, NoRollSingularBranchIsAPurePitch) {
  // x y + z w = 0.5 exactly.
  const glm::quat q(0.5f, 0.5f, 0.5f, 0.5f);
  const glm::quat r = BaseCameraController::NoRoll(q);
  // With all components 0.5 this is 2 * atan2(0.5, 0.5), a pitch of a quarter turn with no yaw.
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
  // Zoom divides the tangent of the half angle, not the angle: tan(0.55) is about 0.613, over 1.25
  // it is 0.490, which makes a full angle of about 0.912 instead of 1.1.
  const glm::mat4 want =
      glm::perspective(2 * std::atan(std::tan(0.55f) / 1.25f), 1.6f, 0.01f, 2000.0f);
  const glm::mat4 got = p.ToProjectionMatrix();
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r)
      EXPECT_NEAR(got[c][r], want[c][r], 1e-4 * std::fabs(want[c][r]) + 1e-6);
  }
  // scaleX stretches the horizontal entry by its factor.
  p.scaleX = 2.0f;
  EXPECT_NEAR(p.ToProjectionMatrix()[0][0], 2 * want[0][0], 1e-4);
}

TEST(BaseCameraControllerTest, GyroModeTurnsTheViewWithTheFootage) {
  const auto filter = FootageFilter(kFreeFootage, 1, support::kSingleOffsetV1);
  BaseCameraController controller;
  controller.SetGyroFilter(filter);
  controller.SetCameraPose({0.4f, -0.2f, 0.1f, 0});
  controller.UpdateFrame(FrameAt(1500));
  EXPECT_EQ(controller.GetFrameTimeMs(), 1500);
  EXPECT_FALSE(controller.IsLevelHorizonView());
  const glm::quat gyro = RenderOrientation(*filter, 1.5);
  // Without a real turn in the footage, the next check would pass even if the gyro were ignored.
  ASSERT_GT(Distance(gyro, glm::quat(1, 0, 0, 0)), 1e-3);  // the footage has turned
  // The footage's turn stands on the left, so the user's angles apply within the turned frame.
  EXPECT_LT(Distance(controller.GetOrientation(), gyro * Ryxz(0.4f, -0.2f, 0.1f)), 1e-6);
  // The user's view holds yaw and pitch only; the roll of 0.1 is left out.
  EXPECT_LT(Distance(controller.GetUserViewQuaternion(), Ryxz(0.4f, -0.2f, 0)), 1e-7);

  // Looking at a world direction undoes the footage's turn.
  controller.LookAt(gyro * Ryxz(-0.7f, 0.3f, 0) * glm::vec3(0, 0, -1));
  EXPECT_NEAR(controller.GetYaw(), -0.7f, 1e-5);
  EXPECT_NEAR(controller.GetPitch(), 0.3f, 1e-5);
}

// In the level-horizon view the camera takes the heading and the bank of the footage's turn
// composed with the user's angles, read as intrinsic Y-Z-X angles, and drops the turn about Z
// between them, so the horizon stays level.
TEST(BaseCameraControllerTest, LevelHorizonDropsTheRollOfTheFootage) {
  const auto filter = FootageFilter(kFullDirectional, 1, support::kPairOffsetV1);
  BaseCameraController controller;
  controller.SetGyroFilter(filter);
  controller.UpdateFrame(FrameAt(1200));
  ASSERT_TRUE(controller.IsLevelHorizonView());
  const glm::quat gyro = RenderOrientation(*filter, 1.2);
  const float angles[][2] = {{0.4f, 0.2f}, {-1.1f, -0.5f}, {2.5f, 0.9f}};
  std::ostringstream script;
  // Nine digits are enough to carry a float through text without loss.
  script.precision(9);
  script << "from scipy.spatial.transform import Rotation\nfor q in [";
  for (const auto& [yaw, pitch] : angles) {
    const glm::quat followed = gyro * Ryxz(yaw, pitch, 0);
    // If the right axis were already level, dropping the roll would change nothing and the test
    // would prove nothing.
    ASSERT_GT(std::fabs((followed * glm::vec3(1, 0, 0)).y), 1e-2);  // the footage rolls
    // SciPy takes quaternions as x, y, z, w, unlike the glm constructor.
    script << "(" << followed.x << "," << followed.y << "," << followed.z << "," << followed.w
           << "),";
  }
  // Capital letters ask SciPy for intrinsic angles. Each quaternion prints one line of three
  // numbers, read back in the same order below.
  script << "]:\n    print(*Rotation.from_quat(q).as_euler('YZX'))\n";
  std::istringstream expected(support::RunPython(script.str()));
  for (const auto& [yaw, pitch] : angles) {
    SCOPED_TRACE(yaw);
    double heading, attitude, bank;
    expected >> heading >> attitude >> bank;
    // Stops the test if Python printed too little, before stale numbers are compared.
    ASSERT_TRUE(expected);
    controller.SetYaw(yaw);
    controller.SetPitch(pitch);
    const glm::quat view = controller.GetOrientation();
    // Heading becomes the yaw and bank the pitch. The attitude between them is read only to step
    // past it, since the level view drops that turn.
    EXPECT_LT(Distance(view, Ryxz(static_cast<float>(heading), static_cast<float>(bank), 0)), 1e-6);
    EXPECT_NEAR((view * glm::vec3(1, 0, 0)).y, 0, 1e-5);
    EXPECT_LT(Distance(controller.GetViewQuaternion(), view), 1e-6);
  }
  // A quaternion set directly is the view.
  const glm::quat level = Ryxz(0.8f, -0.3f, 0);
  controller.SetViewQuaternion(level);
  EXPECT_LT(Distance(controller.GetOrientation(), level), 1e-6);
}

TEST(BaseCameraControllerTest, TrackModeWritesUserTurnsIntoTheTrack) {
  const auto filter = FootageFilter(kFullDirectional, 2, support::kPairOffsetV1);
  BaseCameraController controller;
  controller.SetGyroFilter(filter);
  {
    support::LogCapture log;
    // In track mode an angle belongs to a moment of the footage, so setting one before any frame
    // is known draws a warning.
    controller.SetYaw(0.1f);
    controller.SetPitch(0.1f);
    EXPECT_TRUE(log.Contains(
        "set yaw without frame timestamp given, this may cause camera rotation unexpected"));
    EXPECT_TRUE(log.Contains(
        "set pitch without frame timestamp given, this may cause camera rotation unexpected"));
  }
  EXPECT_FALSE(controller.IsLevelHorizonView());
  // The user's turns are written into the track here, so the separate user view stays at the
  // identity.
  EXPECT_EQ(controller.GetUserViewQuaternion(), glm::quat(1, 0, 0, 0));

  const tvq::ClipTime frame = FrameAt(2000);
  {
    support::LogCapture log;
    // The angles come with their frame, so the track can be rewritten at 2 s. The log line checked
    // below shows the time it was written at.
    controller.SetYawPitchAtFrame(0.3f, 0.25f, frame);
    controller.UpdateFrame(frame);
    EXPECT_TRUE(log.Contains("reset euler angle, frame segment: 0 pts: 2000ms, gyro time: 2s"));
  }
  // Read back from the track at the frame it was written at; the track's samples fall a rounding
  // step beside the frame's time, so the reading interpolates to its neighbour.
  EXPECT_NEAR(controller.GetYaw(), 0.3f, 2e-3);
  EXPECT_NEAR(controller.GetPitch(), 0.25f, 2e-3);
  EXPECT_LT(
      Distance(controller.GetOrientation(), Ryxz(controller.GetYaw(), controller.GetPitch(), 0)),
      1e-7);

  // A small turn leaves the track alone and a larger one rewrites it, so the threshold lies
  // between 0.005 and 0.02 radians.
  const struct {
    float turn;
    bool rewrites;
  } kTurns[] = {{0.005f, false}, {0.02f, true}};
  for (const auto& c : kTurns) {
    SCOPED_TRACE(c.turn);
    support::LogCapture log;
    controller.SetYaw(controller.GetYaw() + c.turn);
    controller.UpdateFrame(frame);
    EXPECT_EQ(log.Contains("reset euler angle"), c.rewrites);
  }

  // Frozen, the angles stay where the user put them and the frame still moves on.
  controller.FreezeTrackSync();
  // The yaw of 1.0 is far from the 0.3 in the track, so a sync at the new frame would show.
  controller.SetYaw(1.0f);
  controller.UpdateFrame(FrameAt(3000));
  EXPECT_EQ(controller.GetYaw(), 1.0f);
  EXPECT_EQ(controller.GetFrameTimeMs(), 3000);
}

}  // namespace
}  // namespace qelrender
