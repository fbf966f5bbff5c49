// What the dynamic-vertex objects share, on the sphere and on the flat plane: every vertex of the
// drawn mesh carries its own stabilisation rotation, the three columns of a 3x3 matrix in a second
// vertex stream beside the mesh, and the stabiliser that times them.
//
// Rendering thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "render/object/fisheye_render_object.h"

namespace qelrender {

class DynamicVertexObject : public FisheyeRenderObject {
 public:
  ~DynamicVertexObject() override;

  // One per mesh vertex, in vertex order.
  const std::vector<glm::mat3>& GetStabMatrices() const { return stabMatrices_; }

 protected:
  using FisheyeRenderObject::FisheyeRenderObject;

  // Whether the setup's fisheye model has a lens pair; logs the setup error when not.
  bool HasLensPair() const;
  // Whether the setup's fisheye model has lens `index`; logs why not.
  bool HasLens(int64_t index) const;
  // A frame of the lens pair: both lenses in one texture, or one texture each for image layout 2.
  bool IsLensPairFrame(const std::shared_ptr<FrameTextureData>& frame) const;

  // The stabiliser whose orientations turn the vertices: the valid one when the setup asks for
  // dynamic vertices, unless it answers one orientation for every time.
  std::shared_ptr<Stabilizer> DynamicStabilizer();
  // Lens `index` of the fisheye model. Throws std::out_of_range without a model or for a lens the
  // model does not have, as do the lens helpers below.
  const FisheyeImageModel& Lens(int64_t index) const;
  // Lens `index`, described within its own picture when the lenses share one side by side.
  FisheyeImageModel LensInItsPicture(int64_t index) const;
  // Takes a direction on the sphere into the frame of lens `index` drawn alone: the lens's own
  // rotation, half a turn about z (not for the second lens of type 32), and the axis swap.
  glm::mat4 OneLensRotation(int64_t index) const;
  // Whether lens `index`, drawn alone, looks into the -z hemisphere. The half turn puts every lens
  // that its own rotation leaves unturned on +z, the second lens of a pair too; one turned by yaw
  // 180 comes back to -z.
  bool OneLensFacesMinusZ(int64_t index) const;
  // The polar angles from +z, in radians, between which lens `index` drawn alone has content: half
  // its field of view about the axis of the hemisphere it looks into.
  glm::vec2 OneLensCone(int64_t index) const;
  // One identity rotation per vertex, as the stream mesh in mesh slot 1.
  void CreateRotationMesh(size_t vertices);
  // Uploads every rotation to the stream mesh.
  void UploadRotations();
  // The mesh in slot 0 and the rotations beside it; depth tested and written, `culled` faces
  // dropped. False when no program could be built.
  bool SetupRotationPipelines(const qelengine::VertexLayout& meshLayout,
                              qelengine::Face::Code culled);

  // Whether the capture time of every record (anything with a `time` in ms) is a finite number;
  // logs, naming `function`, when not. A sweep or a gyro clock that is no number gives times that
  // no orientation answers and no sort can order: the objects then ask nothing at such a time and
  // keep their rotations.
  template <typename Records>
  static bool CaptureTimesFinite(const Records& records, const char* function) {
    for (const auto& record : records) {
      if (!std::isfinite(record.time)) return RefuseCaptureTimes(function);
    }
    return true;
  }

  // Whether `ms`, a lens's gyro clock for the frame, is a finite number; logs as above when not.
  // The frame's own orientation, for culling or for turning, is asked at the first lens's clock:
  // without it the update is refused before anything is asked.
  static bool ClockFinite(double ms, const char* function) {
    return std::isfinite(ms) || RefuseCaptureTimes(function);
  }

  static qelengine::VertexLayout RotationLayout();
  static glm::mat4 HalfTurnAboutZ();

  std::vector<glm::mat3> stabMatrices_;

 private:
  // Logs that the rotations stay; false.
  static bool RefuseCaptureTimes(const char* function);
};

}  // namespace qelrender
