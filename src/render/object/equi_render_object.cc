/*
 * Draws a panorama texture on a sphere, on a flat equirectangular rectangle or on a flat Mercator
 * map. SetupResources builds the mesh and the pipelines into drawResources_, which UpdateParams
 * applies before it uploads its uniform blocks, so setup has to come first. The sphere is rotated
 * through the model matrix in the vertex stage; the planes stay where they are and send the
 * inverse rotation to the fragment stage instead. For the sphere, UpdateMediaTextures also leaves
 * the frame's own orientation in secondaryQuat_, where UpdateParams finds it on later draws.
 */
#include "render/object/equi_render_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "base/log.h"
#include "engine/gfx/gfx_module_state.h"
#include "render/model/projection_util.h"
#include "render/object/geometry_builder.h"
#include "render/shaders/program_catalogue.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;

constexpr float kPi = 3.1415927f;

}  // namespace

glm::mat4 QuatToMatrix(const glm::quat& q) { return glm::mat4_cast(q); }

glm::mat4 HalfTurnAboutY() {
  // glm takes the sixteen values column by column. Within float rounding (1, 0, 0) goes to (-1, 0,
  // 0) and (0, 0, 1) to (0, 0, -1), while y stays.
  const float c = std::cos(kPi), s = std::sin(kPi);
  return glm::mat4(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
}

EquiRenderObject::EquiRenderObject(const Setup& setup, const std::string& name)
    : SphericalRenderObject(name), setup_(setup) {
  ResetTexFormatBlock(texFormatParam_);
}

EquiRenderObject::~EquiRenderObject() = default;

EquiRenderObject::Setup EquiRenderObject::SetupFrom(const RenderModelType& type,
                                                    int32_t streamIndex) {
  Setup setup;
  setup.slices = static_cast<int32_t>(type.GetSphereSlices());
  setup.stacks = type.GetSphereStacks();
  // Only the image layout depends on the stream here; both streams share the grid, the half-sphere
  // mode and the latitude limit.
  setup.imageLayout = streamIndex == 1 ? type.GetSecStreamImageLayout() : type.GetImageLayout();
  setup.halfSphereMode = type.GetInputEquiType();
  setup.maxVerticalAngle = type.GetMaxVerticalAngle();
  return setup;
}

std::unique_ptr<EquiRenderObject> EquiRenderObject::CreateObject(const RenderModelType& type,
                                                                 int32_t streamIndex) {
  const Setup setup = SetupFrom(type, streamIndex);
  const int32_t t = streamIndex == 1 ? type.GetSecStreamType() : type.GetType();
  std::unique_ptr<EquiRenderObject> object;
  if (t == RenderModelType::SPHERE_EQUIRECTANGULAR) {
    object = std::make_unique<EquiSphereRenderObject>(setup, "EquiSphereRenderObject");
  } else if (t == RenderModelType::PLANE_EQUIRECTANGULAR) {
    object = std::make_unique<EquiPlaneRenderObject>(setup, "EquiPlaneRenderObject");
  } else if (type.GetType() == RenderModelType::PLANE_MERCATOR) {
    object = std::make_unique<MercatorPlaneRenderObject>(setup, "MercatorPlaneRenderObject");
  } else {
    LOG(E) << "RenderModelType is not EquiRenderObject, type: " << t;
    return nullptr;
  }
  // The filter sizes are not part of Setup, so an object constructed without this factory does not
  // receive them from the model type.
  object->fixedBoxFilteringSize_ = type.fixedBoxFilteringSize_;
  object->fractionalBoxSize_ = type.boxFilteringParam_;
  return object;
}

qelengine::PipelineSetup PanoramaPipelineSetup(qelengine::Gfx& gfx,
                                               const qelengine::VertexLayout& layout,
                                               qelengine::Face::Code culledFace) {
  qelengine::PipelineSetup pipeline;
  pipeline.Layouts[0] = layout;
  pipeline.DepthStencilState.DepthCmpFunc = qelengine::CompareFunc::LessEqual;
  pipeline.DepthStencilState.DepthWriteEnabled = true;
  pipeline.BlendState.DepthFormat = qelengine::PixelFormat::DEPTH;
  pipeline.BlendColor = glm::vec4(1.0f);
  pipeline.RasterizerState.CullFaceEnabled = true;
  pipeline.RasterizerState.CullFace = culledFace;
  const qelengine::_priv::gfxModuleState* state = gfx.GetState();
  // A pipeline has to agree with its render target on the sample count, so the count is taken from
  // the graphics setup; 1 stands in while there is no state.
  pipeline.RasterizerState.SampleCount = state ? state->gfxSetup.SampleCount : 1;
  pipeline.PrimType = qelengine::PrimitiveType::Triangles;
  return pipeline;
}

void EquiRenderObject::ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) {
  ApplyTexFormatBlock(texFormatParam_, mediaTexture);
}

EquiPlaneRenderObject::EquiPlaneRenderObject(const Setup& setup, const std::string& name)
    : EquiRenderObject(setup, name) {}

EquiPlaneRenderObject::~EquiPlaneRenderObject() = default;

int EquiRenderObject::SetupPlaneResources() {
  const qelengine::VertexLayout layout = TexturedMeshLayout();
  // The count becomes unsigned here: without the clamp, -1 slices would turn into 4294967295. A
  // mesh that comes back without vertices ends the setup with -1 before anything is created.
  const MeshData mesh = BuildPlane(setup_.radius, static_cast<uint32_t>(std::max(setup_.slices, 0)),
                                   setup_.stacks, layout, glm::mat3(1.0f));
  if (mesh.Setup.NumVertices == 0) return -1;
  drawResources_.Meshes[0] = gfx().CreateMesh(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
  // The engine's front faces are the clockwise ones: culling them keeps the plane seen from +z.
  return SetupPipelineGroup(PanoramaPipelineSetup(gfx(), layout, qelengine::Face::Front)) ? 0 : -1;
}

int EquiPlaneRenderObject::SetupResources() { return SetupPlaneResources(); }

void EquiPlaneRenderObject::UpdateParams(qelengine::Camera* camera, bool /*paramsDirty*/) {
  gfx().ApplyDrawResources(drawResources_);
  glm::mat4 orientation(1.0f);
  if (IsStablizationValid()) {
    // The right-hand factor acts first: the stabilisation, then the directional rotation. Without
    // a valid stabilisation both are left out.
    orientation = QuatToMatrix(GetDirectionalQuat()) * GetStablizationMatrix();
  }
  glm::mat4 vs[2] = {camera->GetProjectionMatrix() * camera->GetViewMatrix() * GetWorldMatrix(),
                     glm::mat4(1.0f)};
  // The rectangle does not move, so the rotation is undone on the direction that a fragment names:
  // first the inverse of sphere rotation times orientation, then the half turn. With both
  // rotations at identity, (1, 0, 0) is looked up at (-1, 0, 0).
  const glm::mat4 fs = HalfTurnAboutY() * glm::inverse(GetSphereRotation() * orientation);
  gfx().ApplyUniformBlock(ShaderStage::VS, 0, 0x6cafa8a9,
                          reinterpret_cast<const uint8_t*>(glm::value_ptr(vs[0])), sizeof(vs));
  gfx().ApplyUniformBlock(ShaderStage::FS, 1, 0x9d16e7c6,
                          reinterpret_cast<const uint8_t*>(glm::value_ptr(fs)), sizeof(fs));
  // quat_cast expects a pure rotation: the mat3 drops any translation, and the sphere rotation
  // must carry no scale. The camera takes no part in the applied value here, unlike on the sphere.
  const glm::quat sphere = glm::quat_cast(glm::mat3(GetSphereRotation()));
  appliedStablizationQuat_ = glm::inverse(sphere) * GetStablizationQuat();
}

std::map<std::string, qelengine::ShaderSetup> EquiPlaneRenderObject::ShaderSetups() {
  return FrameProgramSetups("EquiPlaneProgram");
}

EquiSphereRenderObject::EquiSphereRenderObject(const Setup& setup, const std::string& name)
    : EquiRenderObject(setup, name) {}

EquiSphereRenderObject::~EquiSphereRenderObject() = default;

int EquiSphereRenderObject::SetupResources() {
  const qelengine::VertexLayout layout = TexturedMeshLayout();
  // The half turn goes into the mesh itself, whereas the planes multiply it into their fragment
  // matrix. Changing it in one place alone would turn the sphere and the planes against each other
  // by the difference.
  const MeshData mesh = BuildSphere(setup_.radius, setup_.slices, setup_.stacks, layout,
                                    setup_.halfSphereMode, setup_.imageLayout, HalfTurnAboutY());
  if (mesh.Setup.NumVertices == 0) return -1;
  drawResources_.Meshes[0] = gfx().CreateMesh(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
  return SetupPipelineGroup(PanoramaPipelineSetup(gfx(), layout, qelengine::Face::Back)) ? 0 : -1;
}

bool EquiSphereRenderObject::UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                                                 const tvq::ClipTime& clipTime) {
  // The orientation is checked first, so that a refused frame leaves the previous one intact.
  const std::shared_ptr<ImageCPUData> orientation = frame ? frame->GetSideData(8) : nullptr;
  // Four floats of 4 bytes make the 16. A null frame, or one without this side data, passes on
  // with the identity set below.
  if (orientation != nullptr && orientation->Size() != 16) {
    LOG(W) << "please check data size.expect 4 float data, which contains glm::quat<float>.";
    return false;
  }
  float wxyz[4] = {1, 0, 0, 0};
  if (orientation != nullptr) {
    // Copying the bytes asks nothing of the alignment of the side data. The order is w first,
    // which is also the order of the glm::quat constructor used below.
    std::memcpy(wxyz, orientation->Data(), sizeof(wxyz));
    // A quaternion with a component of no number or infinite, or all zero, is no rotation.
    bool finite = true, zero = true;
    for (const float c : wxyz) {
      finite = finite && std::isfinite(c);
      // Negative zero compares equal to 0.0f, so a mix of 0 and -0 components is refused as well.
      zero = zero && c == 0.0f;
    }
    if (!finite || zero) {
      LOG(W) << "the frame's orientation " << wxyz[0] << ", " << wxyz[1] << ", " << wxyz[2] << ", "
             << wxyz[3] << " is no rotation";
      return false;
    }
  }
  // When the base refuses the frame, secondaryQuat_ has not been touched yet and still holds the
  // orientation of the last accepted frame. Storing it before this call would pair an old picture
  // with a new orientation.
  if (!EquiRenderObject::UpdateMediaTextures(frame, clipTime)) return false;
  // The orientation belongs to this frame: it holds for every draw until the next frame, rather
  // than for the next draw alone, so that a second pass or a redraw of a paused frame is not drawn
  // upright; and a frame without one is drawn upright, not with its predecessor's.
  secondaryQuat_ = glm::quat(wxyz[0], wxyz[1], wxyz[2], wxyz[3]);
  return true;
}

void EquiSphereRenderObject::UpdateParams(qelengine::Camera* camera, bool /*paramsDirty*/) {
  gfx().ApplyDrawResources(drawResources_);
  glm::mat4 orientation(1.0f);
  // The stabilisation takes precedence: while it is valid the frame's own orientation is ignored,
  // not combined with it. The identity is left when neither applies.
  if (IsStablizationValid()) {
    orientation = GetStablizationMatrix();
  } else if (secondaryQuat_ != glm::quat(1, 0, 0, 0)) {
    orientation = QuatToMatrix(secondaryQuat_);
  }
  const PaniniProjectionParams record = SceneProjectionRecord(camera);
  // Read from the right: the orientation turns the mesh first, then the sphere rotation, then the
  // world matrix. Both projections share this model matrix, so they show the same view and can be
  // mixed.
  const glm::mat4 model = GetWorldMatrix() * GetSphereRotation() * orientation;
  const glm::mat4 first = record.matrix * model;
  const glm::mat4 second = record.secondMatrix * model;
  glm::vec4 vs[11] = {};
  // The block interleaves its parts: the first matrix fills 0 to 3, the projection kinds and the
  // mix lie in 4, and the second matrix fills 5 to 8. Hence column 2 of the second matrix lands in
  // vs[7]. The order has to match the shader's uniform block.
  for (int c = 0; c < 4; ++c) {
    vs[c] = first[c];
    vs[5 + c] = second[c];
  }
  vs[4] = glm::vec4(static_cast<float>(record.projectionType),
                    static_cast<float>(record.secondProjectionType), static_cast<float>(record.mix),
                    0.0f);
  vs[9] = glm::vec4(record.scale, record.halfExtent);
  vs[10].x = static_cast<float>(record.distance);
  gfx().ApplyUniformBlock(ShaderStage::VS, 0, 0x4a2739d0, reinterpret_cast<const uint8_t*>(vs),
                          sizeof(vs));
  const glm::vec4 fs(-1.0f, 0.0f, 0.0f, 0.0f);
  gfx().ApplyUniformBlock(ShaderStage::FS, 1, 0x193c7c6f, reinterpret_cast<const uint8_t*>(&fs),
                          sizeof(fs));
  const glm::quat sphere = glm::quat_cast(glm::mat3(GetSphereRotation()));
  // The camera's rotation is taken out here, so the recorded value changes when the user looks
  // around, even if the stabilisation stands still.
  appliedStablizationQuat_ = glm::inverse(camera->Quaternion()) * sphere * GetStablizationQuat();
}

std::map<std::string, qelengine::ShaderSetup> EquiSphereRenderObject::ShaderSetups() {
  return FrameProgramSetups("NormalProgram");
}

float MercatorLimitY(float limit) {
  // 1.5707 rad is 89.994 degrees: the map then reaches y = 9.9, far beyond any view.
  const float clamped = std::clamp(limit, -1.5707f, 1.5707f);
  // The function is odd, so it is evaluated on the magnitude and given its sign back: for a
  // negative angle near the pole, 1 / cos and tan would nearly cancel and lose their digits. A
  // limit of 0.7854 gives ln(1.4142 + 1) = 0.881, and -0.7854 gives -0.881; 0 gives 0.
  const float sign = clamped < 0 ? -1.0f : 1.0f;
  const float a = std::abs(clamped);
  return sign * std::log(1.0f / std::cos(a) + std::tan(a));
}

MercatorPlaneRenderObject::MercatorPlaneRenderObject(const Setup& setup, const std::string& name)
    : EquiRenderObject(setup, name) {}

MercatorPlaneRenderObject::~MercatorPlaneRenderObject() = default;

void MercatorPlaneRenderObject::UpdateParams(qelengine::Camera* camera, bool /*paramsDirty*/) {
  gfx().ApplyDrawResources(drawResources_);
  glm::mat4 vs[2] = {camera->GetProjectionMatrix() * camera->GetViewMatrix() * GetWorldMatrix(),
                     glm::mat4(1.0f)};
  glm::vec4 fs[5] = {};
  // No stabilisation enters here, even when one is valid. The matrix takes the first four vectors
  // of the block and the converted limit the x of the fifth.
  const glm::mat4 rotation = HalfTurnAboutY() * glm::inverse(GetSphereRotation());
  for (int c = 0; c < 4; ++c) fs[c] = rotation[c];
  fs[4].x = MercatorLimitY(setup_.maxVerticalAngle);
  gfx().ApplyUniformBlock(ShaderStage::VS, 0, 0x6cafa8a9,
                          reinterpret_cast<const uint8_t*>(glm::value_ptr(vs[0])), sizeof(vs));
  gfx().ApplyUniformBlock(ShaderStage::FS, 1, 0xde8ce8a4, reinterpret_cast<const uint8_t*>(fs),
                          sizeof(fs));
}

std::map<std::string, qelengine::ShaderSetup> MercatorPlaneRenderObject::ShaderSetups() {
  return FrameProgramSetups("MercatorPlaneProgram");
}

}  // namespace qelrender
