// Point-of-view objects: the sphere that a fisheye object would draw into the scene is drawn from
// the scene's 4:3 perspective camera into an offscreen target of the object's own, and the object
// then covers the viewport with a quad that samples the target through the fixed compression
// warp of the Remap program. Everything the sphere needs is the base class's.
//
// Rendering thread only. The engine calls OnBeforeRenderPass before it begins the scene's pass,
// so no other pass is open while the sphere is drawn into the target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec2.hpp>

#include "engine/scene/render_pass_pool.h"
#include "render/object/dynamic_stitch_render_object.h"
#include "render/object/dynamic_vertex_render_object.h"

namespace qelrender {

template <class Sphere>
class PovRenderObject : public Sphere {
 public:
  using Sphere::Sphere;
  ~PovRenderObject() override;

  // The base's resources, then the pool, the quad and the remap pipeline; the base's failure, or
  // -1 when the remap program cannot be made.
  int SetupResources() override;
  // Draws the sphere into a target as wide as the pass and 4:3 high. A camera of another aspect or
  // one that is not perspective, POV mode other than 1, or a viewport without a target (sides not
  // above 0, or past the largest texture, or a target past it) draws nothing and keeps the last
  // picture, after an error line.
  void OnBeforeRenderPass(qelengine::Camera* camera, const glm::vec4& viewport) override;
  // Draws the warped target over the viewport.
  int OnRender(qelengine::Camera* camera) override;

  // Width and height of the last target drawn into.
  glm::vec2 GetPassSize() const { return passSize_; }

 private:
  std::unique_ptr<qelengine::RenderPassPool> passPool_;
  qelengine::RenderPassPool::PassItem passItem_;
  glm::mat4 remapVSParam_{1.0f};
  glm::vec4 remapFSParams_{0.0f};
  qelengine::DrawBindings remapBindings_;
  glm::vec2 passSize_{0.0f};
};

// Two lenses stitched through the dynamic-stitch maps.
class PovDynamicStitchSingleFisheyeRenderObject
    : public PovRenderObject<DynamicStatichDoubleFisheyeRenderObject> {
 public:
  PovDynamicStitchSingleFisheyeRenderObject(const Setup& setup, const std::string& name);
  ~PovDynamicStitchSingleFisheyeRenderObject() override;
};

// One lens drawn with per-vertex rotations.
class PovDynamicVertexSingleFisheyeRenderObject
    : public PovRenderObject<DynamicVertexSingleFisheyeRenderObject> {
 public:
  PovDynamicVertexSingleFisheyeRenderObject(const Setup& setup, int32_t lensIndex);
  ~PovDynamicVertexSingleFisheyeRenderObject() override;
};

// The 4:3 target for a pass of `width` x `height` and a camera of `aspect`: the pass's width, and
// the height that gives the camera's aspect.
glm::ivec2 PovTargetSize(float width, float height, float aspect);

}  // namespace qelrender
