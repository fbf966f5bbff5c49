// A transform node of the scene graph: position, rotation and scale with a name and an up axis, a
// non-owning link to its parent and shared ownership of its children. The local and world
// matrices are cached and recomposed lazily; a refresh of a clean chain does no arithmetic.
//
// Matrices are column-major glm matrices of floats; angles are radians. The local matrix is
// T * S * R: scale acts along the parent's axes, after the rotation. The world matrix is the
// parent's world matrix (as copied at its last change) times the local matrix. Not thread-safe:
// the scene graph lives on the rendering thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace qelengine {

class Object3D {
 public:
  Object3D(std::string name, const glm::vec3& upAxis);
  virtual ~Object3D();
  Object3D(const Object3D&) = delete;
  Object3D& operator=(const Object3D&) = delete;

  // Called by AddChild on the new child. A plain node passes it on to its children, so that the
  // render objects below it bind to a bound tree as those added to it one by one do.
  virtual void OnObjectAdded();
  virtual bool IsCamera() { return false; }
  virtual bool IsRenderObject() { return false; }
  virtual std::string ToString();
  virtual void UpdateMatrix(glm::mat4& out);
  virtual void ComputeWorldMatrix(glm::mat4& out);

  // The child must have no parent. The node itself or the root above it is not added (a loop),
  // nor is a null child.
  void AddChild(const std::shared_ptr<Object3D>& child);
  // Does nothing for a node that is not a child.
  void RemoveChild(const std::shared_ptr<Object3D>& child);
  std::vector<std::shared_ptr<Object3D>> RemoveAllChildren();
  Object3D* Parent() const { return parent_; }
  const std::vector<std::shared_ptr<Object3D>>& Children() const { return children_; }
  // A direct child first, then each child's subtree in order.
  std::shared_ptr<Object3D> FindChildByName(const std::string& name) const;
  const std::string& Name() const { return name_; }

  void SetPosition(const glm::vec3& p);
  void SetScale(float x, float y, float z);
  void SetScale(float s);
  void SetScale(const glm::vec3& s);
  void SetQuaternion(const glm::quat& q);
  const glm::vec3& Position() const { return position; }
  const glm::vec3& Scale() const { return scale; }
  const glm::quat& Quaternion() const { return quaternion; }
  const glm::vec3& UpAxis() const { return upAxis; }

  // Adds v, rotated by the node's rotation and then scaled, to the position.
  void Translate(const glm::vec3& v);
  void TranslateX(float d) { Translate(glm::vec3(d, 0, 0)); }
  void TranslateY(float d) { Translate(glm::vec3(0, d, 0)); }
  void TranslateZ(float d) { Translate(glm::vec3(0, 0, d)); }
  // About the node's own axis; an axis more than 0.001 away from unit length is normalised, and
  // a zero axis rotates nothing. In both, an axis or angle that is not finite rotates nothing.
  void RotateOnAxis(const glm::vec3& axis, float angle);
  void RotateX(float angle) { RotateOnAxis(glm::vec3(1, 0, 0), angle); }
  void RotateY(float angle) { RotateOnAxis(glm::vec3(0, 1, 0), angle); }
  void RotateZ(float angle) { RotateOnAxis(glm::vec3(0, 0, 1), angle); }
  // About a unit axis of the parent's space.
  void RotateOnWorldAxis(const glm::vec3& axis, float angle);
  void ResetRotation();
  void ResetTransform();
  // Turns +z (a camera's -z) towards a point of the parent's space; a point that is not finite,
  // or an up axis of no length or no number, turns nothing.
  void LookAt(const glm::vec3& target);
  // A matrix the decomposition refuses ([3][3] zero), or one with an entry that is not finite,
  // leaves the identity transform.
  void SetFromMatrix(const glm::mat4& m);
  // A matrix the decomposition refuses, or one with an entry that is not finite, leaves the
  // transform unchanged.
  void ApplyMatrix(const glm::mat4& m);

  glm::mat4 GetMatrix();
  glm::mat4 GetWorldMatrix();
  // True when the world matrix was recomputed.
  bool UpdateWorldMatrix();
  void ForceUpdateMatrix();
  void ForceUpdateWorldMatrix();

 protected:
  void composeMatrix();
  void finishWorldMatrix();
  // One level of the refresh, given whether the parent's world matrix was just recomputed.
  bool refreshOne(bool parentChanged);
  // Marks the local matrix dirty and counts a change.
  void touch();

  // Counts every change to the nodes of this thread's graphs; a node refreshed at the current
  // count has nothing to recompute, which spares a clean tree the walk up to its root.
  static thread_local uint64_t epoch;
  uint64_t refreshedAt_ = 0;

  std::vector<std::shared_ptr<Object3D>> children_;
  std::string name_;
  glm::vec3 upAxis;
  Object3D* parent_ = nullptr;
  glm::vec3 scale{1.0f, 1.0f, 1.0f};
  glm::quat quaternion{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 position{0.0f, 0.0f, 0.0f};
  glm::mat4 matrix_{1.0f};
  glm::mat4 worldMatrix_{1.0f};
  glm::mat4 parentWorldMatrix_{1.0f};
  bool parentDirty_ = true;
  bool matrixDirty_ = true;
  bool worldMatrixDirty_ = true;
};

}  // namespace qelengine
