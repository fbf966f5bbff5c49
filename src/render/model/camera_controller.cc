/*
 * Turns input events into changes of the view and plays the motion that outlasts them. HandleEvent
 * offers an event to the interceptor and then to Process, which changes angles, fov and distance
 * at once or starts a fling or a zoom back into the limits. OnFrame runs the frame tasks, then
 * steps fling, zoom and pose animation in that order and notifies the listener at most once. A
 * SphereViewMode supplies the limits for all this and the pose to start from. Events, frames and
 * callback changes share the controller's recursive mutex.
 */
#include "render/model/camera_controller.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/log.h"
#include "engine/core/log.h"
#include "engine/core/memory.h"

namespace qelrender {
namespace {

using qelengine::InputEventType;

constexpr float kPi = 3.14159265358979f;
constexpr int64_t kZoomBackUs = 300000;
constexpr int64_t kModeAnimationUs = 1000000;
constexpr float kMaxFlingVelocity = 4000;
constexpr float kFlingBound = 100000;

float Clamp(float value, float low, float high) { return std::min(std::max(value, low), high); }

// The fraction of a running animation at `now`; 1 marks it finished.
template <typename Animator>
float Progress(Animator& animator) {
  const int64_t elapsed = qelengine::Clock::Now() - animator.startTime;
  // 75000 of 300000 gives 0.25. A duration of 0 counts as complete, which also avoids the
  // division.
  float t = animator.duration > 0 ? static_cast<float>(elapsed) / animator.duration : 1.0f;
  if (t >= 1) {
    // The caller still evaluates at 1 after this, so the last keyframe is applied before the
    // animation stops being stepped.
    animator.finished = true;
    t = 1;
  }
  return t;
}

}  // namespace

CameraLimits::CameraLimits(float minPitch, float maxPitch, float minFov, float maxFov,
                           float minDistance, float maxDistance, float minYaw, float maxYaw)
    : minPitch(minPitch),
      maxPitch(maxPitch),
      minFov(minFov),
      maxFov(maxFov),
      minDistance(minDistance),
      maxDistance(maxDistance),
      minYaw(minYaw),
      maxYaw(maxYaw) {}

// With a reversed range the maximum wins, since it is applied last; the other clamps behave alike.
float CameraLimits::ClampPitch(float pitch) const {
  return std::min(std::max(pitch, minPitch), maxPitch);
}
float CameraLimits::ClampFov(float fov) const { return std::min(std::max(fov, minFov), maxFov); }
float CameraLimits::ClampDistance(float distance) const {
  return std::min(std::max(distance, minDistance), maxDistance);
}
float CameraLimits::ClampYaw(float yaw) const { return std::min(std::max(yaw, minYaw), maxYaw); }

// Pitch and yaw are left unbounded; the longer Custom overload narrows the pitch afterwards.
SphereViewMode::SphereViewMode(int type, float fov, float pitch, float distance, float minFov,
                               float maxFov, float minDistance, float maxDistance, bool animate)
    : fov_(fov),
      pose_{0, pitch, 0, distance},
      limits_(-FLT_MAX, FLT_MAX, minFov, maxFov, minDistance, maxDistance, -FLT_MAX, FLT_MAX),
      animate_(animate),
      type_(type) {}

SphereViewMode SphereViewMode::OfType(int type, bool animate) {
  switch (type) {
    case 0:
      return Type0(animate);
    case 1:
      return Type1(animate);
    case 2:
      return Type2(animate);
    case 3:
      return Type3(animate);
    default:
      CHECK(false) << "Unknown mode: " << type;
      return Custom();
  }
}

// Angles are radians: a fov of 75 degrees within 50 to 140.
SphereViewMode SphereViewMode::Type0(bool animate) {
  return {0, 1.3089969f, 0, 0.6f, 0.8726646f, 2.4434609f, 0.01f, 1.8f, animate};
}
// Both distance limits are 0, which holds the camera at the centre; scrolling and pinching then
// change the fov alone.
SphereViewMode SphereViewMode::Type1(bool animate) {
  return {1, 1.5707964f, 0, 0, 0.8726646f, 2.4434609f, 0, 0, animate};
}
// A pitch of -pi/2 with distance 1 places the camera at (0, 1, 0), above the centre and looking
// straight down.
SphereViewMode SphereViewMode::Type2(bool animate) {
  return {2, 2.3911011f, -1.5707964f, 1, 0.8726646f, 2.6179938f, 0.01f, 1.8f, animate};
}
// Starts at its own greatest distance.
SphereViewMode SphereViewMode::Type3(bool animate) {
  return {3, 1.3089969f, 0, 1.8f, 0.8726646f, 2.4434609f, 0.01f, 1.8f, animate};
}

// Equal limits leave scrolling nothing to change: the fov clamps back to 95 degrees and the
// distance range is 0.
SphereViewMode SphereViewMode::Custom() {
  return {kCustom, 1.6580628f, 0, 0, 1.6580628f, 1.6580628f, 0, 0, false};
}

// Here pitch comes before fov, and the three minimums before the three maximums, unlike in the
// constructor it calls.
SphereViewMode SphereViewMode::Custom(float pitch, float fov, float distance, float minPitch,
                                      float minFov, float minDistance, float maxPitch, float maxFov,
                                      float maxDistance, bool animate) {
  SphereViewMode mode(kCustom, fov, pitch, distance, minFov, maxFov, minDistance, maxDistance,
                      animate);
  mode.limits_.minPitch = minPitch;
  mode.limits_.maxPitch = maxPitch;
  return mode;
}

// The pose is taken at once, even from a mode that asks for animation.
CameraController::CameraController(const SphereViewMode& mode) : limits_(mode.GetLimits()) {
  SetCameraPose(mode.GetPose());
  SetFov(mode.GetFov());
}

CameraController::~CameraController() = default;

void CameraController::SetViewMode(const SphereViewMode& mode, bool resetYaw) {
  // The new limits hold from here on, also while the animation is still on its way to the new
  // pose.
  limits_ = mode.GetLimits();
  const CameraPose& pose = mode.GetPose();
  if (!mode.GetAnimate()) {
    if (resetYaw) SetYaw(pose.yaw);
    SetPitch(pose.pitch);
    SetDistance(pose.distance);
    SetFov(mode.GetFov());
    return;
  }
  poseAnimator_.BeginWith(GetAnimationState());
  poseAnimator_.Keyframe(1.0f,
                         {resetYaw ? pose.yaw : GetYaw(), pose.pitch, pose.distance, mode.GetFov()},
                         qelengine::MakePtr<qelengine::AccelerateDecelerateInterpolator>());
  poseAnimator_.Start(kModeAnimationUs, qelengine::Clock::Now());
  // Makes OnFrame report these steps as kViewModeAnimation.
  modeAnimation_ = true;
}

CameraController::AnimationState CameraController::GetAnimationState() const {
  return {GetYaw(), GetPitch(), GetDistance(), GetFov()};
}

void CameraController::SetAnimationState(const AnimationState& state) {
  // A running animation would overwrite the new state on the next frame.
  StopAnimations();
  // The order is that of GetAnimationState and of the keyframe in SetViewMode. Roll is no part of
  // the state.
  const auto& [yaw, pitch, distance, fov] = state;
  SetYaw(yaw);
  SetPitch(pitch);
  SetDistance(distance);
  SetFov(fov);
}

void CameraController::SetAnimation(const PoseAnimator& animator) {
  StopAnimations();
  // Not started here: OnFrame steps it only if the caller had already set it running.
  poseAnimator_ = animator;
  modeAnimation_ = false;
}

void CameraController::StopAnimations() {
  fling_.Reset();
  zoomAnimator_.Reset();
  poseAnimator_.Reset();
}

// Radians of turn per unit of pointer movement, scaled by how much of the sphere is in view so
// that dragging feels alike at different zooms. On a unit sphere, a ray at angle h from the axis,
// cast from distance d behind the centre, lands h + asin(d * sin(h)) from the axis. The reference,
// 90 degrees from 0.8125, is 2.795 and yields 0.002; 90 degrees from the centre yields about
// 0.0011.
float CameraController::GetRotateSensitivity() const {
  static const float reference =
      static_cast<float>(2 * (kPi / 4 + std::asin(std::sin(kPi / 4) * 0.8125)));
  const float half = GetFov() / 2;
  float current = 2 * (half + std::asin(GetDistance() * std::sin(half)));
  // asin has no answer once the edge ray misses the sphere: 75 degrees from 1.8 gives 1.8 * 0.609
  // = 1.096. Half the sphere is assumed then.
  if (std::isnan(current)) current = kPi;
  return current / reference * 0.002f;
}

void CameraController::SetTransformListener(TransformListener listener) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  transformListener_ = std::move(listener);
}

// Adapts a listener that takes no reason. The wrapper is never empty itself, so a listener is
// removed with ClearTransformListener and not by passing an empty function.
void CameraController::SetTransformListener(std::function<void(CameraController*)> listener) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  transformListener_ = [listener = std::move(listener)](CameraController* controller,
                                                        TransformReason) { listener(controller); };
}

void CameraController::ClearTransformListener() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  transformListener_ = nullptr;
}

void CameraController::SetEventInterceptor(EventInterceptor interceptor) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  eventInterceptor_ = std::move(interceptor);
}

void CameraController::ClearEventInterceptor() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  eventInterceptor_ = nullptr;
}

// A task stays in the list and runs on each frame until it is removed.
int CameraController::AddFrameTask(std::function<void()> task) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const int id = nextTaskId_++;
  frameTasks_.emplace_back(id, std::move(task));
  return id;
}

void CameraController::RemoveFrameTask() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // The oldest task goes first; with an empty list nothing happens.
  if (!frameTasks_.empty()) frameTasks_.pop_front();
}

void CameraController::HandleEvent(const qelengine::InputEvent& event) {
  std::unique_lock<std::recursive_mutex> hold(mutex_);
  // Events are dropped, not queued, until the zoom back into the limits has finished.
  if (!active_ || (zoomAnimator_.running && !zoomAnimator_.finished)) return;
  if (eventInterceptor_) {
    // Called through a copy, as the interceptor may replace or clear the member while it runs. If
    // it returns true, the event goes no further.
    const EventInterceptor interceptor = eventInterceptor_;
    if (Unlocked([&] { return interceptor(event); })) return;
  }
  if (Process(event) && transformListener_) {
    const TransformListener listener = transformListener_;
    Unlocked([&] { listener(this, TransformReason::kInteraction); });
  }
}

// Sets an angle only when it is out of range, which spares the setters' extra work on ordinary
// steps.
void CameraController::ClampPitchAndYaw() {
  const float pitch = GetPitch(), yaw = GetYaw();
  if (pitch < limits_.minPitch || pitch > limits_.maxPitch) SetPitch(limits_.ClampPitch(pitch));
  if (yaw < limits_.minYaw || yaw > limits_.maxYaw) SetYaw(limits_.ClampYaw(yaw));
}

bool CameraController::Process(const qelengine::InputEvent& event) {
  const float s = GetRotateSensitivity();
  // A press during a fling just stops it and is used up by that.
  if (fling_.IsRunning() &&
      (event.Type == InputEventType::MouseButtonDown || event.Type == InputEventType::TouchBegan)) {
    fling_.Reset();
    return true;
  }
  switch (event.Type) {
    case InputEventType::Panning:
      AddYaw(s * event.TouchMovement[0].x);
      AddPitch(s * event.TouchMovement[0].y);
      ClampPitchAndYaw();
      return true;
    case InputEventType::Fling: {
      const glm::vec2 position = event.FlingPosition[0];
      float vx = event.Velocity.x, vy = event.Velocity.y;
      // The fling keeps the stronger axis; on a tie the vertical one stays.
      if (std::fabs(vx) > std::fabs(vy)) {
        vy = 0;
      } else {
        vx = 0;
      }
      vx = Clamp(vx, -kMaxFlingVelocity, kMaxFlingVelocity);
      vy = Clamp(vy, -kMaxFlingVelocity, kMaxFlingVelocity);
      fling_.Start(position.x, position.y, vx, vy, -kFlingBound, kFlingBound, -kFlingBound,
                   kFlingBound);
      // Makes OnFrame measure the first step from the fling's start and not from where an earlier
      // fling left off.
      flingStepValid_ = false;
      qelengine::Log::Info(
          "fling: position: %.2f, %.2f, vx: %.2f, vy: %.2f, clamped vx: %.2f, clamped vy: %.2f\n",
          position.x, position.y, event.Velocity.x, event.Velocity.y, vx, vy);
      return true;
    }
    case InputEventType::MouseScroll: {
      // One unit of scroll is 0.1 radian of fov. The distance then takes the same place in its
      // range as the fov has in its own: from a fov of 1.309 in Type0, one unit gives 1.209, which
      // is 0.214 of the range and a distance of 0.393.
      const float fov = limits_.ClampFov(GetFov() - 0.1f * event.ScrollMovement.y);
      float distance = GetDistance();
      const float distanceRange = limits_.maxDistance - limits_.minDistance;
      if (std::fabs(distanceRange) > 1e-6f) {
        const float fovRange = limits_.maxFov - limits_.minFov;
        const float t = std::fabs(fovRange) <= 1e-6f
                            ? (distance - limits_.minDistance) / distanceRange + 0.2f
                            : (fov - limits_.minFov) / fovRange;
        distance = limits_.ClampDistance(limits_.minDistance + t * distanceRange);
      }
      SetFov(fov);
      SetDistance(distance);
      return true;
    }
    case InputEventType::PinchingStarted:
      pinching_ = true;
      // Pinching works from these start values and not step by step, so rounding does not add up
      // and returning the fingers restores the view.
      pinchStartFov_ = GetFov();
      pinchStartDistance_ = GetDistance();
      return false;
    case InputEventType::Pinching: {
      if (!pinching_) return false;
      const float start = glm::length(event.TouchStartPosition[0] - event.TouchStartPosition[1]);
      const float now = glm::length(event.TouchPosition[0] - event.TouchPosition[1]);
      // Without a start distance, or with a lower limit of 0, the gain has no divisor: that
      // value stays.
      if (start > 0) {
        // Spreading the fingers to twice the distance gives ln(2) / 6 = 0.116, and a positive k
        // narrows the fov. If they meet, k is minus infinity and, with positive limits, Clamp
        // turns the result into the upper bound.
        const float k = std::log(now / start) / 6;
        const float low = overshootMinFactor_ * limits_.minFov;
        const float high = overshootMaxFactor_ * limits_.maxFov;
        if (low != 0) SetFov(Clamp(pinchStartFov_ - k * high / low, low, high));
        const float near = overshootMinFactor_ * limits_.minDistance;
        const float far = overshootMaxFactor_ * limits_.maxDistance;
        if (near != 0) SetDistance(Clamp(pinchStartDistance_ - k * far / near, near, far));
      }
      return true;
    }
    case InputEventType::PinchingEnded:
    case InputEventType::PinchingCancelled: {
      pinching_ = false;
      const float fov = GetFov(), distance = GetDistance();
      const float backFov = limits_.ClampFov(fov), backDistance = limits_.ClampDistance(distance);
      // Exact comparison works because clamping returns a value within its limits unchanged.
      if (backFov == fov && backDistance == distance) return false;
      // Starts from the overshot values and eases to the nearest allowed ones; OnFrame does the
      // stepping.
      zoomAnimator_.BeginWith({fov, distance});
      zoomAnimator_.Keyframe(1.0f, {backFov, backDistance},
                             qelengine::MakePtr<qelengine::DecelerateInterpolator>(1.0f));
      zoomAnimator_.Start(kZoomBackUs, qelengine::Clock::Now());
      return true;
    }
    default:
      return false;
  }
}

void CameraController::OnFrame() {
  std::unique_lock<std::recursive_mutex> hold(mutex_);
  if (!frameTasks_.empty()) {
    // A copy, because tasks may add or remove tasks. One added now first runs on the next frame,
    // and one removed now still runs in this one.
    const std::vector<std::pair<int, std::function<void()>>> tasks(frameTasks_.begin(),
                                                                   frameTasks_.end());
    for (const auto& [id, task] : tasks) {
      if (task) Unlocked(task);
    }
  }

  bool changed = false;
  // Read before Update, so the step on which the fling comes to rest is still applied.
  const bool flinging = fling_.IsRunning();
  if (flinging) {
    fling_.Update();
    const float x = fling_.CurrX(), y = fling_.CurrY();
    // The fling reports positions, while the view needs the movement since the last frame, scaled
    // like a drag.
    const float previousX = flingStepValid_ ? previousFling_[0] : fling_.StartX();
    const float previousY = flingStepValid_ ? previousFling_[1] : fling_.StartY();
    const float s = GetRotateSensitivity();
    AddYaw(s * (x - previousX));
    AddPitch(s * (y - previousY));
    ClampPitchAndYaw();
    previousFling_[0] = x;
    previousFling_[1] = y;
    changed = true;
  }
  flingStepValid_ = flinging;

  if (zoomAnimator_.running && !zoomAnimator_.finished) {
    const auto [fov, distance] = zoomAnimator_.Evaluate(Progress(zoomAnimator_));
    SetFov(fov);
    SetDistance(distance);
    changed = true;
  }

  TransformReason reason = TransformReason::kInteraction;
  // Stepped last, so a pose animation overrides what fling and zoom set in this frame, and its
  // reason is the one reported.
  if (poseAnimator_.running && !poseAnimator_.finished) {
    const auto [yaw, pitch, distance, fov] = poseAnimator_.Evaluate(Progress(poseAnimator_));
    SetYaw(yaw);
    SetPitch(pitch);
    SetFov(fov);
    SetDistance(distance);
    reason = modeAnimation_ ? TransformReason::kViewModeAnimation : TransformReason::kAnimation;
    modeAnimationFrame_ = modeAnimation_;
    changed = true;
  } else {
    modeAnimationFrame_ = changed && modeAnimation_;
  }

  // One call covers the whole frame, after the last change to the view, so the listener sees the
  // finished state.
  if (changed && transformListener_) {
    const TransformListener listener = transformListener_;
    Unlocked([&] { listener(this, reason); });
  }
}

}  // namespace qelrender
