// The view of a sphere scene: yaw, pitch, roll, the camera's distance from the sphere centre, the
// perspective and the projection type, combined once per frame with the footage's gyro
// orientation and written into the scene's camera.
//
// Angles are radians; the camera looks along -Z with +Y up; Ryxz(yaw, pitch, roll) is
// Ry(yaw) Rx(pitch) Rz(roll); quaternions are Hamilton, stored x, y, z, w.
//
// Threads: the controller's recursive mutex is for callers (the interactive controller holds it
// while handling input); the setters and UpdateFrame take only the gyro filter's lock. Take the
// controller's mutex before the filter's, never the reverse.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "media/playlist/time/sample_time.h"
#include "render/stabilization/gyro_filter.h"

namespace qelengine {
class PerspectiveCamera;
}  // namespace qelengine

namespace qelrender {

struct CameraPose {
  float yaw = 0, pitch = 0, roll = 0, distance = 0;
};

struct PerspectiveParams {
  float fov = 1.6580628f;  // 95 degrees, vertical
  float aspect = 1.0f;
  float near = 0.01f;
  float far = 2000.0f;
  float zoom = 1.0f;
  float scaleX = 1.0f;
  float scaleY = 1.0f;

  // The OpenGL frustum of these values.
  glm::mat4 ToProjectionMatrix() const;
};

// Ry(yaw) Rx(pitch) Rz(roll), from half-angle sines and cosines in double precision.
glm::quat Ryxz(float yaw, float pitch, float roll);

class BaseCameraController {
 public:
  BaseCameraController() = default;
  virtual ~BaseCameraController() = default;

  void SetGyroFilter(std::shared_ptr<GyroFilter> filter) { gyroFilter_ = std::move(filter); }
  void SetYaw(float yaw);
  void SetPitch(float pitch);
  void SetRoll(float roll);
  void AddYaw(float delta);
  void AddPitch(float delta);
  void RotateYawTo(float target);
  void RotatePitchTo(float target);
  void SetCameraPose(const CameraPose& pose);
  void SetYawPitchAtFrame(float yaw, float pitch, const tvq::ClipTime& frame);
  void SetDistance(float d) { distance_ = d; }
  void SetFov(float fov) { perspective_.fov = fov; }
  void SetAspect(float aspect) { perspective_.aspect = aspect; }
  void SetScaleX(float s) { perspective_.scaleX = s; }
  void SetScaleY(float s) { perspective_.scaleY = s; }
  void SetPerspectiveParams(const PerspectiveParams& p) { perspective_ = p; }
  const PerspectiveParams& GetPerspectiveParams() const { return perspective_; }
  void SetCameraProjectionType(int type);
  void SetSecondProjectionType(int type) { secondProjectionType_ = type; }
  void SetProjectionMix(float mix) { projectionMix_ = mix; }
  // 1 turns the view half round about Y.
  void SetFacing(int facing);
  void FreezeTrackSync() { trackSyncFrozen_ = true; }
  void UnfreezeTrackSync() { trackSyncFrozen_ = false; }

  float GetYaw() const { return yaw_; }
  float GetPitch() const { return pitch_; }
  float GetRoll() const { return roll_; }
  float GetDistance() const { return distance_; }
  float GetFov() const { return perspective_.fov; }
  float GetAspect() const { return perspective_.aspect; }
  CameraPose GetCameraPose() const { return {yaw_, pitch_, roll_, distance_}; }
  int GetCameraProjectionType() const { return projectionType_; }
  int GetSecondProjectionType() const { return secondProjectionType_; }
  float GetProjectionMix() const { return projectionMix_; }
  // The last frame's source time in milliseconds, -1 when unset.
  double GetFrameTimeMs() const { return lastFrame_.clipSrcTime.ToMs(); }

  // Reads the gyro orientation (or, in track mode, the camera track) for the frame on screen.
  void UpdateFrame(const tvq::ClipTime& frame);
  void UpdateCamera(qelengine::PerspectiveCamera& camera);
  glm::quat GetOrientation();
  glm::mat4 GetWorldMatrix();
  glm::quat GetViewQuaternion();
  glm::quat GetUserViewQuaternion();
  void SetViewQuaternion(const glm::quat& q);
  // Turns the view towards a world direction.
  void LookAt(const glm::vec3& direction);
  // Turns the view as dragging the scene from `from` to `to` would.
  void RotateViewFromTo(const glm::vec3& from, const glm::vec3& to);
  // Both leave the view as it was, after a warning, for a zero vector or one that is no number.
  bool ViewPointToSpherePos(const glm::vec2& viewPoint, glm::vec3& out);
  bool SpherePosToViewPoint(const glm::vec3& point, glm::vec2& out);
  bool IsGyroFilterTrackOrientation(GyroFilter::Lock& lock);
  bool IsLevelHorizonView();

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  std::unique_lock<std::recursive_mutex> GetUniqueLock() {
    return std::unique_lock<std::recursive_mutex>(mutex_);
  }
  void ExecuteLocked(const std::function<void()>& task) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    task();
  }

  // The yaw and pitch that look along q's forward axis; an upside-down view folds pitch past pi/2.
  static void YawPitchOf(const glm::quat& q, float& yaw, float& pitch);
  // The quaternion of q's yaw and pitch alone.
  static glm::quat NoRoll(const glm::quat& q);

 protected:
  bool IsLevelHorizonView(GyroFilter::Lock& lock);
  // Keeps the level-horizon view in step with the angles.
  void Sync();
  void WarnWithoutFrame(const char* message);

  glm::quat base_{1, 0, 0, 0};
  tvq::ClipTime lastFrame_;
  float yaw_ = 0, pitch_ = 0, roll_ = 0, distance_ = 0;
  float trackedYaw_ = 0, trackedPitch_ = 0;
  tvq::ClipTime angleFrame_;
  PerspectiveParams perspective_;
  glm::quat gyro_{1, 0, 0, 0};
  std::recursive_mutex mutex_;
  std::shared_ptr<GyroFilter> gyroFilter_;
  bool trackSyncFrozen_ = false;
  glm::quat user_{1, 0, 0, 0};
  int projectionType_ = 1;
  int secondProjectionType_ = 0;
  float projectionMix_ = 0.0f;
};

}  // namespace qelrender
