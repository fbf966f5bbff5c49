#define GLM_ENABLE_EXPERIMENTAL
#include "engine/scene/object3d.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <glm/gtx/string_cast.hpp>

#include "engine/core/check.h"
#include "engine/core/log.h"

namespace qelengine {

thread_local uint64_t Object3D::epoch = 1;

namespace {

bool Finite(const glm::vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool Finite(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

}  // namespace

void Object3D::touch() {
  matrixDirty_ = true;
  ++epoch;
}

Object3D::Object3D(std::string name, const glm::vec3& upAxis)
    : name_(std::move(name)), upAxis(upAxis) {}

Object3D::~Object3D() {
  // A child kept alive elsewhere must not reach its destroyed parent, and its next world matrix
  // is its local one, as after RemoveChild.
  for (const std::shared_ptr<Object3D>& child : children_) {
    child->parent_ = nullptr;
    child->parentDirty_ = true;
  }
  if (!children_.empty()) ++epoch;
}

std::string Object3D::ToString() {
  return "[" + name_ + " position: " + glm::to_string(position) +
         " quaternion: " + glm::to_string(quaternion) + " scale: " + glm::to_string(scale) +
         " upAxis: " + glm::to_string(upAxis) + "]";
}

void Object3D::UpdateMatrix(glm::mat4& out) {
  out = glm::translate(glm::mat4(1.0f), position) * glm::scale(glm::mat4(1.0f), scale) *
        glm::mat4_cast(quaternion);
}

void Object3D::ComputeWorldMatrix(glm::mat4& out) {
  out = parent_ == nullptr ? matrix_ : parentWorldMatrix_ * matrix_;
}

void Object3D::OnObjectAdded() {
  for (const std::shared_ptr<Object3D>& child : children_) child->OnObjectAdded();
}

void Object3D::AddChild(const std::shared_ptr<Object3D>& child) {
  if (!child) return;
  QEL_ASSERT(child->parent_ == nullptr);
  // The node itself, or the root above it, would close a loop that every walk up the parents
  // follows for ever.
  for (const Object3D* node = this; node != nullptr; node = node->parent_) {
    if (node == child.get()) {
      Log::Warn("Object3D: '%s' is not added below itself\n", child->name_.c_str());
      return;
    }
  }
  child->parent_ = this;
  child->parentDirty_ = true;
  ++epoch;
  children_.push_back(child);
  child->OnObjectAdded();
}

void Object3D::RemoveChild(const std::shared_ptr<Object3D>& child) {
  const auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  QEL_ASSERT(child->parent_ == this);
  child->parent_ = nullptr;
  child->parentDirty_ = true;
  ++epoch;
  children_.erase(it);
}

std::vector<std::shared_ptr<Object3D>> Object3D::RemoveAllChildren() {
  std::vector<std::shared_ptr<Object3D>> removed;
  removed.swap(children_);
  for (const std::shared_ptr<Object3D>& child : removed) {
    child->parent_ = nullptr;
    child->parentDirty_ = true;
  }
  ++epoch;
  return removed;
}

std::shared_ptr<Object3D> Object3D::FindChildByName(const std::string& name) const {
  for (const std::shared_ptr<Object3D>& child : children_)
    if (child->name_ == name) return child;
  for (const std::shared_ptr<Object3D>& child : children_)
    if (std::shared_ptr<Object3D> found = child->FindChildByName(name)) return found;
  return nullptr;
}

void Object3D::SetPosition(const glm::vec3& p) {
  position = p;
  touch();
}
void Object3D::SetScale(float x, float y, float z) { SetScale(glm::vec3(x, y, z)); }
void Object3D::SetScale(float s) { SetScale(glm::vec3(s)); }
void Object3D::SetScale(const glm::vec3& s) {
  scale = s;
  touch();
}
void Object3D::SetQuaternion(const glm::quat& q) {
  quaternion = q;
  touch();
}

void Object3D::Translate(const glm::vec3& v) {
  position += (quaternion * v) * scale;
  touch();
}

void Object3D::RotateOnAxis(const glm::vec3& axis, float angle) {
  glm::vec3 a = axis;
  // A zero axis names no direction; normalised, it would make the rotation NaN for good, as an
  // axis or angle that is no number would.
  if (!Finite(a) || !std::isfinite(angle) || glm::length(a) == 0.0f) return;
  if (std::fabs(glm::length(a) - 1.0f) > 0.001f) a = glm::normalize(a);
  const float s = std::sin(angle / 2);
  quaternion = quaternion * glm::quat(std::cos(angle / 2), a.x * s, a.y * s, a.z * s);
  touch();
}

void Object3D::RotateOnWorldAxis(const glm::vec3& axis, float angle) {
  if (!Finite(axis) || !std::isfinite(angle)) return;
  const float s = std::sin(angle / 2);
  quaternion = glm::quat(std::cos(angle / 2), axis.x * s, axis.y * s, axis.z * s) * quaternion;
  touch();
}

void Object3D::ResetRotation() {
  quaternion = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  touch();
}

void Object3D::ResetTransform() {
  scale = glm::vec3(1.0f);
  quaternion = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  position = glm::vec3(0.0f);
  touch();
}

void Object3D::LookAt(const glm::vec3& target) {
  if (!Finite(target)) return;
  glm::vec3 d = target - position;
  if (IsCamera()) d = -d;
  if (glm::length(d) <= 1e-6f) d.z = 1.0f;
  glm::vec3 z = glm::normalize(d);
  glm::vec3 x = glm::cross(upAxis, z);
  if (glm::length(x) <= 1e-6f) {
    if (std::fabs(upAxis.z - 1.0f) <= 1e-6f)
      z.x += 0.0001f;
    else
      z.z += 0.0001f;
    z = glm::normalize(z);
    x = glm::cross(upAxis, z);
  }
  // An up axis of no length, or of no number, gives no side direction to turn by.
  if (!Finite(x) || glm::length(x) <= 1e-6f) return;
  x = glm::normalize(x);
  const glm::vec3 y = glm::cross(z, x);
  quaternion = glm::quat_cast(glm::mat3(x, y, z));
  touch();
}

void Object3D::SetFromMatrix(const glm::mat4& m) {
  ResetTransform();
  composeMatrix();
  glm::vec3 s, t, skew;
  glm::quat r;
  glm::vec4 perspective;
  if (!Finite(m) || !glm::decompose(m * matrix_, s, r, t, skew, perspective)) return;
  position = t;
  touch();
}

void Object3D::ApplyMatrix(const glm::mat4& m) {
  composeMatrix();
  glm::vec3 s, t, skew;
  glm::quat r;
  glm::vec4 perspective;
  if (!Finite(m) || !glm::decompose(m * matrix_, s, r, t, skew, perspective)) return;
  scale = s;
  quaternion = r;
  position = t;
  touch();
}

void Object3D::composeMatrix() {
  UpdateMatrix(matrix_);
  matrixDirty_ = false;
  worldMatrixDirty_ = true;
}

glm::mat4 Object3D::GetMatrix() {
  if (matrixDirty_) composeMatrix();
  return matrix_;
}

glm::mat4 Object3D::GetWorldMatrix() {
  UpdateWorldMatrix();
  return worldMatrix_;
}

void Object3D::finishWorldMatrix() {
  ComputeWorldMatrix(worldMatrix_);
  worldMatrixDirty_ = false;
  for (const std::shared_ptr<Object3D>& child : children_) child->parentDirty_ = true;
}

bool Object3D::UpdateWorldMatrix() {
  // Nothing in this thread's graphs changed since this node was last refreshed.
  if (refreshedAt_ == epoch) return false;
  // The chain up to the nearest node refreshed since the last change (or the root) is refreshed
  // from the top down, in a loop rather than a recursion per level.
  constexpr int32_t kMaxChain = 64;
  Object3D* chain[kMaxChain];
  int32_t n = 0;
  for (Object3D* node = this; node != nullptr && n < kMaxChain; node = node->parent_) {
    chain[n++] = node;
    if (node != this && node->refreshedAt_ == epoch) break;
  }
  Object3D* top = chain[n - 1];
  bool changed = false;
  int32_t first = n - 1;
  if (top != this && top->refreshedAt_ == epoch) {
    --first;  // current already: its children see its changes through their parent flag
  } else if (top->parent_ != nullptr) {
    changed = top->parent_->UpdateWorldMatrix();
  }
  for (int32_t i = first; i >= 0; --i) {
    changed = chain[i]->refreshOne(changed);
    chain[i]->refreshedAt_ = epoch;
  }
  return changed;
}

bool Object3D::refreshOne(bool parentChanged) {
  if (parent_ == nullptr) {
    // A node just taken from its parent still holds the world matrix made under that parent.
    const bool unlinked = parentDirty_;
    parentDirty_ = false;
    if (!matrixDirty_ && !worldMatrixDirty_ && !unlinked) return false;
    if (matrixDirty_) composeMatrix();
    finishWorldMatrix();
    return true;
  }
  if (parentChanged || parentDirty_) {
    parentWorldMatrix_ = parent_->worldMatrix_;
    parentDirty_ = false;
    if (matrixDirty_) composeMatrix();
    finishWorldMatrix();
    return true;
  }
  if (matrixDirty_) {
    composeMatrix();
  } else if (!worldMatrixDirty_) {
    return false;
  }
  finishWorldMatrix();
  return true;
}

void Object3D::ForceUpdateMatrix() {
  composeMatrix();
  ++epoch;
}

void Object3D::ForceUpdateWorldMatrix() {
  finishWorldMatrix();
  ++epoch;
}

}  // namespace qelengine
