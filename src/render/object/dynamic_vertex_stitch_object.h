// Fisheye footage flattened onto an equirectangular plane, each vertex turned back by the
// stabiliser's orientation at the moment the image row it samples was exposed: a rolling-shutter
// sensor sweeps its rows over the sweep time, and one rotation per frame leaves the wobble that one
// per row removes. The lens mapping runs in the vertex stage; the objects prepare its parameters,
// the plane and the per-vertex rotations, which travel as a second vertex stream.
//
// Plane coordinates (u, v) name the direction of polar angle pi (1 - v) from +y and longitude
// theta = span u + start: (-sin phi sin theta, cos phi, sin phi cos theta). With sphere rotation C
// and stabilisation Q (directional times correction, camera to world), the plane shows at d what
// the camera saw along inverse(C Q) d.
//
// Rendering thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

#include "render/object/dynamic_vertex_object.h"

namespace qelrender {

// What both stitch planes share: the plane and its rotation mesh, the drawn directions, and the
// per-vertex update from capture times.
class DynamicVertexPlaneObject : public DynamicVertexObject {
 public:
  ~DynamicVertexPlaneObject() override;

  // One per plane vertex, in vertex order.
  const std::vector<glm::vec3>& GetDirections() const { return directions_; }

 protected:
  using DynamicVertexObject::DynamicVertexObject;

  // One capture time of a vertex: vertices in the seam band have one per lens.
  struct TimeRecord {
    uint16_t vertex;
    double time;
  };

  // The plane of the setup's slices and stacks in mesh slot 0, one identity rotation per vertex in
  // slot 1, and the directions the vertices show, over `span` radians of longitude from `start`.
  // False, with nothing created, for counts that make no plane or that 16-bit indices cannot
  // address.
  bool CreatePlane(float span, float start);
  // Whether the rotations must be recomputed; asks the stabiliser for its state on every call.
  bool NeedsUpdate(const std::shared_ptr<Stabilizer>& stabilizer, bool paramsDirty);
  // Sorts `records_`, whose times are finite, by time.
  void SortRecords();
  // Sorts `records_` by time, asks for all orientations in one batch and writes R times each
  // orientation to its vertex, the later record of a vertex last; then uploads every rotation.
  // False, with the rotations kept, for times that are not finite (nothing is asked) and when the
  // stabiliser answers another number of orientations.
  bool TurnRecords(const std::shared_ptr<Stabilizer>& stabilizer, const glm::quat& r,
                   const char* function);
  // Depth tested and written; the plane's front faces culled, as the flat objects do. False when
  // no program could be built.
  bool SetupPlanePipelines();

  static qelengine::VertexLayout PlaneLayout();

  std::vector<glm::vec3> directions_;
  // Kept between updates so that a frame allocates nothing of its own.
  std::vector<TimeRecord> records_;
  std::vector<TimeRecord> sorted_;
  std::vector<size_t> bucketStarts_;
  std::vector<double> times_;
};

// Both lenses of a dual-fisheye camera on the full panorama, blended across their seam; one
// texture holds both lenses side by side, or each lens has its own when the image layout is 2.
class DynamicVertexDoubleFisheyeStitchObject : public DynamicVertexPlaneObject {
 public:
  DynamicVertexDoubleFisheyeStitchObject(const Setup& setup, const std::string& name);
  ~DynamicVertexDoubleFisheyeStitchObject() override;

  // -1 without two lenses, for a grid the plane cannot have, or when no program builds.
  int SetupResources() override;
  // Two textures for image layout 2, else one.
  bool IsFrameTextureDataValid(const std::shared_ptr<FrameTextureData>& frame) override;

  // Lens matrices, plane, rotation mesh and directions; false when the plane cannot be made.
  bool SetupDynamicDoubleFisheyePlane();
  // Recomputes and uploads the rotations when a frame arrived while `stabilizer` (may be null) is
  // in use, or when the stabilisation changed.
  void UpdateDynamicDoubleFisheyePlane(const std::shared_ptr<Stabilizer>& stabilizer,
                                       const tvq::ClipTime& clipTime, bool paramsDirty);

 protected:
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;
  void ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) override;

  BlockPair<28> vsParams_{this};
  BlockPair<1> fsParams_{this};
  BlockPair<10> texFormatParams_{this};
  glm::mat3 leftLensMatrix_{1.0f};
  glm::mat3 rightLensMatrix_{1.0f};
};

// One lens of the fisheye model on a plane spanning 2 pi from longitude 0, or pi about the
// hemisphere the lens looks into; black outside the lens's content.
class DynamicVertexSingleFisheyeStitchObject : public DynamicVertexPlaneObject {
 public:
  DynamicVertexSingleFisheyeStitchObject(const Setup& setup, float horizontalSpan,
                                         int64_t lensIndex, const std::string& name);
  ~DynamicVertexSingleFisheyeStitchObject() override;

  // -1 without the lens asked for, for a grid the plane cannot have, or when no program builds.
  int SetupResources() override;

  bool SetupDynamicSingleFisheyePlane();
  void UpdateDynamicSingleFisheyePlane(const std::shared_ptr<Stabilizer>& stabilizer,
                                       const tvq::ClipTime& clipTime, bool paramsDirty);

  float GetHorizontalSpan() const { return horizontalSpan_; }
  // The longitude of the plane's left edge. This and DrawnLens throw std::out_of_range when the
  // setup has no model or the model not the lens.
  float StartLongitude() const;
  int64_t GetLensIndex() const { return lensIndex_; }
  // The drawn lens, described within its own picture when the lenses share one side by side.
  FisheyeImageModel DrawnLens() const { return LensInItsPicture(lensIndex_); }

 protected:
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override;
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override;
  void ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) override;

  glm::vec4 texFormatParam_[10] = {};
  const float horizontalSpan_;
  const int64_t lensIndex_;
  glm::mat3 lensMatrix_{1.0f};
  glm::vec4 vsParam_[21] = {};
  glm::vec4 fsParam_{0.0f};
};

}  // namespace qelrender
