// The sphere view's interactive camera: drags turn the view, the wheel and pinches zoom by field
// of view and camera distance together, a fling keeps turning with inertia, a pinch past the
// limits springs back, and a view mode sets limits and moves the view there, at once or over a
// second.
//
// Input, frame updates and notification come from the thread that runs the engine's input and
// frame loop; the controller's recursive mutex serialises them, and every callout (interceptor,
// frame task, transform listener) runs with it released.
#pragma once

#include <cfloat>
#include <cstdint>
#include <functional>
#include <list>
#include <tuple>
#include <utility>

#include "engine/core/animator.h"
#include "engine/input/fling_scroller.h"
#include "engine/input/input_event.h"
#include "engine/input/interaction_dispatcher.h"
#include "render/model/base_camera_controller.h"

namespace qelrender {

struct CameraLimits {
  CameraLimits() = default;
  CameraLimits(float minPitch, float maxPitch, float minFov, float maxFov, float minDistance,
               float maxDistance, float minYaw, float maxYaw);

  // max(value, min), limited to max.
  float ClampPitch(float pitch) const;
  float ClampFov(float fov) const;
  float ClampDistance(float distance) const;
  float ClampYaw(float yaw) const;

  float minPitch = -FLT_MAX;
  float maxPitch = FLT_MAX;
  float minFov = 1.6580628f;
  float maxFov = 1.6580628f;
  float minDistance = 0;
  float maxDistance = 0;
  float minYaw = -FLT_MAX;
  float maxYaw = FLT_MAX;
};

// Where a view mode puts the camera, and the limits it gives it. Types 0 to 3 are the presets,
// 100 a custom mode.
class SphereViewMode {
 public:
  static constexpr int kCustom = 100;

  // Stops on a type that is no preset.
  static SphereViewMode OfType(int type, bool animate);
  static SphereViewMode Type0(bool animate = false);
  static SphereViewMode Type1(bool animate = false);
  static SphereViewMode Type2(bool animate = false);
  static SphereViewMode Type3(bool animate = false);
  // Fov 95 degrees, pose 0, limits 95 degrees and distance 0.
  static SphereViewMode Custom();
  static SphereViewMode Custom(float pitch, float fov, float distance, float minPitch, float minFov,
                               float minDistance, float maxPitch, float maxFov, float maxDistance,
                               bool animate);

  float GetFov() const { return fov_; }
  void SetFov(float fov) { fov_ = fov; }
  const CameraPose& GetPose() const { return pose_; }
  void SetPose(const CameraPose& pose) { pose_ = pose; }
  CameraPose& Pose() { return pose_; }
  const CameraLimits& GetLimits() const { return limits_; }
  void SetLimits(const CameraLimits& limits) { limits_ = limits; }
  CameraLimits& Limits() { return limits_; }
  bool GetAnimate() const { return animate_; }
  void SetAnimate(bool animate) { animate_ = animate; }
  int GetType() const { return type_; }
  void SetType(int type) { type_ = type; }

 private:
  SphereViewMode(int type, float fov, float pitch, float distance, float minFov, float maxFov,
                 float minDistance, float maxDistance, bool animate);

  float fov_ = 1.6580628f;
  CameraPose pose_;
  CameraLimits limits_;
  bool animate_ = false;
  int type_ = kCustom;
};

// Why the view changed, as the transform listener is told.
enum class TransformReason : int {
  kViewModeAnimation = 0,
  kAnimation = 1,
  kInteraction = 2,
};

class CameraController : public BaseCameraController, public qelengine::InteractionArea {
 public:
  // Yaw, pitch, distance, fov.
  using AnimationState = std::tuple<float, float, float, float>;
  using PoseAnimator = qelengine::Animator<AnimationState>;
  using ZoomAnimator = qelengine::Animator<std::tuple<float, float>>;
  using TransformListener = std::function<void(CameraController*, TransformReason)>;
  using EventInterceptor = std::function<bool(const qelengine::InputEvent&)>;

  explicit CameraController(const SphereViewMode& mode);
  ~CameraController() override;

  void SetViewMode(const SphereViewMode& mode, bool resetYaw);
  void SetLimits(const CameraLimits& limits) { limits_ = limits; }
  const CameraLimits& GetLimits() const { return limits_; }
  AnimationState GetAnimationState() const;
  void SetAnimationState(const AnimationState& state);
  void SetAnimation(const PoseAnimator& animator);
  void StopAnimations();
  void StopFling() { fling_.Reset(); }
  bool IsModeAnimationFrame() const { return modeAnimationFrame_; }
  // Radians per pixel of drag at the current fov and distance.
  float GetRotateSensitivity() const;

  void SetTransformListener(TransformListener listener);
  void SetTransformListener(std::function<void(CameraController*)> listener);
  void ClearTransformListener();
  void SetEventInterceptor(EventInterceptor interceptor);
  void ClearEventInterceptor();
  // Tasks run at the start of every frame until removed; the id counts up from 0.
  int AddFrameTask(std::function<void()> task);
  // Removes the oldest task.
  void RemoveFrameTask();

  void HandleEvent(const qelengine::InputEvent& event);

  // InteractionArea.
  void OnInputEvent(const qelengine::InputEvent& event) override { HandleEvent(event); }
  void Activate() override { active_ = true; }
  void DeActivate() override { active_ = false; }
  bool IsActive() override { return active_; }
  void OnFrame() override;

 private:
  // Applies one event; true when it changed the view.
  bool Process(const qelengine::InputEvent& event);
  void ClampPitchAndYaw();
  // Calls `callout` with the mutex released.
  template <typename Callout>
  auto Unlocked(Callout&& callout) {
    struct Relock {
      std::recursive_mutex& mutex;
      ~Relock() { mutex.lock(); }
    } relock{mutex_};
    mutex_.unlock();
    return callout();
  }

  bool active_ = true;
  CameraLimits limits_;
  bool flingStepValid_ = false;
  float previousFling_[2] = {0, 0};
  qelengine::FlingScroller fling_;
  bool pinching_ = false;
  float pinchStartFov_ = 0, pinchStartDistance_ = 0;
  ZoomAnimator zoomAnimator_;
  float overshootMaxFactor_ = 1.05f;
  float overshootMinFactor_ = 0.4f;
  bool modeAnimation_ = false;
  PoseAnimator poseAnimator_;
  TransformListener transformListener_;
  EventInterceptor eventInterceptor_;
  std::list<std::pair<int, std::function<void()>>> frameTasks_;
  int nextTaskId_ = 0;
  bool modeAnimationFrame_ = false;
};

}  // namespace qelrender
