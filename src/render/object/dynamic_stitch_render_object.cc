/*
 * Draws fisheye frames on a sphere mesh whose vertex program reads lens coordinates from the
 * dynamic-stitch maps. SetupResources() builds the mesh, map textures and pipelines and writes the
 * uniform entries that stay fixed, so the switches and clip flags must be settled before it.
 * UpdateMediaTextures() then brings in a frame together with its maps, and UpdateParams() writes
 * the matrices and projection for a draw. The stitch results kept from an accepted frame feed the
 * stabilisation and the single-lens map switch of later draws.
 */
#include "render/object/dynamic_stitch_render_object.h"

#include "asset/calibration/offset_util.h"
#include "base/log.h"
#include "render/model/projection_util.h"
#include "render/object/equi_render_object.h"
#include "render/object/geometry_builder.h"
#include "render/shaders/program_catalogue.h"
#include "render/stitcher/dynamic_stitcher.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;

constexpr uint32_t kVSParamHash = 0xf5fd73d4;
// The fragment hash is picked by the same twoTextures_ flag that picks the program in
// ShaderSetups(), so block, hash and program have to change together.
constexpr uint32_t kFSParamHashOneTexture = 0x3582d075;
constexpr uint32_t kFSParamHashTwoTextures = 0xa3f9531b;

}  // namespace

DynamicStatichDoubleFisheyeRenderObject::DynamicStatichDoubleFisheyeRenderObject(
    const Setup& setup, const std::string& name)
    : FisheyeRenderObject(setup, name),
      twoTextures_(setup.imageLayout == 2),
      offset_(setup.offset),
      lensCount_(static_cast<int32_t>(OffsetUtil::GetLensCount(setup.offset))) {
  // The fisheye alpha map holds two lenses side by side, so any other lens count keeps the 1 x 1
  // placeholder even with stitchOptimize on.
  fisheyeAlphaEnable_ = setup.stitchOptimize && lensCount_ == 2;
  // Block layout in vec4 columns: matrices at 0-3, 4-7 and 10-13, scalars in 8 and 9 between them,
  // then scale and half extent in 14 and distance in 15. A matrix moved by one column would
  // overwrite its neighbours.
  vsParam_.SetColumns(0, glm::mat4(1.0f));
  vsParam_.SetColumns(4, glm::mat4(1.0f));
  vsParam_.SetColumns(10, glm::mat4(1.0f));
}

DynamicStatichDoubleFisheyeRenderObject::~DynamicStatichDoubleFisheyeRenderObject() = default;

void DynamicStatichDoubleFisheyeRenderObject::SetImageFusionEnable(bool enable) {
  imageFusionEnable_ = DynamicStitchMaps::ImageFusionSwitch(lensCount_, enable);
}

void DynamicStatichDoubleFisheyeRenderObject::SetColorAdjustEnable(bool enable) {
  colorAdjustEnable_ = DynamicStitchMaps::ColorAdjustSwitch(lensCount_, enable);
}

// Built afresh from the current switches for both Create() and Gather(). A switch flipped between
// the two would have frames checked under other settings than the textures were made with.
DynamicStitchMaps::Settings DynamicStatichDoubleFisheyeRenderObject::MapSettings() const {
  return DynamicStitchMaps::For(setup_, lensCount_, fisheyeAlphaEnable_, colorAdjustEnable_,
                                imageFusionEnable_, useExternalMap_);
}

int DynamicStatichDoubleFisheyeRenderObject::SetupResources() {
  const qelengine::VertexLayout layout = TexturedMeshLayout();
  const MeshData mesh = BuildSphere(setup_.radius, setup_.slices, setup_.stacks, layout, 0,
                                    setup_.imageLayout, glm::mat4(1.0f));
  if (mesh.Setup.NumVertices == 0) return -1;
  drawResources_.Meshes[0] = gfx().CreateMesh(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
  // UpdateParams() does not write columns 4 to 7, so the half turn is set once here.
  vsParam_.SetColumns(4, HalfTurnAboutY());

  // Has to precede the size query below, which reads the fisheye alpha texture made here.
  if (!maps_.Create(&gfx(), MapSettings())) return -1;

  if (!SetupPipelineGroup(PanoramaPipelineSetup(gfx(), layout, qelengine::Face::Back))) return -1;

  const glm::vec2 mapSize(static_cast<float>(setup_.mapWidth),
                          static_cast<float>(setup_.mapHeight));
  // Asking the texture instead of the settings covers the disabled case too: the placeholder then
  // gives 1 and 1 in z and w of fsParam_[0].
  const qelengine::TextureSetup fisheyeAlpha = gfx().QueryTextureSetup(maps_.fisheyeAlphaTexture);
  vsParam_[8].x = mapSize.x;
  vsParam_[8].y = mapSize.y;
  fsParam_[0] = glm::vec4(mapSize, static_cast<float>(fisheyeAlpha.Width),
                          static_cast<float>(fisheyeAlpha.Height));
  // A single lens clips by default through clipSingleLens_; a pair clips only when flag A or B is
  // set.
  const bool clip = clipFlagA_ || clipFlagB_ || (lensCount_ == 1 && clipSingleLens_);
  const float side = clipSidePositive_ ? 1.0f : -1.0f;
  // The two programs expect the side in different components. With the default flags, a pair in
  // two textures gets (0, -1, 0, 0), while a single lens in one texture gets (1, 1, -1, 0), its
  // second 1 marking the single lens.
  if (twoTextures_) {
    fsParam_[1] = glm::vec4(clip ? 1.0f : 0.0f, side, 0.0f, 0.0f);
  } else {
    fsParam_[1] = glm::vec4(clip ? 1.0f : 0.0f, lensCount_ == 1 ? 1.0f : 0.0f, side, 0.0f);
  }
  return 0;
}

bool DynamicStatichDoubleFisheyeRenderObject::IsFrameTextureDataValid(
    const std::shared_ptr<FrameTextureData>& frame) {
  return frame != nullptr && frame->GetTextureCount() == (twoTextures_ ? 2 : 1);
}

bool DynamicStatichDoubleFisheyeRenderObject::UpdateMediaTextures(
    const std::shared_ptr<FrameTextureData>& frame, const tvq::ClipTime& clipTime) {
  // A frame the programs cannot draw is refused by the base before anyone stitches it.
  if (!HasPipelineFor(frame)) return FisheyeRenderObject::UpdateMediaTextures(frame, clipTime);
  DynamicStitchMaps::FrameMaps maps;
  // Gathering uploads nothing, so a refusal here leaves the previous frame's picture and maps in
  // place.
  if (!maps_.Gather(frame, clipTime, stitcher_.get(), fusion_.get(), nullptr, MapSettings(),
                    &maps)) {
    return false;
  }
  // Fetched on the first stitched frame and asked for again only while the map is still null.
  // maps.stitched means that the stitcher made the maps, which is why stitcher_ can be used
  // without a null check.
  if (maps.stitched && lensCount_ == 1 && staticDewarpResult_.uvLookupMap == nullptr) {
    stitcher_->GetStaticDewarpCalmtrackMap(&staticDewarpResult_);
  }
  if (!FisheyeRenderObject::UpdateMediaTextures(frame, clipTime)) return false;
  if (!maps_.Upload(maps)) return false;
  // Reached only once picture and maps are both in, so the kept orientation and stitch result
  // belong to the frame that is drawn.
  stabQuat_ = maps.stitch.calmtrackQuat;
  maps_.Bind(*this, ShaderStage::VS);
  lastStitchResult_ = maps.stitch;
  return true;
}

// Called for every draw with a stitcher, but acts only when the type changes. The start value of
// lastStabType_ makes the first real type count as a change.
void DynamicStatichDoubleFisheyeRenderObject::SwitchUVLookupMap(int32_t stabType) {
  if (lensCount_ != 1 || stitcher_ == nullptr || stabType == lastStabType_) return;
  lastStabType_ = stabType;
  // Going from type 0 to -1 uploads the static map; going back to 0 restores the last frame's map
  // without stitching again.
  const StitchResult& source = stabType == -1 ? staticDewarpResult_ : lastStitchResult_;
  if (source.uvLookupMap == nullptr) return;
  if (maps_.UploadUVLookup(*source.uvLookupMap)) {
    BindTexture(ShaderStage::VS, "leftUVLookupMap", maps_.uvLookupTexture);
  }
}

void DynamicStatichDoubleFisheyeRenderObject::UpdateParams(qelengine::Camera* camera,
                                                           bool /*paramsDirty*/) {
  // Comes before ApplyDrawResources() so that a switched map and its binding are in place when the
  // resources are applied.
  if (stitcher_ != nullptr) SwitchUVLookupMap(stitcher_->GetStabType());
  gfx().ApplyDrawResources(drawResources_);
  const glm::mat4 stabilization = GetStablizationMatrix();
  const PaniniProjectionParams record = SceneProjectionRecord(camera);
  // Read right to left: stabilisation turns the sphere first, then the sphere rotation, then the
  // world matrix. Both projections below share this product, so a mix of them shows the same
  // orientation.
  const glm::mat4 model = GetWorldMatrix() * GetSphereRotation() * stabilization;
  vsParam_.SetColumns(0, record.matrix * model);
  // Only z and w change per draw; x and y keep the map size from SetupResources().
  vsParam_[8].z = colorAdjustEnable_ ? 1.0f : 0.0f;
  vsParam_[8].w = static_cast<float>(record.projectionType);
  vsParam_[9].x = static_cast<float>(record.secondProjectionType);
  vsParam_[9].y = static_cast<float>(record.mix);
  vsParam_.SetColumns(10, record.secondMatrix * model);
  vsParam_[14] = glm::vec4(record.scale, record.halfExtent);
  vsParam_[15].x = static_cast<float>(record.distance);
  gfx().ApplyUniformBlock(ShaderStage::VS, 0, kVSParamHash,
                          reinterpret_cast<const uint8_t*>(vsParam_.Active()), vsParam_.kBytes);
  fsParam_[0].x = static_cast<float>(setup_.mapWidth);
  fsParam_[0].y = static_cast<float>(setup_.mapHeight);
  gfx().ApplyUniformBlock(ShaderStage::FS, 1,
                          twoTextures_ ? kFSParamHashTwoTextures : kFSParamHashOneTexture,
                          reinterpret_cast<const uint8_t*>(fsParam_.Active()), fsParam_.kBytes);
  // quat_cast expects a pure rotation: the cast to mat3 drops any translation, but a scale in the
  // sphere rotation would spoil the result. Unlike the model matrix, this product includes the
  // inverse camera orientation.
  const glm::quat sphere = glm::quat_cast(glm::mat3(GetSphereRotation()));
  appliedStablizationQuat_ = glm::inverse(camera->Quaternion()) * sphere * GetStablizationQuat();
}

std::map<std::string, qelengine::ShaderSetup>
DynamicStatichDoubleFisheyeRenderObject::ShaderSetups() {
  return FrameProgramSetups(twoTextures_ ? "DynamicStitchDoubleFisheye2TextureRenderProgram"
                                         : "DynamicStitchDoubleFisheyeRenderProgram");
}

void DynamicStatichDoubleFisheyeRenderObject::ApplyUniforms(
    const std::shared_ptr<MediaTexture>& mediaTexture) {
  if (mediaTexture == nullptr) return;
  ApplyTexFormatParam(mediaTexture);
}

// stabQuat_ is empty until a first frame is accepted; until then the base class answers.
glm::quat DynamicStatichDoubleFisheyeRenderObject::GetStablizationQuat() {
  if (IsStablizationValid() && stabQuat_) return *stabQuat_;
  return FisheyeRenderObject::GetStablizationQuat();
}

}  // namespace qelrender
