/*
 * Supplies sphere objects with their stabilisation rotation, tells them when it changed, and sizes
 * their box filter. The rotation is read from the stabiliser at clipTime_, and both the matrix and
 * the filter size go through the virtual GetStablizationQuat, so an override reaches them too.
 * Change detection compares the live stabiliser and switch with a snapshot that RecordStabilizer
 * takes.
 */
#include "render/object/spherical_render_object.h"

#include <cmath>

#include "base/log.h"

namespace qelrender {
namespace {

// Roll in degrees of a unit quaternion. 45 degrees about z has z = 0.383 and w = 0.924, so t =
// 0.354 and atan2(0.707, 0.707) gives 45. Near t = 0.5 both atan2 arguments approach 0, hence the
// fixed answers.
float RollDegrees(const glm::quat& r) {
  const float t = r.x * r.y + r.z * r.w;
  if (t > 0.499999f) return 90.0f;
  if (t < -0.499999f) return -90.0f;
  return std::atan2(2 * t, 1 - 2 * (r.x * r.x + r.z * r.z)) * 57.29578f;
}

}  // namespace

SphericalRenderObject::~SphericalRenderObject() = default;

PaniniProjectionParams SphericalRenderObject::SceneProjectionRecord(qelengine::Camera* camera) {
  auto* perspective = dynamic_cast<qelengine::PerspectiveCamera*>(camera);
  auto* scene = dynamic_cast<qelengine::Scene*>(FindScene());
  if (perspective != nullptr && scene != nullptr) {
    return CalcPaniniProjectionParams(*perspective, scene->viewport[2], scene->viewport[3]);
  }
  // This fallback reads the camera's matrices, so the camera must not be null.
  PaniniProjectionParams record;
  record.matrix = camera->GetProjectionMatrix() * camera->GetViewMatrix();
  record.secondMatrix = record.matrix;
  return record;
}

glm::quat SphericalRenderObject::GetStablizationQuat() {
  if (!stablizer_) return glm::quat(1, 0, 0, 0);
  return stablizer_->GetStabilizerQuaternion(stablizer_->ToGyroTimeMs(clipTime_, 0));
}

glm::quat SphericalRenderObject::GetDirectionalQuat() {
  if (!stablizer_) return glm::quat(1, 0, 0, 0);
  return stablizer_->GetDirectionalQuaternion(stablizer_->ToGyroTimeMs(clipTime_, 0));
}

glm::mat4 SphericalRenderObject::GetStablizationMatrix() {
  const glm::quat q = GetStablizationQuat();
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  // glm takes columns, so each group of four is one column. The formula needs a unit quaternion.
  return glm::mat4(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0,
                   2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0,
                   2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0, 0, 0, 0,
                   1);
}

bool SphericalRenderObject::IsStablizationValid() const {
  return stablizer_ != nullptr && stablizer_->GetStabType() != -1;
}

void SphericalRenderObject::RecordStabilizer() {
  lastStablizationEnable_ = stablizationEnable_;
  lastStablizer_ = stablizer_.get();
  if (stablizer_) {
    int version = -1;
    // Called for the version alone; the answer is dropped.
    stablizer_->IsDataDirty(-1, &version);
    stablizationDataVersion_ = version;
  } else {
    stablizationDataVersion_ = 0;
  }
}

bool SphericalRenderObject::CheckStablizationChanged() {
  if (!stablizationChecked_) {
    stablizationChecked_ = true;
    RecordStabilizer();
    return true;
  }
  const bool wasActive = lastStablizer_ != nullptr && lastStablizationEnable_;
  const bool isActive = stablizer_ != nullptr && stablizationEnable_;
  if (wasActive != isActive) {
    RecordStabilizer();
    return true;
  }
  // While stabilisation is off, a swapped stabiliser or new data is not reported; turning it on
  // reports the change above.
  if (!isActive) return false;
  if (stablizer_.get() != lastStablizer_) {
    RecordStabilizer();
    return true;
  }
  int version = stablizationDataVersion_;
  const bool dirty = stablizer_->IsDataDirty(stablizationDataVersion_, &version);
  stablizationDataVersion_ = version;
  return dirty;
}

glm::vec2 SphericalRenderObject::GetFilteringBoxSize(float width, float height) {
  if (fixedBoxFilteringSize_ != 0.0f) return glm::vec2(fixedBoxFilteringSize_);
  qelengine::Camera* camera = GetCamera();
  // Outside a pass there is no view to size the box for: one sample, as the orthographic rule.
  if (camera == nullptr) return glm::vec2(0.0f);
  auto* perspective = dynamic_cast<qelengine::PerspectiveCamera*>(camera);
  if (perspective == nullptr) return TextureRenderObject::GetFilteringBoxSize(width, height);

  const float dist = glm::length(perspective->Position());
  float fov = perspective->GetEffectiveFov();
  const glm::quat c = perspective->Quaternion();
  const glm::quat q = GetStablizationQuat();
  const float norm = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // `norm` is the squared length, so conjugate over norm is the inverse even for a quaternion that
  // is not unit.
  const glm::quat inverse(q.w / norm, -q.x / norm, -q.y / norm, -q.z / norm);
  const float roll = RollDegrees(inverse * c);

  // One sample for a texture without height or content without extent.
  const float maxHalf = GetContentMaxAngle() * 0.5f;
  if (height < 1.0f || !(maxHalf > 0.0f)) return glm::vec2(0.0f);
  const int64_t k = static_cast<int64_t>(width) / static_cast<int64_t>(height);
  float d = height;
  // With the view rolled a quarter turn, screen height runs along the texture's width, so width
  // and the horizontal field of view are used. Whole ratios of 2 and 4 are exempt; 1920 x 1080
  // gives 1.
  if (k != 2 && k != 4 &&
      (std::abs(std::abs(roll) - 90) < 5 || std::abs(std::abs(roll) - 270) < 5)) {
    d = width;
    fov = 2 * std::atan(std::tan(fov * 0.5f) * perspective->GetAspect());
  }
  const float half = fov * 0.5f;
  // Half the view's angle as seen from the centre of a unit sphere. A camera at distance 1 with a
  // half angle of 30 degrees covers asin(0.5) + 30 = 60.
  float theta = dist < 0.01f ? half : std::asin(std::sin(half) * dist) + half;
  float viewportHeight = 0;
  if (useCustomViewportHeight_) {
    viewportHeight = customViewportHeight_;
  } else if (auto* scene = dynamic_cast<qelengine::Scene*>(FindScene())) {
    viewportHeight = static_cast<float>(scene->viewport[3]);
  }
  // asin gives NaN when the view's edge misses the sphere. The visible limit is then the tangent
  // point, and the height shrinks to the sphere's share: distance 2 and half angle 45 give 60
  // degrees and a factor of tan 30 / tan 45 = 0.577.
  if (std::isnan(theta)) {
    theta = static_cast<float>(std::acos(1.0 / static_cast<double>(dist)));
    viewportHeight = viewportHeight * std::tan(3.1415927f / 2 - theta) / std::tan(half);
  }
  if (viewportHeight == 0.0f) return glm::vec2(0.0f);
  // Texels per screen pixel: 45 of 90 degrees over 2880 texels and 1080 pixels is 1.33.
  return glm::vec2(theta * d / maxHalf / viewportHeight);
}

// Grows without bound towards a quarter turn, so `limit` must stay below it; 45 degrees gives 2 ln
// 2.414 = 1.763.
float MercatorProjectedHeight(float limit) {
  return 2.0f * std::log(1.0f / std::cos(limit) + std::tan(limit));
}

}  // namespace qelrender
