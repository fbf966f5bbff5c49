// Scene-graph nodes that draw. A render object binds once to an application context, makes its
// graphics resources under a resource label of its own and destroys them by that label when it
// is destroyed. A group forwards the lifecycle to its render-object children; the scene is the
// root group and applies its viewport before drawing. Every call returns 0 for success and the
// object's own error code otherwise. Rendering thread only.
#pragma once

#include <cstdint>
#include <string>

#include <glm/vec4.hpp>

#include "engine/core/resource/id.h"
#include "engine/scene/object3d.h"

namespace qelengine {

class AppContext;
class Camera;
class Gfx;

class RenderObject : public Object3D {
 public:
  RenderObject(std::string name, const glm::vec3& upAxis);
  ~RenderObject() override;

  // Links a newly added object to the context of its nearest bound render-object ancestor, and the
  // render objects under its plain children with it, also those below the members that its set-up
  // binds.
  void OnObjectAdded() override;
  bool IsCamera() override;
  bool IsRenderObject() override;
  // A second call with the bound context returns the stored result. With another context the
  // resources of the old label are destroyed before the set-up runs again.
  virtual int Init(AppContext* ctx);
  virtual void OnBeforeRenderPass(Camera* camera, const glm::vec4& viewport);
  virtual void OnAfterRenderPass(Camera* camera);
  virtual int OnRender(Camera* camera) = 0;
  virtual bool IsScene() { return false; }
  virtual int SetupResources() = 0;

  Gfx& gfx() const;
  // The nearest ancestor that is a scene, or null.
  RenderObject* FindScene() const;
  bool IsInitialized() const { return initialized_; }
  ResourceLabel Label() const { return resourceLabel_; }
  const glm::vec4& PassViewport() const { return passViewport_; }
  AppContext* Context() const { return appContext_; }

  bool visible = true;

 protected:
  void checkAlive(const char* operation) const;
  // Tells the plain children, and those of the members bound to the same context, that they joined.
  void PassOnToPlainChildren();

  AppContext* appContext_ = nullptr;
  glm::vec4 passViewport_{0.0f};
  bool initialized_ = false;
  int32_t setupResult_ = 0;
  ResourceLabel resourceLabel_;
  bool destructed_ = false;
};

// Members are the children that are render objects; other children only take part in the
// transform hierarchy. A hidden group keeps its whole subtree out of every pass step.
class RenderObjectGroup : public RenderObject {
 public:
  using RenderObject::RenderObject;

  int Init(AppContext* ctx) override;
  void OnBeforeRenderPass(Camera* camera, const glm::vec4& viewport) override;
  void OnAfterRenderPass(Camera* camera) override;
  int OnRender(Camera* camera) override;
  int SetupResources() override { return 0; }
};

class Scene : public RenderObjectGroup {
 public:
  using RenderObjectGroup::RenderObjectGroup;

  int OnRender(Camera* camera) override;
  bool IsScene() override { return true; }

  // x, y, width, height of the pass, written by the owner before each render.
  int32_t viewport[4] = {0, 0, 0, 0};
};

}  // namespace qelengine
