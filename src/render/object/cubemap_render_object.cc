/*
 * Draws cube-map video frames, either on a sphere around the camera or unrolled onto a rectangle,
 * and holds the helper functions the tiled cube objects share. SetupResources builds a mesh and
 * passes it to SetupMeshPipeline; UpdateParams draws with what that leaves in drawResources_.
 * UpdateParams applies the draw resources first, then the vertex block, then a fragment block with
 * a rotation and the layer record given to SetRenderParams. Both objects use the same fragment
 * block layout and differ in where the sphere rotation goes: into the model matrix for the sphere,
 * into the fragment block for the rectangle.
 */
#include "render/object/cubemap_render_object.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

#include <glm/gtc/type_ptr.hpp>

#include "base/log.h"
#include "render/object/geometry_builder.h"
#include "render/shaders/program_catalogue.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;

}  // namespace

void ApplyCubePanoramaVertexParams(qelengine::Gfx& gfx, qelengine::Camera& camera,
                                   const glm::mat4& model) {
  // Five vectors, 80 bytes: the columns of the combined matrix in 0 to 3 and the camera position
  // in 4. glm stores matrices by column, so mvp[c] is a column and needs no transposing.
  glm::vec4 vs[5] = {};
  const glm::mat4 mvp = camera.GetProjectionMatrix() * camera.GetViewMatrix() * model;
  for (int c = 0; c < 4; ++c) vs[c] = mvp[c];
  vs[4] = glm::vec4(camera.Position(), 0.0f);
  gfx.ApplyUniformBlock(ShaderStage::VS, 0, 0xa2d5ba5f, reinterpret_cast<const uint8_t*>(vs),
                        sizeof(vs));
}

const qelengine::ShaderSetup& CubeRgbSetup(
    const std::map<std::string, qelengine::ShaderSetup>& shaderSetups) {
  // Static because the caller gets a reference: an empty setup local to the call would be gone
  // before it is read. A setup that is found lives in the caller's map and is valid no longer than
  // that map.
  static const qelengine::ShaderSetup kNone;
  CHECK(!shaderSetups.empty());
  const auto rgb = shaderSetups.find("RGB");
  return rgb == shaderSetups.end() ? kNone : rgb->second;
}

std::vector<std::string> DeclaredImageSamplers(const qelengine::ShaderSetup& setup, int32_t first,
                                               int32_t last) {
  // Read from the setup's own few textures: a range asked for may be as wide as an int, and each
  // name looked up would be interned for good.
  constexpr std::string_view kPrefix = "samplerImage";
  // Keyed by number, so the names come out in numeric order whatever order the setup lists them
  // in, and "samplerImage10" follows "samplerImage2". A number met twice keeps its first entry.
  std::map<int32_t, std::string> declared;
  for (int32_t t = 0; t < setup.NumTextures(); ++t) {
    if (setup.TextureBindStage(t) != ShaderStage::FS) continue;
    const char* text = setup.TextureName(t).CStr();
    const std::string_view name = text != nullptr ? text : "";
    if (!name.starts_with(kPrefix)) continue;
    const std::string_view number = name.substr(kPrefix.size());
    int32_t index = 0;
    // from_chars stops at the first character that does not belong to the number and reports
    // overflow instead of wrapping. "samplerImage2x" is dropped because the end is not reached,
    // "samplerImage" because it has no digits, and "samplerImage02" because 2 spells back as "2".
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
    // Only the names the range would spell: "samplerImage" and the index as std::to_string has it.
    if (error != std::errc() || end != number.data() + number.size() ||
        std::to_string(index) != number || index < first || index > last) {
      continue;
    }
    declared.emplace(index, name);
  }
  std::vector<std::string> names;
  names.reserve(declared.size());
  for (auto& [index, name] : declared) names.push_back(std::move(name));
  return names;
}

MeshData BuildCubePanoramaSphere(const qelengine::VertexLayout& layout) {
  return BuildSphere(1.0f, 100, 50, layout, 0, ImageLayout(0), HalfTurnAboutY());
}

MeshData BuildCubeEquiPlane(const EquiRenderObject::Setup& setup,
                            const qelengine::VertexLayout& layout) {
  // A negative slice count is raised to 0 before the cast; -1 would otherwise become 4294967295
  // slices.
  return BuildPlane(setup.radius, static_cast<uint32_t>(std::max(setup.slices, 0)), setup.stacks,
                    layout, glm::mat3(1.0f));
}

void ApplyCubeEquiPlaneVertexParams(qelengine::Gfx& gfx, qelengine::Camera& camera,
                                    const glm::mat4& model) {
  const glm::mat4 mvp = camera.GetProjectionMatrix() * camera.GetViewMatrix() * model;
  gfx.ApplyUniformBlock(ShaderStage::VS, 0, 0x9d16e7c6,
                        reinterpret_cast<const uint8_t*>(glm::value_ptr(mvp)), sizeof(mvp));
}

CubemapRenderObject::CubemapRenderObject(const std::string& name)
    : SphericalRenderObject(name), layout_(TexturedMeshLayout()) {
  cubeLayer_.panoWidth = -1;
  cubeLayer_.cubeWidthExtend = -1;
  ResetTexFormatBlock(texFormatParam_);
}

CubemapRenderObject::~CubemapRenderObject() = default;

std::vector<std::string> CubemapRenderObject::CubemapTextureNames(
    int32_t count, const std::map<std::string, qelengine::ShaderSetup>& shaderSetups) {
  const qelengine::ShaderSetup& setup = CubeRgbSetup(shaderSetups);
  if (count < 1) return {};
  // The range holds exactly `count` numbers, so comparing sizes also finds gaps: with a count of 3
  // and only 0 and 2 declared, two names come back and the frame is refused.
  std::vector<std::string> names = DeclaredImageSamplers(setup, 0, count - 1);
  if (static_cast<int32_t>(names.size()) == count) return names;
  // The count is the frame's: a frame of more textures than the programs sample (four) is
  // refused.
  LOG(E) << "texture render object: " << Name()
         << " no pre-defined texture name, require override TextureNames()";
  return {};
}

std::vector<std::string> CubemapRenderObject::TextureNames(int32_t count) {
  return CubemapTextureNames(count, Setups());
}

// Returns 0 on success and -1 for an empty mesh or a pipeline that could not be set up.
// `culledFace` has to suit the winding of the mesh: the sphere comes with Back, the rectangle with
// Front.
int CubemapRenderObject::SetupMeshPipeline(const MeshData& mesh, qelengine::Face::Code culledFace) {
  if (mesh.Setup.NumVertices == 0) return -1;
  drawResources_.Meshes[0] = gfx().CreateMesh(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
  return SetupPipelineGroup(PanoramaPipelineSetup(gfx(), layout_, culledFace)) ? 0 : -1;
}

void CubemapRenderObject::ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) {
  ApplyTexFormatBlock(texFormatParam_, mediaTexture);
}

glm::vec4 CubemapRenderObject::LayerParams() const {
  if (!cubeLayer_.IsValid()) return glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
  return glm::vec4(static_cast<float>(cubeLayer_.type), cubeLayer_.cubeWidth,
                   cubeLayer_.extendWidth, static_cast<float>(cubeLayer_.cubeWidthReal));
}

CubemapPanoramaRenderObject::CubemapPanoramaRenderObject(const std::string& name)
    : CubemapRenderObject(name) {}

CubemapPanoramaRenderObject::~CubemapPanoramaRenderObject() = default;

int CubemapPanoramaRenderObject::SetupResources() {
  return SetupMeshPipeline(BuildCubePanoramaSphere(layout_), qelengine::Face::Back);
}

void CubemapPanoramaRenderObject::UpdateParams(qelengine::Camera* camera, bool /*paramsDirty*/) {
  gfx().ApplyDrawResources(drawResources_);
  // The sphere rotation is part of the model matrix here, so the fragment block below carries the
  // identity in 0 to 3; rotating in both places would turn the picture twice.
  ApplyCubePanoramaVertexParams(gfx(), *camera, GetWorldMatrix() * GetSphereRotation());
  glm::vec4 fs[10] = {};
  for (int c = 0; c < 4; ++c) fs[c][c] = 1.0f;
  fs[9] = LayerParams();
  gfx().ApplyUniformBlock(ShaderStage::FS, 1, 0xea706f8a, reinterpret_cast<const uint8_t*>(fs),
                          sizeof(fs));
  // quat_cast expects a pure rotation, so the sphere rotation must be free of scale.
  const glm::quat sphere = glm::quat_cast(glm::mat3(GetSphereRotation()));
  appliedStablizationQuat_ = glm::inverse(camera->Quaternion()) * sphere * GetStablizationQuat();
}

std::map<std::string, qelengine::ShaderSetup> CubemapPanoramaRenderObject::ShaderSetups() {
  return FrameProgramSetups("CubemapPanoramaProgram");
}

CubemapEquiPlaneRenderObject::CubemapEquiPlaneRenderObject(const EquiRenderObject::Setup& setup,
                                                           const std::string& name)
    : CubemapRenderObject(name), setup_(setup) {}

CubemapEquiPlaneRenderObject::~CubemapEquiPlaneRenderObject() = default;

CubemapEquiPlaneRenderObject* CubemapEquiPlaneRenderObject::CreateObject(
    const RenderModelType& type, int32_t streamIndex) {
  auto* object = new CubemapEquiPlaneRenderObject(EquiRenderObject::SetupFrom(type, streamIndex),
                                                  "CubemapEqui");
  object->fixedBoxFilteringSize_ = type.fixedBoxFilteringSize_;
  object->fractionalBoxSize_ = type.boxFilteringParam_;
  return object;
}

int CubemapEquiPlaneRenderObject::SetupResources() {
  return SetupMeshPipeline(BuildCubeEquiPlane(setup_, layout_), qelengine::Face::Front);
}

void CubemapEquiPlaneRenderObject::UpdateParams(qelengine::Camera* camera, bool /*paramsDirty*/) {
  gfx().ApplyDrawResources(drawResources_);
  ApplyCubeEquiPlaneVertexParams(gfx(), *camera, GetWorldMatrix());
  glm::vec4 fs[10] = {};
  // The rectangle stays put and the rotation is applied in the fragment block instead, hence the
  // inverse. The panorama has its half turn about y built into the sphere mesh; the plane is built
  // with the identity, so the half turn is added here.
  const glm::mat4 rotation = HalfTurnAboutY() * glm::inverse(GetSphereRotation());
  for (int c = 0; c < 4; ++c) fs[c] = rotation[c];
  fs[9] = LayerParams();
  gfx().ApplyUniformBlock(ShaderStage::FS, 1, 0xea706f8a, reinterpret_cast<const uint8_t*>(fs),
                          sizeof(fs));
  // The whole picture is unrolled whichever way the camera looks, so unlike in the panorama
  // neither the camera's orientation nor the stabilisation quaternion enters.
  appliedStablizationQuat_ = glm::inverse(glm::quat_cast(glm::mat3(GetSphereRotation())));
}

std::map<std::string, qelengine::ShaderSetup> CubemapEquiPlaneRenderObject::ShaderSetups() {
  return FrameProgramSetups("CubemapEquiPlaneProgram");
}

}  // namespace qelrender
