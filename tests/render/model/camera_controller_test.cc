/*
 * Drives CameraController with made-up input events and real engine time, and checks its yaw,
 * pitch, field of view and distance along with what its listener hears. The small builders make
 * one event each, RunFrames calls OnFrame until a span of the engine clock has passed, Recorder
 * collects the reasons given to the listener, and LogLines catches the engine's log. Flings, the
 * spring back after a pinch and view-mode changes advance in OnFrame, so those tests need frames
 * after the event. Several expected numbers restate the controller's arithmetic, so changing a
 * formula there means changing it here.
 */
#include "render/model/camera_controller.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/memory.h"
#include "support/process.h"

namespace qelrender {
namespace {

using qelengine::InputEvent;
using qelengine::InputEventType;
using ::testing::Each;
using ::testing::ElementsAre;

constexpr float kPi = 3.14159265358979f;

InputEvent Drag(float dx, float dy) {
  InputEvent event(InputEventType::Panning);
  event.TouchMovement[0] = {dx, dy};
  return event;
}

InputEvent Wheel(float delta) {
  InputEvent event(InputEventType::MouseScroll);
  event.ScrollMovement = {0, delta};
  return event;
}

InputEvent Fling(float vx, float vy) {
  InputEvent event(InputEventType::Fling);
  event.FlingPosition[0] = {10, 20};
  event.Velocity = {vx, vy};
  return event;
}

// Two pointers `start` apart at the pinch's beginning and `now` apart at this move.
InputEvent Pinch(int type, float start, float now) {
  // The first pointer stays at the origin, so the pinch ratio is simply now / start: 100 and 110
  // give 1.1.
  InputEvent event(type);
  event.TouchStartPosition[0] = {0, 0};
  event.TouchStartPosition[1] = {start, 0};
  event.TouchPosition[0] = {0, 0};
  event.TouchPosition[1] = {now, 0};
  return event;
}

// Runs frames for `ms` milliseconds of the engine clock, the last one after them.
void RunFrames(CameraController& controller, int ms) {
  // The engine clock counts microseconds, hence the factor of 1000.
  const int64_t end = qelengine::Clock::Now() + ms * 1000;
  while (qelengine::Clock::Now() < end) {
    controller.OnFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // This frame runs after the deadline, so an animation no longer than `ms` is certain to reach
  // its end value.
  controller.OnFrame();
}

// What the engine's log printed; loggers are never removed, so one serves the whole suite.
class LogLines : public qelengine::Logger {
 public:
  // Creates and registers the logger on the first call. Lines printed before that are not caught,
  // so a test calls it before the action it wants to read about.
  static LogLines& Get() {
    static LogLines* lines = [] {
      auto* logger = new LogLines;
      qelengine::Log::AddLogger(qelengine::Ptr<qelengine::Logger>(logger));
      return logger;
    }();
    return *lines;
  }
  void VPrint(int32_t, const char* format, va_list args) override {
    // Longer messages are cut to 511 characters, which is enough for the lines searched here.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> hold(mutex_);
    text_ += text;
  }
  std::string Take() {
    // Emptying the text on each read keeps the lines of one test out of the next.
    std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(text_, {});
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

struct Recorder {
  std::vector<TransformReason> reasons;
  void Attach(CameraController& controller) {
    // The listener holds a pointer to this recorder, so it must stay in place for as long as the
    // controller can still report.
    controller.SetTransformListener(
        [this](CameraController*, TransformReason reason) { reasons.push_back(reason); });
  }
};

TEST(SphereViewModeTest, PresetsAndCustomModes) {
  // Angles are in radians. Type 2 looks straight down with a pitch of minus a quarter turn; type 1
  // has both distance limits at 0, which pins the camera to the centre.
  const struct {
    int type;
    float fov, pitch, distance, minFov, maxFov, minDistance, maxDistance;
  } kPresets[] = {
      {0, 1.3089969f, 0, 0.6f, 0.8726646f, 2.4434609f, 0.01f, 1.8f},
      {1, 1.5707964f, 0, 0, 0.8726646f, 2.4434609f, 0, 0},
      {2, 2.3911011f, -1.5707964f, 1, 0.8726646f, 2.6179938f, 0.01f, 1.8f},
      {3, 1.3089969f, 0, 1.8f, 0.8726646f, 2.4434609f, 0.01f, 1.8f},
  };
  for (const auto& p : kPresets) {
    const SphereViewMode mode = SphereViewMode::OfType(p.type, true);
    EXPECT_EQ(mode.GetType(), p.type);
    EXPECT_TRUE(mode.GetAnimate());
    // Exact comparison works because a preset hands out its constants without computing on them.
    EXPECT_EQ(mode.GetFov(), p.fov);
    EXPECT_EQ(mode.GetPose().pitch, p.pitch);
    EXPECT_EQ(mode.GetPose().distance, p.distance);
    EXPECT_EQ(mode.GetPose().yaw, 0);
    EXPECT_EQ(mode.GetPose().roll, 0);
    const CameraLimits& l = mode.GetLimits();
    // Compared as one list in the order of the matcher below, so a failure shows which limit is
    // off. Yaw and pitch have no bounds in any preset.
    EXPECT_THAT((std::vector<float>{l.minPitch, l.maxPitch, l.minFov, l.maxFov, l.minDistance,
                                    l.maxDistance, l.minYaw, l.maxYaw}),
                ElementsAre(-FLT_MAX, FLT_MAX, p.minFov, p.maxFov, p.minDistance, p.maxDistance,
                            -FLT_MAX, FLT_MAX))
        << p.type;
  }
  const SphereViewMode custom = SphereViewMode::Custom();
  EXPECT_EQ(custom.GetType(), 100);
  EXPECT_EQ(custom.GetFov(), 1.6580628f);
  // Without arguments the lower field-of-view limit equals the value itself, so the field of view
  // cannot move. The wheel test relies on this.
  EXPECT_EQ(custom.GetLimits().minFov, 1.6580628f);
  EXPECT_EQ(custom.GetLimits().maxDistance, 0);
  const SphereViewMode own =
      SphereViewMode::Custom(0.1f, 1.2f, 0.3f, -0.5f, 1.0f, 0.2f, 0.5f, 1.4f, 0.9f, true);
  // Pitch, field of view and distance come first, then the three lower limits in the same order,
  // then the three upper ones: -0.5 is the lowest pitch and 0.5 the highest.
  EXPECT_EQ(own.GetPose().pitch, 0.1f);
  EXPECT_EQ(own.GetLimits().minPitch, -0.5f);
  EXPECT_EQ(own.GetLimits().maxPitch, 0.5f);
  EXPECT_EQ(own.GetLimits().maxDistance, 0.9f);
  EXPECT_EQ(own.GetLimits().minYaw, -FLT_MAX);
  // An unknown type ends the process. The statement runs in a child process whose error output is
  // matched.
  EXPECT_DEATH(SphereViewMode::OfType(7, false), "Unknown mode: 7");
}

TEST(CameraControllerTest, OrientationIsYawPitchRollAboutYXZ) {
  CameraController controller(SphereViewMode::Type0());
  // Each row is yaw, pitch, roll, the same order as the axes Y, X, Z given to SciPy. Capital
  // letters there mean intrinsic rotations.
  const float angles[][3] = {{0.3f, -0.2f, 0.1f}, {-2.5f, 1.2f, -0.7f}, {1.0f, 0.0f, 3.0f}};
  std::ostringstream script;
  script << "import numpy as np\nfrom scipy.spatial.transform import Rotation\n"
            "for a in [";
  for (const auto& a : angles) script << "(" << a[0] << "," << a[1] << "," << a[2] << "),";
  script << "]:\n    print(*Rotation.from_euler('YXZ', a).as_matrix().ravel())\n";
  std::istringstream expected(support::RunPython(script.str()));
  for (const auto& a : angles) {
    controller.SetYaw(a[0]);
    controller.SetPitch(a[1]);
    controller.SetRoll(a[2]);
    const glm::mat3 m = glm::mat3_cast(controller.GetOrientation());
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column) {
        double value;
        expected >> value;
        // SciPy's ravel prints the matrix row by row, while glm indexes the column first, so the
        // indices are swapped here.
        EXPECT_NEAR(m[column][row], value, 1e-5) << row << column;
      }
    }
  }
}

TEST(CameraControllerTest, DragsTurnBySensitivityWithinTheLimits) {
  CameraController controller(SphereViewMode::Type0());
  // In radians per unit of drag. The visible angle fov + 2 * asin(distance * sin(fov / 2)) is
  // about 2.0568 for a distance of 0.6; divided by 2.7948419 and multiplied by 0.002 it gives this
  // number. A drag of 100 then turns by 0.147.
  EXPECT_NEAR(controller.GetRotateSensitivity(), 0.0014718f, 1e-6);
  Recorder recorder;
  recorder.Attach(controller);
  controller.HandleEvent(Drag(100, 0));
  EXPECT_NEAR(controller.GetYaw(), 0.147183f, 1e-5);
  EXPECT_THAT(recorder.reasons, ElementsAre(TransformReason::kInteraction));

  controller.SetLimits(CameraLimits(-0.1f, 0.1f, 0.8726646f, 2.4434609f, 0.01f, 1.8f, -0.2f, 0.2f));
  // At this sensitivity 1000 units are about 1.47 radians, far beyond the new limits on both axes,
  // so the angles land exactly on the bounds.
  controller.HandleEvent(Drag(1000, -1000));
  EXPECT_EQ(controller.GetYaw(), 0.2f);
  EXPECT_EQ(controller.GetPitch(), -0.1f);

  // Beyond asin's domain the view counts as a half turn.
  controller.SetDistance(5);
  // sin(fov / 2) is about 0.609, so any distance above about 1.64 takes the product past 1. The
  // angle is then taken as pi instead of a result that is no number.
  EXPECT_NEAR(controller.GetRotateSensitivity(), kPi / 2.7948419f * 0.002f, 1e-7);

  // Inactive, nothing moves and nobody is told.
  controller.DeActivate();
  controller.HandleEvent(Drag(-1000, 1000));
  EXPECT_EQ(controller.GetYaw(), 0.2f);
  // Only the two drags made while active were reported; changing the limits and the distance told
  // nobody.
  EXPECT_EQ(recorder.reasons.size(), 2u);
}

TEST(CameraControllerTest, WheelZoomsFovAndDistanceTogether) {
  {
    CameraController controller(SphereViewMode::Type0());
    controller.HandleEvent(Wheel(1));
    EXPECT_NEAR(controller.GetFov(), 1.2089969f, 1e-6);
    // One step takes 0.1 off the field of view, and the distance moves to the same fraction of its
    // own range: (1.2089969 - 0.8726646) / 1.5707963 is about 0.2141, and 0.01 + 0.2141 * 1.79 is
    // about 0.3933.
    EXPECT_NEAR(controller.GetDistance(), 0.3932673f, 1e-6);
    // A hundred steps would take 10 radians off, so both values stop at their lower limits.
    controller.HandleEvent(Wheel(100));
    EXPECT_EQ(controller.GetFov(), 0.8726646f);
    EXPECT_NEAR(controller.GetDistance(), 0.01f, 1e-7);
  }
  {
    // Equal fov limits and no distance range: nothing moves, yet the listener hears of it.
    CameraController controller(SphereViewMode::Custom());
    Recorder recorder;
    recorder.Attach(controller);
    controller.HandleEvent(Wheel(3));
    EXPECT_EQ(controller.GetFov(), 1.6580628f);
    EXPECT_EQ(controller.GetDistance(), 0);
    EXPECT_THAT(recorder.reasons, ElementsAre(TransformReason::kInteraction));
  }
  {
    // Equal fov limits with a distance range: a fifth of the range up, whatever the sign.
    CameraController controller(SphereViewMode::Custom(0, 1, 0.2f, -1, 1, 0, 1, 1, 1, false));
    // The range is 0 to 1, so a fifth is 0.2: the distance goes from 0.2 to 0.4, then to 0.6.
    controller.HandleEvent(Wheel(-1));
    EXPECT_NEAR(controller.GetDistance(), 0.4f, 1e-6);
    controller.HandleEvent(Wheel(1));
    EXPECT_NEAR(controller.GetDistance(), 0.6f, 1e-6);
  }
}

TEST(CameraControllerTest, PinchOvershootsAndSpringsBack) {
  CameraController controller(SphereViewMode::Type0());
  Recorder recorder;
  recorder.Attach(controller);
  // The start only opens the pinch and reports nothing.
  controller.HandleEvent(Pinch(InputEventType::PinchingStarted, 100, 100));
  EXPECT_TRUE(recorder.reasons.empty());
  controller.HandleEvent(Pinch(InputEventType::Pinching, 100, 110));
  const float k = std::log(1.1f) / 6;
  // During a pinch a value may run from 0.4 times its lower limit to 1.05 times its upper one, and
  // the step is k times the quotient of those bounds. Here k is about 0.0159 and the quotient
  // 7.35, so the field of view drops by about 0.117.
  const float pinched = 1.3089969f - k * (1.05f * 2.4434609f) / (0.4f * 0.8726646f);
  EXPECT_NEAR(controller.GetFov(), pinched, 1e-5);
  // For the distance the quotient is 1.89 / 0.004 = 472.5, a step of about 7.5, so it stops at the
  // pinch's own lower bound of 0.004.
  EXPECT_NEAR(controller.GetDistance(), 0.4f * 0.01f, 1e-7);  // 0.6 - 7.5 past the low bound.
  controller.HandleEvent(Pinch(InputEventType::PinchingEnded, 100, 110));
  EXPECT_EQ(recorder.reasons.size(), 2u);

  // While the zoom springs back, input is ignored.
  const float yaw = controller.GetYaw();
  controller.HandleEvent(Drag(500, 0));
  EXPECT_EQ(controller.GetYaw(), yaw);
  // Long enough for the distance to return from 0.004 to its limit of 0.01, after which drags
  // count again.
  RunFrames(controller, 360);
  EXPECT_NEAR(controller.GetFov(), pinched, 1e-5);  // Within its limits, it stays.
  EXPECT_NEAR(controller.GetDistance(), 0.01f, 1e-7);
  controller.HandleEvent(Drag(500, 0));
  EXPECT_NE(controller.GetYaw(), yaw);

  // Within the limits at its end, a pinch leaves nothing to animate; moves outside a pinch are
  // ignored.
  const size_t heard = recorder.reasons.size();
  controller.HandleEvent(Pinch(InputEventType::Pinching, 100, 300));
  controller.HandleEvent(Pinch(InputEventType::PinchingStarted, 100, 100));
  controller.HandleEvent(Pinch(InputEventType::PinchingCancelled, 100, 100));
  EXPECT_EQ(recorder.reasons.size(), heard);
}

TEST(CameraControllerTest, PinchWithoutADivisorLeavesThatValue) {
  // Preset 1 has a lower distance limit of 0; a pinch whose pointers start together has no
  // ratio at all.
  CameraController controller(SphereViewMode::Type1());
  // With a lower limit of 0 the step for the distance would divide by zero, so the distance must
  // stay as it is while the field of view still follows the pinch.
  controller.HandleEvent(Pinch(InputEventType::PinchingStarted, 100, 100));
  // A ratio below 1 has a negative logarithm, so closing the fingers widens the view.
  controller.HandleEvent(Pinch(InputEventType::Pinching, 100, 50));
  EXPECT_EQ(controller.GetDistance(), 0);
  EXPECT_GT(controller.GetFov(), 1.5707964f);
  const float fov = controller.GetFov();
  // Here the ratio would be 50 / 0. The whole move has to be dropped, or infinity would reach the
  // field of view.
  controller.HandleEvent(Pinch(InputEventType::Pinching, 0, 50));
  EXPECT_EQ(controller.GetFov(), fov);
  EXPECT_TRUE(std::isfinite(controller.GetFov()) && std::isfinite(controller.GetDistance()));
}

TEST(CameraControllerTest, FlingsLockOneAxisAndStopOnAPress) {
  // Registers the logger if no test has done so yet and discards the lines of earlier tests.
  LogLines::Get().Take();
  CameraController controller(SphereViewMode::Type0());
  // The faster axis wins and the other is set to 0: 500 beats 300, so only the vertical speed
  // stays. In the next fling 5000 wins and is cut to 4000.
  controller.HandleEvent(Fling(300, -500));
  controller.HandleEvent(Fling(5000, 100));
  const std::string lines = LogLines::Get().Take();
  EXPECT_THAT(lines, ::testing::HasSubstr("fling: position: 10.00, 20.00, vx: 300.00, vy: -500.00, "
                                          "clamped vx: 0.00, clamped vy: -500.00\n"));
  EXPECT_THAT(lines, ::testing::HasSubstr("fling: position: 10.00, 20.00, vx: 5000.00, vy: 100.00, "
                                          "clamped vx: 4000.00, clamped vy: 0.00\n"));

  // The second fling turns the yaw alone, along the scroller's path.
  Recorder recorder;
  recorder.Attach(controller);
  // No frame ran between the two flings, so the first left no trace in the pitch and the second
  // has replaced it.
  RunFrames(controller, 60);
  EXPECT_GT(controller.GetYaw(), 0);
  EXPECT_EQ(controller.GetPitch(), 0);
  EXPECT_THAT(recorder.reasons, Each(TransformReason::kInteraction));
  // A press ends the fling, so the frames after it must leave the yaw where it was.
  controller.HandleEvent(InputEvent(InputEventType::MouseButtonDown));
  const float yaw = controller.GetYaw();
  RunFrames(controller, 30);
  EXPECT_EQ(controller.GetYaw(), yaw);
}

TEST(CameraControllerTest, AFlingEndsWhereItsScrollerEnds) {
  qelengine::FlingScroller reference;
  // Same start point and velocity as the Fling event below, with bounds so wide that they do not
  // cut the path short.
  reference.Start(10, 20, 0, 150, -100000, 100000, -100000, 100000);
  // Durations are in microseconds. This keeps the wait below under about two seconds.
  ASSERT_LT(reference.Duration(), 2000000);
  CameraController controller(SphereViewMode::Type0());
  // A fling changes neither the field of view nor the distance, so the sensitivity read now holds
  // for the whole path.
  const float s = controller.GetRotateSensitivity();
  controller.HandleEvent(Fling(0, 150));
  RunFrames(controller, static_cast<int>(reference.Duration() / 1000) + 50);
  // The pitch is the distance scrolled times the sensitivity, independent of how many frames the
  // path was split into.
  EXPECT_NEAR(controller.GetPitch(), s * (reference.FinalY() - reference.StartY()), 1e-5);
  EXPECT_EQ(controller.GetYaw(), 0);
}

TEST(CameraControllerTest, AnimatedViewModeTurnsOverASecond) {
  CameraController controller(SphereViewMode::Type0());
  // Set so that the final check can tell a kept yaw from a reset one; the change below passes
  // false for the reset.
  controller.SetYaw(0.3f);
  std::vector<float> pitches;
  std::vector<TransformReason> reasons;
  controller.SetTransformListener([&](CameraController* c, TransformReason reason) {
    EXPECT_TRUE(c->IsModeAnimationFrame());
    pitches.push_back(c->GetPitch());
    reasons.push_back(reason);
  });
  controller.SetViewMode(SphereViewMode::Type2(true), false);
  // The limits of the new mode apply at once, before the first frame of the animation.
  EXPECT_EQ(controller.GetLimits().maxFov, 2.6179938f);
  RunFrames(controller, 1050);
  EXPECT_NEAR(controller.GetPitch(), -1.5707964f, 1e-6);
  EXPECT_NEAR(controller.GetFov(), 2.3911011f, 1e-6);
  EXPECT_NEAR(controller.GetDistance(), 1, 1e-6);
  EXPECT_NEAR(controller.GetYaw(), 0.3f, 1e-6);
  ASSERT_GE(pitches.size(), 3u);
  EXPECT_THAT(reasons, Each(TransformReason::kViewModeAnimation));
  // Sorted when read backwards means the pitch only ever falls on its way from 0 to minus a
  // quarter turn, without swinging back.
  EXPECT_TRUE(std::is_sorted(pitches.rbegin(), pitches.rend()));
  EXPECT_GT(pitches.front(), pitches.back());
  Recorder recorder;
  recorder.Attach(controller);
  // Finished, frames change nothing and tell nobody.
  RunFrames(controller, 20);
  EXPECT_TRUE(recorder.reasons.empty());
  EXPECT_FALSE(controller.IsModeAnimationFrame());

  // At once, with the yaw reset.
  controller.SetViewMode(SphereViewMode::Type3(false), true);
  EXPECT_EQ(controller.GetYaw(), 0);
  EXPECT_EQ(controller.GetDistance(), 1.8f);

  // A caller's animation reports reason 1.
  CameraController::PoseAnimator animator;
  // Starting from the current state avoids a jump on the first frame. The keyframe at 1 is the end
  // of the 50000 microseconds.
  animator.BeginWith(controller.GetAnimationState());
  animator.Keyframe(1, {0.5f, 0.2f, 1.0f, 1.2f});
  animator.Start(50000, qelengine::Clock::Now());
  // Drops whatever the mode change above reported, so that only the animation's own reasons are
  // checked.
  recorder.reasons.clear();
  controller.SetAnimation(animator);
  RunFrames(controller, 100);
  EXPECT_THAT(recorder.reasons, Each(TransformReason::kAnimation));
  EXPECT_EQ(controller.GetAnimationState(), std::make_tuple(0.5f, 0.2f, 1.0f, 1.2f));
}

// Each frame of a view-mode change lies on the accelerate-decelerate curve over one second, read
// at the engine times that bracket the frame.
TEST(CameraControllerTest, ViewModeFramesFollowTheEasedSecond) {
  CameraController controller(SphereViewMode::Type0());
  const float fromFov = controller.GetFov(), toFov = 2.3911011f, toPitch = -1.5707964f;
  // Eased progress from 0 to 1, slow at both ends: a time of 0.25 gives about 0.146, 0.5 gives
  // 0.5, and times outside the second are held at the ends.
  const auto eased = [](double t) {
    t = std::clamp(t, 0.0, 1.0);
    return std::cos((t + 1) * M_PI) / 2 + 0.5;
  };
  // The real start lies somewhere between these two readings, since the clock is read on both
  // sides of the call.
  const int64_t startLow = qelengine::Clock::Now();
  controller.SetViewMode(SphereViewMode::Type2(true), true);
  const int64_t startHigh = qelengine::Clock::Now();
  int inside = 0;
  for (;;) {
    const int64_t before = qelengine::Clock::Now();
    controller.OnFrame();
    const int64_t after = qelengine::Clock::Now();
    // The least time that can have passed runs from the late start to before the frame, the most
    // from the early start to after it. The frame's value must lie between the two.
    const double low = eased((before - startHigh) / 1e6), high = eased((after - startLow) / 1e6);
    // The pitch falls towards a negative target, so more progress gives the lower bound. For the
    // rising field of view the bounds are the other way round.
    EXPECT_GE(controller.GetPitch(), toPitch * high - 1e-5);
    EXPECT_LE(controller.GetPitch(), toPitch * low + 1e-5);
    EXPECT_GE(controller.GetFov(), fromFov + (toFov - fromFov) * low - 1e-5);
    EXPECT_LE(controller.GetFov(), fromFov + (toFov - fromFov) * high + 1e-5);
    // Once even the least elapsed time covers the second, the animation is surely over and the
    // target must be hit exactly.
    if (low >= 1) break;
    if (high < 1) ++inside;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Guards against a run in which the frames came too late to test the curve between its ends.
  EXPECT_GE(inside, 5);
  EXPECT_EQ(controller.GetPitch(), toPitch);
}

TEST(CameraControllerTest, InterceptorsTasksAndCallbacksIntoTheController) {
  CameraController controller(SphereViewMode::Type0());
  controller.SetEventInterceptor(
      [](const InputEvent& e) { return e.Type == InputEventType::Panning; });
  controller.HandleEvent(Drag(100, 0));
  EXPECT_EQ(controller.GetYaw(), 0);
  controller.HandleEvent(Fling(1000, 0));
  RunFrames(controller, 30);
  EXPECT_GT(controller.GetYaw(), 0);
  controller.ClearEventInterceptor();

  controller.RemoveFrameTask();  // An empty list.
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) {
    // Adding a task returns its index in the list, counted from 0.
    EXPECT_EQ(controller.AddFrameTask([&ran, i] { ran.push_back(i); }), i);
  }
  // Without an argument this removes the oldest task, so tasks 1 and 2 are the ones that run
  // below.
  controller.RemoveFrameTask();
  // A task may add one, and a listener may call the controller back.
  controller.AddFrameTask([&] {
    // OnFrame has to cope with its task list growing while it runs the tasks.
    if (ran.size() < 4) controller.AddFrameTask([] {});
  });
  // This listener takes the controller alone, without a reason, and calls back into it while it is
  // being notified.
  controller.SetTransformListener([](CameraController* c) { c->SetLimits(c->GetLimits()); });
  controller.StopFling();
  ran.clear();
  controller.OnFrame();
  EXPECT_THAT(ran, ElementsAre(1, 2));
}

TEST(CameraControllerTest, ScriptedInputStaysFiniteInEveryPreset) {
  // The default custom mode has equal field-of-view limits and no distance range, so it meets the
  // cases with a zero range.
  std::vector<SphereViewMode> modes = {SphereViewMode::Custom()};
  for (int type = 0; type < 4; ++type) modes.push_back(SphereViewMode::OfType(type, false));
  for (const SphereViewMode& mode : modes) {
    CameraController controller(mode);
    controller.HandleEvent(Drag(40, -30));
    controller.HandleEvent(Wheel(2));
    controller.HandleEvent(Wheel(-7));
    controller.HandleEvent(Pinch(InputEventType::PinchingStarted, 80, 80));
    // The pinch ratio jumps from 5 down to 1 / 80, far past the limits in both directions.
    controller.HandleEvent(Pinch(InputEventType::Pinching, 80, 400));
    controller.HandleEvent(Pinch(InputEventType::Pinching, 80, 1));
    controller.HandleEvent(Pinch(InputEventType::PinchingEnded, 80, 1));
    controller.HandleEvent(Fling(-800, 100));
    // The mode change comes while motion from the pinch may still be under way, and 40 ms of
    // frames leave its one-second animation unfinished, so the values are read in mid-course.
    controller.SetViewMode(SphereViewMode::Type2(true), true);
    RunFrames(controller, 40);
    for (const float value : {controller.GetYaw(), controller.GetPitch(), controller.GetFov(),
                              controller.GetDistance(), controller.GetRotateSensitivity()}) {
      EXPECT_TRUE(std::isfinite(value)) << mode.GetType();
    }
  }
}

}  // namespace
}  // namespace qelrender
