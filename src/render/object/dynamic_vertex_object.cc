/*
 * Checks the fisheye setup, describes one lens in sphere coordinates, and owns the second vertex
 * stream that holds a 3x3 rotation per mesh vertex. A derived object first tests its lenses with
 * HasLens or HasLensPair, then creates the mesh for slot 0 and the rotation stream for slot 1, and
 * finally builds the pipelines from both layouts. On each update it rewrites stabMatrices_ and
 * sends the whole array with UploadRotations. The rotations start as identity, so a draw before
 * the first update shows the mesh unturned.
 */
#include "render/object/dynamic_vertex_object.h"

#include <stdexcept>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "base/log.h"
#include "engine/gfx/gfx_module_state.h"
#include "render/stabilization/single_gyro_stabilizer.h"

namespace qelrender {

using qelengine::VertexAttr;
using qelengine::VertexFormat;

DynamicVertexObject::~DynamicVertexObject() = default;

bool DynamicVertexObject::RefuseCaptureTimes(const char* function) {
  LOG(E) << function << ": capture times are not finite; the rotations stay";
  return false;
}

bool DynamicVertexObject::HasLensPair() const {
  if (setup_.fisheyeModel == nullptr) {
    LOG(E) << "render model setup error, double fisheye object without a fisheye model";
    return false;
  }
  if (setup_.fisheyeModel->lenses.size() < 2) {
    LOG(E) << "render model setup error, single fisheye offset but use double fisheye model";
    return false;
  }
  return true;
}

bool DynamicVertexObject::HasLens(int64_t index) const {
  if (setup_.fisheyeModel == nullptr) {
    LOG(E) << "render model setup error, single fisheye object without a fisheye model";
    return false;
  }
  if (index < 0 || static_cast<uint64_t>(index) >= setup_.fisheyeModel->lenses.size()) {
    LOG(E) << Name() << ": the offset has no lens " << index;
    return false;
  }
  return true;
}

bool DynamicVertexObject::IsLensPairFrame(const std::shared_ptr<FrameTextureData>& frame) const {
  return frame != nullptr && frame->GetTextureCount() == (TwoTextures() ? 2 : 1);
}

// A null result tells the callers to apply the stabilisation as one matrix for the whole frame, so
// the two ways are never combined: either the vertices carry the rotation or the view matrix does.
std::shared_ptr<Stabilizer> DynamicVertexObject::DynamicStabilizer() {
  if (!IsStablizationValid() || !setup_.dynamicVertex) return nullptr;
  // One orientation for every time: nothing to gain per vertex.
  if (dynamic_cast<SingleGyroStabilizer*>(stablizer_.get()) != nullptr) return nullptr;
  return stablizer_;
}

// Setup code asks HasLens first and turns a missing lens into a logged failure; a bad index that
// gets this far throws. The reference points into the model's own list, so it must not outlive the
// model.
const FisheyeImageModel& DynamicVertexObject::Lens(int64_t index) const {
  if (setup_.fisheyeModel == nullptr) throw std::out_of_range("no fisheye model");
  const std::vector<FisheyeImageModel>& lenses = setup_.fisheyeModel->lenses;
  if (index < 0 || static_cast<uint64_t>(index) >= lenses.size()) {
    throw std::out_of_range("no lens " + std::to_string(index));
  }
  return lenses[static_cast<size_t>(index)];
}

// Works on a copy, so the model keeps its full-width values. The width is divided first and the
// centre moves by the divided width: with two lenses in a 5760 wide picture, lens 1 at centerX
// 4320 becomes 2880 wide with its centre at 1440.
FisheyeImageModel DynamicVertexObject::LensInItsPicture(int64_t index) const {
  FisheyeImageModel lens = Lens(index);
  const std::vector<FisheyeImageModel>& lenses = setup_.fisheyeModel->lenses;
  if (lenses.size() >= 2 && setup_.imageLayout == 0) {
    lens.width /= static_cast<int32_t>(lenses.size());
    lens.centerX -= static_cast<float>(index * lens.width);
  }
  return lens;
}

glm::mat4 DynamicVertexObject::OneLensRotation(int64_t index) const {
  glm::mat4 rotation = LensInItsPicture(index).RotateMatrix();
  if (!(setup_.fisheyeModel->lenses[0].lensType == 32 && index == 1)) {
    rotation = rotation * HalfTurnAboutZ();
  }
  return rotation * FisheyeAxisSwapMatrix();
}

// The transpose serves as the inverse because the matrix is a pure rotation. Only the sign of z is
// used, so an axis lying exactly in the z = 0 plane counts as +z.
bool DynamicVertexObject::OneLensFacesMinusZ(int64_t index) const {
  // The lens's axis, +z of its frame, back on the sphere.
  const glm::vec3 axis = glm::transpose(glm::mat3(OneLensRotation(index))) * glm::vec3(0, 0, 1);
  return axis.z < 0;
}

// The cone about the lens's axis as it lies on the sphere, chosen by where that axis points rather
// than by the index and the drawn lens's own type: the half turn that places the lens follows the
// first lens's type, so those two could name the other hemisphere.
glm::vec2 DynamicVertexObject::OneLensCone(int64_t index) const {
  // The entry's own field of view: dividing the picture between the lenses does not change it.
  const FisheyeImageModel& lens = Lens(index);
  // Degrees to radians, halved. A 200 degree lens gives 1.745, so the cone is (0, 1.745) on +z and
  // (1.396, 3.142) on -z; past 180 degrees it reaches beyond its own hemisphere.
  const float half = lens.fov * 0.5f * 0.017453292f;
  return OneLensFacesMinusZ(index) ? glm::vec2(3.1415927f - half, 3.1415927f)
                                   : glm::vec2(0.0f, half);
}

// Three packed Float3 columns make 36 bytes, the size of a glm::mat3, which lets stabMatrices_ be
// uploaded without conversion. The mesh and the pipeline both take their layout from here and must
// keep agreeing.
qelengine::VertexLayout DynamicVertexObject::RotationLayout() {
  qelengine::VertexLayout layout;
  layout.Add(VertexAttr::Instance0, VertexFormat::Float3);
  layout.Add(VertexAttr::Instance1, VertexFormat::Float3);
  layout.Add(VertexAttr::Instance2, VertexFormat::Float3);
  return layout;
}

glm::mat4 DynamicVertexObject::HalfTurnAboutZ() {
  return glm::rotate(glm::mat4(1.0f), 3.1415927f, glm::vec3(0, 0, 1));
}

void DynamicVertexObject::CreateRotationMesh(size_t vertices) {
  stabMatrices_.assign(vertices, glm::mat3(1.0f));
  qelengine::MeshSetup setup =
      qelengine::MeshSetup::FromData(qelengine::Usage::Stream, qelengine::Usage::InvalidUsage);
  setup.Layout = RotationLayout();
  setup.NumVertices = static_cast<int32_t>(vertices);
  setup.VertexDataOffset = 0;
  setup.IndexDataOffset = 0;
  drawResources_.Meshes[1] = gfx().CreateMesh(
      setup, stabMatrices_.data(), static_cast<int32_t>(stabMatrices_.size() * sizeof(glm::mat3)));
}

void DynamicVertexObject::UploadRotations() {
  gfx().UpdateVertices(drawResources_.Meshes[1], stabMatrices_.data(),
                       static_cast<int32_t>(stabMatrices_.size() * sizeof(glm::mat3)));
}

bool DynamicVertexObject::SetupRotationPipelines(const qelengine::VertexLayout& meshLayout,
                                                 qelengine::Face::Code culled) {
  qelengine::PipelineSetup pipeline;
  pipeline.Layouts[0] = meshLayout;
  pipeline.Layouts[1] = RotationLayout();
  pipeline.PrimType = qelengine::PrimitiveType::Triangles;
  pipeline.DepthStencilState.DepthCmpFunc = qelengine::CompareFunc::LessEqual;
  pipeline.DepthStencilState.DepthWriteEnabled = true;
  pipeline.BlendState.DepthFormat = qelengine::PixelFormat::DEPTH;
  pipeline.RasterizerState.CullFaceEnabled = true;
  pipeline.RasterizerState.CullFace = culled;
  const qelengine::_priv::gfxModuleState* state = gfx().GetState();
  pipeline.RasterizerState.SampleCount = state ? state->gfxSetup.SampleCount : 1;
  pipeline.BlendColor = glm::vec4(1.0f);
  return SetupPipelineGroup(pipeline);
}

}  // namespace qelrender
