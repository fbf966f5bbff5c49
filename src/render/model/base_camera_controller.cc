/*
 * Keeps the viewing angles and distance and turns them, with the footage's gyro orientation, into
 * the camera's world matrix. UpdateFrame fetches the orientation for a frame, the setters change
 * the angles, and UpdateCamera writes the combined state out, so UpdateFrame comes first when the
 * frame changes. The level-horizon view keeps its own quaternion, user_, with the gyro already
 * folded in and roll removed; Sync derives it from the angles. In track mode the angles are
 * instead exchanged with the gyro filter's camera track, and gyro_ stays at identity.
 */
#include "render/model/base_camera_controller.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "asset/calibration/offset_util.h"
#include "base/log.h"
#include "engine/scene/camera.h"
#include "render/model/projection_util.h"
#include "render/stabilization/stabilizer.h"

namespace qelrender {
namespace {

constexpr float kPi = 3.14159265358979f;
// In radians. Angles further than this from those last read from the track count as changed and
// are written back to it.
constexpr double kTrackAngleSlack = 0.01;
constexpr double kTrackTimeSlackMs = 0.1;

// A source time of -1 ms marks a time that was never set; the tolerance allows for the conversion
// to milliseconds.
bool IsUnsetTime(const tvq::ClipTime& t) { return std::fabs(t.clipSrcTime.ToMs() + 1.0) < 1e-5; }

// A zero vector, or one that is no number, points nowhere: turning towards it would make every
// angle NaN.
bool IsDirection(const glm::vec3& v, const char* call) {
  // A NaN length fails the first comparison, an infinite one the second test.
  const float length = glm::length(v);
  if (length > 0 && std::isfinite(length)) return true;
  LOG(W) << call << " without a direction, the view stays";
  return false;
}

}  // namespace

// The written-out product of three half-angle quaternions. Yaw is outermost and roll innermost, so
// roll turns about the view's own axis and does not move the point looked at.
glm::quat Ryxz(float yaw, float pitch, float roll) {
  const double sy = std::sin(yaw / 2.0), cy = std::cos(yaw / 2.0);
  const double sp = std::sin(pitch / 2.0), cp = std::cos(pitch / 2.0);
  const double sr = std::sin(roll / 2.0), cr = std::cos(roll / 2.0);
  // glm's constructor takes w first.
  return glm::quat(static_cast<float>(cy * cp * cr + sy * sp * sr),
                   static_cast<float>(cy * sp * cr + sy * cp * sr),
                   static_cast<float>(sy * cp * cr - cy * sp * sr),
                   static_cast<float>(cy * cp * sr - sy * sp * cr));
}

glm::mat4 PerspectiveParams::ToProjectionMatrix() const {
  // Half the height of the near plane. With a fov of pi/2, near 0.01 and zoom 1 it is 0.01, which
  // makes m[1][1] 1; zoom 2 halves it and doubles m[1][1].
  const float top = static_cast<float>(std::tan(fov / 2.0) * near / zoom);
  const float height = 2 * top;
  const float width = height * aspect;
  float left = -width / 2;
  float right = left + width;
  float t = top;
  float bottom = top - height;
  // Dividing the extents magnifies: scaleX 2 halves the plane's width and doubles m[0][0]. The
  // scales must not be 0.
  left /= scaleX;
  right /= scaleX;
  t /= scaleY;
  bottom /= scaleY;
  glm::mat4 m(0.0f);
  m[0][0] = 2 * near / (right - left);
  m[1][1] = 2 * near / (t - bottom);
  m[2][0] = (right + left) / (right - left);
  m[2][1] = (t + bottom) / (t - bottom);
  m[2][2] = -(far + near) / (far - near);
  // glm indexes the column first, so this puts -z into w for the perspective divide.
  m[2][3] = -1;
  m[3][2] = -2 * far * near / (far - near);
  return m;
}

// Without a last frame, UpdateFrame anchors changed angles at the incoming frame, hence the
// warning. The filter's lock is released on return, before the setters go on to Sync.
void BaseCameraController::WarnWithoutFrame(const char* message) {
  if (gyroFilter_ == nullptr) return;
  GyroFilter::Lock lock(gyroFilter_->mutex());
  if (IsUnsetTime(lastFrame_) && IsGyroFilterTrackOrientation(lock)) LOG(W) << message;
}

void BaseCameraController::SetYaw(float yaw) {
  WarnWithoutFrame(
      "set yaw without frame timestamp given, this may cause camera rotation unexpected");
  // In track mode this value reaches the filter at the next UpdateFrame, if it differs enough from
  // trackedYaw_.
  yaw_ = yaw;
  Sync();
}

void BaseCameraController::SetPitch(float pitch) {
  WarnWithoutFrame(
      "set pitch without frame timestamp given, this may cause camera rotation unexpected");
  pitch_ = pitch;
  Sync();
}

void BaseCameraController::SetRoll(float roll) {
  roll_ = roll;
  Sync();
}

void BaseCameraController::AddYaw(float delta) {
  // Not wrapped, so repeated steps can take the angle past a full turn.
  yaw_ += delta;
  Sync();
}

void BaseCameraController::AddPitch(float delta) {
  pitch_ += delta;
  Sync();
}

void BaseCameraController::RotateYawTo(float target) {
  yaw_ = yaw_ + (target - yaw_);
  Sync();
}

void BaseCameraController::RotatePitchTo(float target) {
  pitch_ = pitch_ + (target - pitch_);
  Sync();
}

void BaseCameraController::SetCameraPose(const CameraPose& pose) {
  yaw_ = pose.yaw;
  pitch_ = pose.pitch;
  roll_ = pose.roll;
  distance_ = pose.distance;
  Sync();
}

// Recording the frame with the angles makes the next UpdateFrame in track mode write them to the
// track at this frame's time, not at the time of the frame it is given.
void BaseCameraController::SetYawPitchAtFrame(float yaw, float pitch, const tvq::ClipTime& frame) {
  yaw_ = yaw;
  pitch_ = pitch;
  lastFrame_ = frame;
}

void BaseCameraController::SetCameraProjectionType(int type) {
  if (type != kProjectionPerspective && type != kProjectionPanini) {
    LOG(W) << "unsupported projection type: " << type;
  }
  if (type != projectionType_) LOG(I) << "set camera projection type: " << type;
  projectionType_ = type;
}

void BaseCameraController::SetFacing(int facing) {
  // The quaternion takes half the angle, so pi / 2 is a half turn about Y. Values other than 1
  // restore the unturned base.
  base_ =
      facing == 1 ? glm::quat(std::cos(kPi / 2), 0, std::sin(kPi / 2), 0) : glm::quat(1, 0, 0, 0);
}

bool BaseCameraController::IsGyroFilterTrackOrientation(GyroFilter::Lock& lock) {
  return gyroFilter_ != nullptr && gyroFilter_->SupportTrackCameraOrientation(lock);
}

// The caller passes the filter's lock that it holds. A gyro_.w of exactly 1 is the identity that
// gyro_ starts with and that track mode puts back, so there is no orientation to level.
bool BaseCameraController::IsLevelHorizonView(GyroFilter::Lock& lock) {
  if (gyroFilter_ == nullptr) return false;
  return OffsetUtil::GetLensCount(gyroFilter_->GetLensOffset(lock)) == 2 && gyro_.w != 1.0f &&
         !gyroFilter_->SupportTrackCameraOrientation(lock) && gyroFilter_->GetStabType(lock) == 2;
}

bool BaseCameraController::IsLevelHorizonView() {
  if (gyroFilter_ == nullptr) return false;
  // Sync also gets here from UpdateFrame, which already holds this lock, so the filter's mutex has
  // to let one thread lock it twice.
  GyroFilter::Lock lock(gyroFilter_->mutex());
  return IsLevelHorizonView(lock);
}

void BaseCameraController::Sync() {
  if (!IsLevelHorizonView()) return;
  // The gyro turn is expressed in base_'s frame, applied to the angles and stripped of roll.
  // GetOrientation therefore leaves gyro_ out when it uses user_.
  user_ = NoRoll(glm::inverse(base_) * gyro_ * base_ * Ryxz(yaw_, pitch_, 0));
}

void BaseCameraController::UpdateFrame(const tvq::ClipTime& frame) {
  if (gyroFilter_ == nullptr) {
    LOG(E) << "update frame, but no filter set yet";
    return;
  }
  GyroFilter::Lock lock(gyroFilter_->mutex());
  const double gyroTime = gyroFilter_->ToGyroTimestampInS(frame);
  if (!IsGyroFilterTrackOrientation(lock)) {
    const Eigen::Quaterniond o = gyroFilter_->GetOrient(gyroTime);
    const glm::quat narrowed(static_cast<float>(o.w()), static_cast<float>(o.x()),
                             static_cast<float>(o.y()), static_cast<float>(o.z()));
    gyro_ = Stabilizer::ConvertQuatToRenderSpace(narrowed);
    lastFrame_ = frame;
    // user_ depends on gyro_, so it has to be derived anew although the angles did not change.
    Sync();
    return;
  }
  gyro_ = glm::quat(1, 0, 0, 0);
  // While frozen, the angles stay and lastFrame_ moves on without angleFrame_. After unfreezing,
  // that time difference makes the next update write the held angles to the track.
  if (trackSyncFrozen_) {
    lastFrame_ = frame;
    return;
  }
  // A caller has changed the angles, or lastFrame_ has moved without a read from the track. With
  // trackedYaw_ at 0.50, a yaw_ of 0.505 passes for unchanged and 0.52 does not.
  if (std::fabs(trackedYaw_ - yaw_) > kTrackAngleSlack ||
      std::fabs(trackedPitch_ - pitch_) > kTrackAngleSlack ||
      std::fabs(angleFrame_.clipSrcTime.ToMs() - lastFrame_.clipSrcTime.ToMs()) >
          kTrackTimeSlackMs) {
    const tvq::ClipTime& reference = IsUnsetTime(lastFrame_) ? frame : lastFrame_;
    const double t = gyroFilter_->ToGyroTimestampInS(reference);
    // Written at the last frame's time and read back below at the new one, so a change made on the
    // frame last shown carries forward. The track's pitch has the opposite sign, hence the minus
    // here and on reading.
    gyroFilter_->UpdateCameraTrackOrientation(t, yaw_, -pitch_, lock);
    LOG(I) << "reset euler angle, frame segment: " << reference.segmentIndex
           << " pts: " << reference.clipSrcTime.ToMs() << "ms, gyro time: " << t << "s";
  }
  double a = 0, b = 0;
  if (gyroFilter_->GetCameraTrackOrientation(gyroTime, &a, &b, lock)) {
    // Stored together with the tracked copies, so that the next comparison sees only changes made
    // after this read. When the read fails, angles and times stay as they were.
    yaw_ = static_cast<float>(a);
    pitch_ = static_cast<float>(-b);
    lastFrame_ = frame;
    trackedYaw_ = yaw_;
    trackedPitch_ = pitch_;
    angleFrame_ = frame;
  } else {
    LOG(E) << "failed get angle from filter, gyro time: " << gyroTime
           << " (segment: " << frame.segmentIndex << ", pts: " << frame.clipSrcTime.ToMs()
           << ") ms";
  }
}

glm::quat BaseCameraController::GetOrientation() {
  if (IsLevelHorizonView()) return base_ * user_ * Ryxz(0, 0, roll_);
  return gyro_ * base_ * Ryxz(yaw_, pitch_, 0) * Ryxz(0, 0, roll_);
}

glm::mat4 BaseCameraController::GetWorldMatrix() {
  // The translation is applied first, so the camera backs off along its own +Z and keeps the
  // sphere's centre straight ahead whatever the rotation.
  return glm::mat4_cast(GetOrientation()) *
         glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, distance_));
}

void BaseCameraController::UpdateCamera(qelengine::PerspectiveCamera& camera) {
  camera.SetNear(perspective_.near);
  camera.SetFar(perspective_.far);
  camera.SetZoom(perspective_.zoom);
  camera.SetFov(perspective_.fov);
  camera.SetAspect(perspective_.aspect);
  camera.SetZoomX(perspective_.scaleX);
  camera.SetZoomY(perspective_.scaleY);
  SetNodeTransform(camera, GetWorldMatrix());
  camera.SetProjectionType(projectionType_);
  camera.SetViewDistance(distance_);
  camera.SetViewOrientation(GetOrientation());
  camera.SetProjectionParam(projectionMix_);
  camera.SetProjectionMode(secondProjectionType_);
}

glm::quat BaseCameraController::GetViewQuaternion() {
  if (IsLevelHorizonView()) return user_;
  return Ryxz(yaw_, pitch_, 0);
}

glm::quat BaseCameraController::GetUserViewQuaternion() {
  if (gyroFilter_ != nullptr) {
    GyroFilter::Lock lock(gyroFilter_->mutex());
    // In track mode yaw_ and pitch_ hold what the track returned, so they do not count as the
    // user's own turn.
    if (IsGyroFilterTrackOrientation(lock)) return glm::quat(1, 0, 0, 0);
  }
  return Ryxz(yaw_, pitch_, 0);
}

void BaseCameraController::YawPitchOf(const glm::quat& q, float& yaw, float& pitch) {
  const glm::vec3 f = q * glm::vec3(0, 0, -1);
  yaw = std::atan2(-f.x, -f.z);
  pitch = std::asin(f.y / glm::length(f));
  // The left side is the height of q's up axis; at 0 or below the view is upside down. asin
  // reaches only pi/2, so a pitch of 2.0 first comes out as 1.14 with yaw half a turn off; pi -
  // 1.14 and the added pi restore both.
  if (1 - 2 * (q.x * q.x + q.z * q.z) <= 0) {
    pitch = kPi - pitch;
    yaw = yaw + kPi;
  }
  if (yaw >= kPi) yaw -= 2 * kPi;
  if (pitch >= kPi) pitch -= 2 * kPi;
}

glm::quat BaseCameraController::NoRoll(const glm::quat& q) {
  // For a unit q this is half the height of its turned X axis. Near 0.5 either way that axis is
  // vertical and the arguments of both atan2 calls below approach 0, so these cases are taken out
  // first. A q without roll gives 0 and keeps its yaw and pitch.
  const float c = q.x * q.y + q.z * q.w;
  if (c > 0.499f) return Ryxz(2 * kPi, 2 * std::atan2(q.x, q.w), 0);
  if (c < -0.499f) return Ryxz(-2 * kPi, -2 * std::atan2(q.x, q.w), 0);
  const float yaw = std::atan2(2 * q.y * q.w - 2 * q.x * q.z, 1 - 2 * q.y * q.y - 2 * q.z * q.z);
  const float pitch = std::atan2(2 * q.x * q.w - 2 * q.y * q.z, 1 - 2 * q.x * q.x - 2 * q.z * q.z);
  return Ryxz(yaw, pitch, 0);
}

void BaseCameraController::SetViewQuaternion(const glm::quat& q) {
  if (!IsLevelHorizonView()) {
    YawPitchOf(q, yaw_, pitch_);
    return;
  }
  user_ = q;
  // Takes the gyro part of Sync out again, so that later steps such as AddYaw start from angles
  // that fit this view. Sync itself is not called, as user_ already holds q.
  YawPitchOf(NoRoll(glm::inverse(glm::inverse(base_) * gyro_ * base_) * q), yaw_, pitch_);
}

void BaseCameraController::LookAt(const glm::vec3& d) {
  if (!IsDirection(d, "LookAt")) return;
  if (!IsLevelHorizonView()) {
    const glm::vec3 v = glm::inverse(gyro_ * base_) * d;
    // Forward is -Z, hence the signs. With gyro_ and base_ at identity, a direction of (-1, 0, 0)
    // gives atan2(1, 0), a yaw of pi/2 to the left.
    yaw_ = std::atan2(-v.x, -v.z);
    pitch_ = std::asin(v.y / glm::length(v));
    return;
  }
  // gyro_ is not divided out here because user_ already contains it.
  const glm::vec3 v = glm::inverse(base_) * d;
  SetViewQuaternion(Ryxz(std::atan2(-v.x, -v.z), std::asin(v.y / glm::length(v)), 0));
}

void BaseCameraController::RotateViewFromTo(const glm::vec3& a, const glm::vec3& b) {
  if (!IsDirection(a, "RotateViewFromTo") || !IsDirection(b, "RotateViewFromTo")) return;
  glm::quat r;
  const float c = glm::dot(a, b);
  // Opposite vectors have no cross product to serve as axis, and s would be near 0. A half turn
  // about an axis perpendicular to a does instead; the X axis replaces Z when a itself lies along
  // Z.
  if (c < -0.9999999f) {
    glm::vec3 axis = glm::cross(glm::vec3(0, 0, 1), a);
    if (glm::dot(axis, axis) < 1.1920929e-7f) axis = glm::cross(glm::vec3(1, 0, 0), a);
    r = glm::angleAxis(kPi, glm::normalize(axis));
  } else {
    // Half-angle form for unit vectors: s / 2 is the cosine of half the angle. For a quarter turn
    // c is 0, s is 1.414 and w is 0.707.
    const float s = std::sqrt(2 * (1 + c));
    const glm::vec3 v = glm::cross(a, b) / s;
    r = glm::quat(s / 2, v.x, v.y, v.z);
  }
  if (IsLevelHorizonView()) {
    SetViewQuaternion(NoRoll(glm::inverse(r) * user_));
    return;
  }
  const glm::quat current = gyro_ * base_ * Ryxz(yaw_, pitch_, 0) * Ryxz(0, 0, roll_);
  // The scene follows the drag, so the camera turns by the inverse of r. Removing gyro_ and base_
  // leaves the part that yaw and pitch describe; roll_ stays as it is.
  YawPitchOf(glm::inverse(gyro_ * base_) * glm::inverse(r) * current, yaw_, pitch_);
}

bool BaseCameraController::ViewPointToSpherePos(const glm::vec2& viewPoint, glm::vec3& out) {
  return ProjectViewPointToSphere(viewPoint, out, GetWorldMatrix(), perspective_.fov,
                                  perspective_.aspect);
}

// Like its counterpart above, it uses the orientation of the last UpdateFrame, so points and view
// must belong to the same frame.
bool BaseCameraController::SpherePosToViewPoint(const glm::vec3& point, glm::vec2& out) {
  return ProjectSpherePointToView(point, out, GetWorldMatrix(), perspective_.fov,
                                  perspective_.aspect);
}

}  // namespace qelrender
