// Fisheye footage on a sphere around the camera, each vertex turned by the stabiliser's
// orientation at the moment its image row was exposed: a rolling-shutter sensor sweeps its rows
// over the sweep time, and one rotation per frame leaves the wobble that one per row removes.
// Triangles outside the view are dropped before the vertices are timed.
//
// Rendering thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/scene/camera.h"
#include "render/object/dynamic_vertex_object.h"

namespace qelrender {

// What the dynamic-vertex objects share: the rotation mesh beside the sphere mesh, the change
// test that lets an unchanged view skip its update, and the triangles kept for the update.
class DynamicVertexSphereObject : public DynamicVertexObject {
 public:
  ~DynamicVertexSphereObject() override;

  // The number of indices drawn after the last update.
  int32_t GetIndexCount() const { return indexCount_; }

 protected:
  using DynamicVertexObject::DynamicVertexObject;
  using Triangle = std::array<uint16_t, 3>;

  // False, leaving the last view stored, when neither the frame, the stabiliser, the view, the
  // camera nor the culling switch changed since the last update.
  bool ViewChanged(const std::shared_ptr<Stabilizer>& stabilizer, const glm::mat4& viewModel,
                   qelengine::PerspectiveCamera& camera, bool paramsDirty, bool cull);
  // The UV sphere of `slices` x `stacks` cells into positions_ and triangles_, row by row from the
  // top pole; with `wrap` the last column of cells closes on the first, else it uses the duplicate
  // seam vertices.
  void UvSphere(int32_t slices, int32_t stacks, bool wrap);
  // The sphere mesh from positions_, triangles_ and the lens coordinates in mesh slot 0, and the
  // rotation mesh beside it.
  void CreateMeshes(const std::vector<glm::vec2>& texCoord0,
                    const std::vector<glm::vec2>* texCoord1);
  static qelengine::VertexLayout SphereLayout(bool twoLenses);
  // Uploads the rotations and the kept triangles' indices.
  void UploadUpdate();
  // The pipeline both objects draw with: both meshes, depth less-or-equal with writes, back faces
  // culled. False when no program could be built.
  bool SetupPipelines(const qelengine::VertexLayout& sphereLayout);
  void DrawMesh() override;

  // One vertex's capture time; vertices in the seam band have one per lens, the second
  // referring to the first as its partner.
  struct TimedVertex {
    static constexpr int32_t kNoPartner = -2;
    static constexpr int32_t kFirstOfPair = -1;
    uint16_t vertex;
    int32_t partner;
    float z;
    double time;
  };
  // Asks the stabiliser for the orientations at the capture times in `timed_` in one sorted batch
  // and turns the vertices; false, with everything kept, for times that are not finite (nothing
  // is asked; `function` names the update in the log) and when the stabiliser answers fewer
  // orientations than asked.
  bool TurnTimedVertices(const std::shared_ptr<Stabilizer>& stabilizer, const char* function);
  // Clears the per-update lists, which keep their memory from frame to frame.
  void BeginUpdate();

  std::vector<glm::vec3> positions_;
  std::vector<Triangle> triangles_;
  int32_t indexCount_ = 0;
  glm::mat4 lastViewMatrix_{1.0f};
  float lastFov_ = 0;
  float lastAspect_ = 1;
  float lastFar_ = 0;
  float lastNear_ = 0;
  float lastZoom_ = 1;
  bool lastCull_ = true;

  std::vector<TimedVertex> timed_;
  std::vector<uint16_t> indices_;
  std::vector<uint8_t> seen_;
  std::vector<int32_t> order_;
  std::vector<double> times_;
  std::vector<glm::quat> orientations_;
  // The view the culling frustum is taken from, kept so that an update allocates nothing.
  qelengine::PerspectiveCamera cullView_{1.5707964f, 1.33333f};
};

// Both lenses of a dual-fisheye frame, blended across their seam; one texture holds both lenses,
// or each lens has its own when the image layout is 2.
class DynamicVertexDoubleFisheyeRenderObject : public DynamicVertexSphereObject {
 public:
  DynamicVertexDoubleFisheyeRenderObject(const Setup& setup, const std::string& name);
  ~DynamicVertexDoubleFisheyeRenderObject() override;

  // -1 when the sphere cannot be built (a lens missing, a grid that 16-bit indices cannot
  // address) or no program builds.
  int SetupResources() override;
  // Two textures for image layout 2, else one.
  bool IsFrameTextureDataValid(const std::shared_ptr<FrameTextureData>& frame) override;

  // Recomputes the rotations and the indices of the visible triangles. `stabilizer` may be null;
  // `camera` must be perspective.
  void UpdateDynamicDoubleFisheyeSphere(const std::shared_ptr<Stabilizer>& stabilizer,
                                        const tvq::ClipTime& clipTime, const glm::mat4& viewModel,
                                        qelengine::Camera* camera, bool paramsDirty, bool cull);

  // Off, the update keeps every triangle.
  bool frustomCullingEnable_ = true;

 protected:
  bool SetupDynamicDoubleFisheyeSphere();
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;
  void ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) override;

  std::vector<glm::vec2> leftTexCoords_;
  std::vector<glm::vec2> rightTexCoords_;
  BlockPair<15> vsParams_{this};
  BlockPair<1> fsParams_{this};
  BlockPair<10> texFormatParams_{this};
};

// One lens on a UV sphere or a built-in ico-sphere, black outside the lens's cone.
class DynamicVertexSingleFisheyeRenderObject : public DynamicVertexSphereObject {
 public:
  DynamicVertexSingleFisheyeRenderObject(const Setup& setup, int32_t lensIndex,
                                         const std::string& name);
  ~DynamicVertexSingleFisheyeRenderObject() override;

  // -1 when the mesh cannot be built or no program builds.
  int SetupResources() override;

  // Culls only while the camera turns slowly within the stabiliser's sweep, which it samples every
  // 0.5 ms; a sweep longer than a second, or infinite, is not sampled and draws every triangle.
  void UpdateDynamicSingleFisheyeSphere(const std::shared_ptr<Stabilizer>& stabilizer,
                                        const tvq::ClipTime& clipTime, const glm::mat4& viewModel,
                                        qelengine::Camera* camera, bool paramsDirty);

  // The drawn lens, described within its own picture when the lenses share one side by side.
  // Throws std::out_of_range when the setup has no model or the model not the lens.
  FisheyeImageModel DrawnLens() const { return LensInItsPicture(lensIndex_); }

 protected:
  bool SetupDynamicSingleFisheyeSphere();
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;
  void ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) override;

  glm::vec4 texFormatParam_[10] = {};
  glm::mat4 vsParam_{1.0f};
  glm::vec4 fsParam_{0.0f};
  std::vector<glm::vec2> texCoords_;
  int32_t lensIndex_;
};

}  // namespace qelrender
