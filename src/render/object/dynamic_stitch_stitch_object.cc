/*
 * Draws the panorama flat on a plane, with the fragment program finding the lens position of each
 * pixel through the dynamic-stitch maps. SetupResources() prepares plane, map textures and
 * pipelines, UpdateMediaTextures() accepts a frame with its maps, and UpdateParams() hands the
 * rotation to the fragment stage for a draw. The maps can come from the frame, from the stitcher,
 * or from a stitch result held by the object itself. SetRenderParams() chooses the output layout,
 * which is read again at each draw.
 */
#include "render/object/dynamic_stitch_stitch_object.h"

#include <algorithm>
#include <cmath>

#include "asset/calibration/offset_util.h"
#include "base/log.h"
#include "engine/gfx/gfx_module_state.h"
#include "render/object/equi_render_object.h"
#include "render/object/geometry_builder.h"
#include "render/shaders/program_catalogue.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;

constexpr uint32_t kVSParamHash = 0x6cafa8a9;
constexpr uint32_t kFSParamHash = 0xa888a79f;

}  // namespace

DynamicStitchDoubleFisheyeStitchObject::DynamicStitchDoubleFisheyeStitchObject(
    const Setup& setup, const std::string& name)
    : DynamicStitchDoubleFisheyeStitchObject(setup, name, false, 0) {}

// The offset decides the lens count whenever there is one; the `lensCount` argument counts only
// without it. The shorter constructor passes 0, so an object made that way without an offset has
// the fisheye alpha, fusion and colour adjustment all off.
DynamicStitchDoubleFisheyeStitchObject::DynamicStitchDoubleFisheyeStitchObject(
    const Setup& setup, const std::string& name, bool useOwnStitchResult, int32_t lensCount)
    : FisheyeRenderObject(setup, name),
      twoTextures_(setup.imageLayout == 2),
      offset_(setup.offset),
      lensCount_(setup.offset.empty()
                     ? lensCount
                     : static_cast<int32_t>(OffsetUtil::GetLensCount(setup.offset))),
      useOwnStitchResult_(useOwnStitchResult) {
  fisheyeAlphaEnable_ = setup.stitchOptimize && lensCount_ == 2;
  // Columns 0 to 3 stay identity, since UpdateParams() replaces only 4 to 7. In the fragment block
  // the rotation fills 0 to 3, the map sizes 4 and the output switches 5.
  vsParam_.SetColumns(0, glm::mat4(1.0f));
  vsParam_.SetColumns(4, glm::mat4(1.0f));
  fsParam_.SetColumns(0, glm::mat4(1.0f));
}

DynamicStitchDoubleFisheyeStitchObject::~DynamicStitchDoubleFisheyeStitchObject() = default;

void DynamicStitchDoubleFisheyeStitchObject::SetImageFusionEnable(bool enable) {
  imageFusionEnable_ = DynamicStitchMaps::ImageFusionSwitch(lensCount_, enable);
}

void DynamicStitchDoubleFisheyeStitchObject::SetColorAdjustEnable(bool enable) {
  colorAdjustEnable_ = DynamicStitchMaps::ColorAdjustSwitch(lensCount_, enable);
}

bool DynamicStitchDoubleFisheyeStitchObject::SetRenderParams(const tvq::DynsCubeInfo& params) {
  // The face scale is (width + offset) / width.
  const float scale = (params.cubeWidth + params.extendWidth) / params.cubeWidth;
  // A width of 512 with an offset of 8 gives 520 / 512 = 1.015625 and passes. Writing the test as
  // a negated comparison also refuses a NaN width, and isfinite() catches an infinite offset.
  // Other output types are not checked.
  if (params.type == tvq::kDynsLayerEquiAngularCubeMap &&
      (!(params.cubeWidth > 0.0f) || !std::isfinite(scale))) {
    LOG(E) << "cube map output needs a positive cube width, got " << params.cubeWidth
           << " with offset " << params.extendWidth;
    return false;
  }
  // Stored only after the check, so a refused call leaves the earlier parameters in force.
  renderParams_ = params;
  return true;
}

// Create() and Gather() must see the same switches, because the textures are sized from the first
// call and the frame's maps are checked under the second. The object's own stitch result is not
// part of the settings; it is handed to Gather() directly.
DynamicStitchMaps::Settings DynamicStitchDoubleFisheyeStitchObject::MapSettings() const {
  return DynamicStitchMaps::For(setup_, lensCount_, fisheyeAlphaEnable_, colorAdjustEnable_,
                                imageFusionEnable_, useExternalMap_);
}

int DynamicStitchDoubleFisheyeStitchObject::SetupResources() {
  const qelengine::VertexLayout layout = TexturedMeshLayout();
  // Clamped before the cast, since -1 as uint32_t would ask for 4294967295 slices.
  const MeshData mesh = BuildPlane(setup_.radius, static_cast<uint32_t>(std::max(setup_.slices, 0)),
                                   setup_.stacks, layout, glm::mat3(1.0f));
  // Stops a plane without vertices before a mesh is created from it.
  if (mesh.Setup.NumVertices == 0) return -1;
  drawResources_.Meshes[0] = gfx().CreateMesh(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());

  if (!maps_.Create(&gfx(), MapSettings())) return -1;

  qelengine::PipelineSetup pipeline;
  pipeline.Layouts[0] = layout;
  pipeline.PrimType = qelengine::PrimitiveType::Triangles;
  // Depth format and sample count have to match the target that is drawn into. Without an explicit
  // target format they follow the default setup, with one sample when there is no gfx state to
  // ask.
  if (renderTargetFormat_) {
    pipeline.BlendState.DepthFormat = renderTargetFormat_->depthFormat;
    pipeline.RasterizerState.SampleCount = static_cast<int32_t>(renderTargetFormat_->sampleCount);
  } else {
    pipeline.BlendState.DepthFormat = qelengine::PixelFormat::DEPTH;
    const qelengine::_priv::gfxModuleState* state = gfx().GetState();
    pipeline.RasterizerState.SampleCount = state ? state->gfxSetup.SampleCount : 1;
  }
  if (!SetupPipelineGroup(pipeline)) return -1;

  fsParam_[4].x = static_cast<float>(setup_.mapWidth);
  fsParam_[4].y = static_cast<float>(setup_.mapHeight);
  // Both lenses lie side by side in the fisheye alpha map, hence the doubled width: an output of
  // 960 x 960 per lens gives 1920 x 960. When disabled, 1 x 1 is the size of the placeholder
  // texture.
  fsParam_[4].z = fisheyeAlphaEnable_ ? static_cast<float>(2 * setup_.outputWidth) : 1.0f;
  fsParam_[4].w = fisheyeAlphaEnable_ ? static_cast<float>(setup_.outputHeight) : 1.0f;
  return 0;
}

bool DynamicStitchDoubleFisheyeStitchObject::IsFrameTextureDataValid(
    const std::shared_ptr<FrameTextureData>& frame) {
  return frame != nullptr && frame->GetTextureCount() == (twoTextures_ ? 2 : 1);
}

bool DynamicStitchDoubleFisheyeStitchObject::UpdateMediaTextures(
    const std::shared_ptr<FrameTextureData>& frame, const tvq::ClipTime& clipTime) {
  // A frame the programs cannot draw is refused by the base before anyone stitches it.
  if (!HasPipelineFor(frame)) return FisheyeRenderObject::UpdateMediaTextures(frame, clipTime);
  DynamicStitchMaps::FrameMaps maps;
  // Runs before the base class takes the picture, so a frame with unusable maps changes nothing on
  // the GPU. The object's own result, when in use, takes the place of the uv and alpha lookup maps
  // only; the other maps are still gathered from the frame or the fusion.
  if (!maps_.Gather(frame, clipTime, stitcher_.get(), fusion_.get(),
                    useOwnStitchResult_ ? &ownStitchResult_ : nullptr, MapSettings(), &maps)) {
    return false;
  }
  if (!FisheyeRenderObject::UpdateMediaTextures(frame, clipTime)) return false;
  if (!maps_.Upload(maps)) return false;
  // Set after both uploads have succeeded, so that the orientation never runs ahead of the
  // picture. No stitch result is kept beyond this, as the plane has no map switch between frames.
  stabQuat_ = maps.stitch.calmtrackQuat;
  maps_.Bind(*this, ShaderStage::FS);
  return true;
}

void DynamicStitchDoubleFisheyeStitchObject::UpdateParams(qelengine::Camera* camera,
                                                          bool /*paramsDirty*/) {
  const glm::mat4 stabilization = GetStablizationMatrix();
  const glm::quat directional = GetDirectionalQuat();
  // Stabilisation applies first, then the directional rotation; the quaternion at the end of this
  // method repeats that order.
  const glm::mat4 orientation = QuatToMatrix(directional) * stabilization;
  gfx().ApplyDrawResources(drawResources_);
  // The plane itself gets only camera and world matrix. Stabilisation goes into the fragment
  // lookup instead, so the panorama turns within the plane while the plane stays where it is.
  vsParam_.SetColumns(4,
                      camera->GetProjectionMatrix() * camera->GetViewMatrix() * GetWorldMatrix());
  gfx().ApplyUniformBlock(ShaderStage::VS, 0, kVSParamHash,
                          reinterpret_cast<const uint8_t*>(vsParam_.Active()), vsParam_.kBytes);
  // The lookup runs backwards, from an output direction to the source, so it needs the inverse of
  // the whole rotation. A turn of 30 degrees about Y is looked up at -30, which the half turn
  // makes 150.
  fsParam_.SetColumns(0, HalfTurnAboutY() * glm::inverse(GetSphereRotation() * orientation));
  // Width and offset go up unscaled for any output type; y tells the program whether the cube map
  // layout applies.
  fsParam_[5] = glm::vec4(colorAdjustEnable_ ? 1.0f : 0.0f, RendersCubemap() ? 1.0f : 0.0f,
                          renderParams_.cubeWidth, renderParams_.extendWidth);
  gfx().ApplyUniformBlock(ShaderStage::FS, 1, kFSParamHash,
                          reinterpret_cast<const uint8_t*>(fsParam_.Active()), fsParam_.kBytes);
  // The same product that is inverted above, as a quaternion and without the half turn. The camera
  // is left out because it moves only the plane. quat_cast needs the sphere rotation to be free of
  // scale.
  const glm::quat sphere = glm::quat_cast(glm::mat3(GetSphereRotation()));
  appliedStablizationQuat_ = sphere * directional * GetStablizationQuat();
}

std::map<std::string, qelengine::ShaderSetup>
DynamicStitchDoubleFisheyeStitchObject::ShaderSetups() {
  return FrameProgramSetups(twoTextures_ ? "DynamicStitchDoubleFisheye2TextureStitchProgram"
                                         : "DynamicStitchDoubleFisheyeStitchProgram");
}

void DynamicStitchDoubleFisheyeStitchObject::ApplyUniforms(
    const std::shared_ptr<MediaTexture>& mediaTexture) {
  if (mediaTexture == nullptr) return;
  ApplyTexFormatParam(mediaTexture);
}

// The orientation from the last accepted frame counts only while stabilisation is valid;
// otherwise, and before any frame, the base class answers.
glm::quat DynamicStitchDoubleFisheyeStitchObject::GetStablizationQuat() {
  if (IsStablizationValid() && stabQuat_) return *stabQuat_;
  return FisheyeRenderObject::GetStablizationQuat();
}

}  // namespace qelrender
