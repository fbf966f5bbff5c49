/*
 * Draws tiled cube-map video, in which slices of one pyramid level are packed into atlas textures
 * next to an optional background. UpdateMediaTextures takes over a frame's tile description;
 * CubeTextureNames picks the sampler names from it, and UpdateParams turns its slice list into a
 * 1024 by 1 index map. The panorama and the equi-plane call that shared UpdateParams first, then
 * apply the vertex block and, through ApplyFragmentParams, the fragment block. SetupResources has
 * to come earlier, as it creates the mesh, the pipeline and the index map texture.
 */
#include "render/object/cubetile_render_object.h"

#include <utility>

#include <glm/gtc/type_ptr.hpp>

#include "base/log.h"
#include "render/object/cubemap_render_object.h"
#include "render/shaders/program_catalogue.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;

// Marks a slice the frame lacks. A slice that is there is stored as its list position over 65535,
// so position 0 gives 0.0 and position 100 about 0.0015, far below this mark.
constexpr float kMissingSlice = 65535.0f;

// The number of textures a description calls for: one for the background if the layer has a type,
// plus the atlases.
int32_t ValidTextureCount(const tvq::VideoFrameMeta& meta) {
  return (meta.layer.type != tvq::kDynsLayerNone ? 1 : 0) + meta.tileTextureCount;
}

}  // namespace

CubeTileRenderObject::CubeTileRenderObject(const std::string& name)
    : SphericalRenderObject(name), layout_(TexturedMeshLayout()) {
  sliceMapData_.fill(kMissingSlice);
  sliceIndex_.reserve(kSliceMapWidth);
  previousSliceIndex_.reserve(kSliceMapWidth);
  ResetTexFormatBlock(texFormatParam_);
}

CubeTileRenderObject::~CubeTileRenderObject() = default;

bool CubeTileRenderObject::IsFrameTextureDataValid(const std::shared_ptr<FrameTextureData>& frame) {
  if (frame == nullptr || frame->GetTextureCount() == 0) return false;
  for (const TextureData& entry : frame->GetTextureDatas()) {
    if (!entry.frameMeta.IsValid()) return false;
  }
  return true;
}

bool CubeTileRenderObject::UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                                               const tvq::ClipTime& clipTime) {
  if (frame == nullptr || frame->GetTextureCount() == 0) {
    LOG(E) << "cube tile object " << Name() << " got a frame without entries";
    return false;
  }
  // The first entry's description stands for the whole frame; the other entries are not looked at
  // here.
  const tvq::VideoFrameMeta& meta = frame->GetTextureData(0).frameMeta;
  if (!meta.IsValid()) {
    LOG(E) << "Check failed (multiTileParam_.IsValid())";
    return false;
  }
  // The base names the textures from the new description; should it refuse the frame, the
  // previous description and slice list come back. The copies reuse their storage from frame to
  // frame.
  previousMultiTileParam_ = multiTileParam_;
  previousSliceIndex_.assign(sliceIndex_.begin(), sliceIndex_.end());
  multiTileParam_ = meta;
  // A frame without a slice list leaves the old list in sliceIndex_. UpdateParams therefore also
  // looks at the list inside the new description and leaves the index map alone when that one is
  // empty.
  if (!meta.sideData.sliceIndexes.empty()) {
    sliceIndex_.assign(meta.sideData.sliceIndexes.begin(), meta.sideData.sliceIndexes.end());
  }
  if (!SphericalRenderObject::UpdateMediaTextures(frame, clipTime)) {
    // Swapping avoids a second copy: the refused description ends up in the previous members,
    // which the next call overwrites.
    std::swap(multiTileParam_, previousMultiTileParam_);
    sliceIndex_.swap(previousSliceIndex_);
    return false;
  }
  return true;
}

std::vector<std::string> CubeTileRenderObject::CubeTextureNames(
    int32_t count, const std::map<std::string, qelengine::ShaderSetup>& shaderSetups) {
  const qelengine::ShaderSetup& setup = CubeRgbSetup(shaderSetups);
  if (count < 1) return {};
  // Sampler 0 belongs to the background. Three textures including one take the numbers 0 to 2,
  // while three atlases without one take 1 to 3, so the first atlas is number 1 either way.
  const int32_t background = multiTileParam_.layer.type != tvq::kDynsLayerNone ? 1 : 0;
  if (count != ValidTextureCount(multiTileParam_)) {
    LOG(E) << "Check failed (texCount == validTextureCount) got:" << count
           << " expected:" << ValidTextureCount(multiTileParam_);
    return {};
  }
  // Three atlases are the most, so four textures pass only when one of them is the background.
  if (count > 3 + background) {
    LOG(E) << "Check failed (texCount <= supportTexCount) " << count;
    return {};
  }
  // Without a background the atlases start at "samplerImage1".
  std::vector<std::string> names = DeclaredImageSamplers(setup, 1 - background, count - background);
  if (static_cast<int32_t>(names.size()) == count) return names;
  LOG(E) << "texture render object: " << Name()
         << " no pre-defined texture name, require override TextureNames()";
  return {};
}

std::vector<std::string> CubeTileRenderObject::TextureNames(int32_t count) {
  return CubeTextureNames(count, Setups());
}

int CubeTileRenderObject::SetupMeshPipeline(const MeshData& mesh,
                                            qelengine::Face::Code culledFace) {
  if (mesh.Setup.NumVertices == 0) return -1;
  drawResources_.Meshes[0] = gfx().CreateMesh(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
  if (!SetupPipelineGroup(PanoramaPipelineSetup(gfx(), layout_, culledFace))) return -1;
  // Holds one float per slice of the level and is rewritten as frames change. Nearest filtering
  // keeps neighbouring entries apart: a blend of a list position and the missing mark would name
  // no slice.
  qelengine::TextureSetup map = qelengine::TextureSetup::Empty2D(
      kSliceMapWidth, 1, 1, qelengine::PixelFormat::R32F, qelengine::Usage::Stream);
  map.Sampler.MinFilter = qelengine::TextureFilterMode::Nearest;
  map.Sampler.MagFilter = qelengine::TextureFilterMode::Nearest;
  map.Sampler.WrapV = qelengine::TextureWrapMode::ClampToEdge;
  sliceMap_ = gfx().CreateTexture(map);
  // Failing here is fatal, unlike the empty mesh and the refused pipeline above, which return -1.
  CHECK(sliceMap_.IsValid());
  return 0;
}

void CubeTileRenderObject::UpdateParams(qelengine::Camera* /*camera*/, bool paramsDirty) {
  const tvq::FrameSideData& tiles = multiTileParam_.sideData;
  if (!sliceIndex_.empty() && !tiles.sliceIndexes.empty() && tiles.pyrLevelIdx >= 0) {
    // The map is rebuilt and uploaded only when the params are dirty; the binding further down is
    // renewed on every call that has slices.
    if (paramsDirty) {
      const int32_t start =
          CubeMapUtils::GetSliceStartIdx(tiles.tiling.pyramidLayers, tiles.pyrLevelIdx);
      sliceMapData_.fill(kMissingSlice);
      // With a negative start the map stays filled with the missing mark and is still uploaded, so
      // the slices of an earlier frame do not linger in the texture.
      if (start >= 0) {
        for (size_t i = 0; i < sliceIndex_.size(); ++i) {
          // Slices are numbered over all levels; the map holds this level's alone. A frame's
          // number may lie as far below the start as 32 bits go.
          const int64_t entry = int64_t{sliceIndex_[i]} - start;
          if (entry < 0 || entry >= kSliceMapWidth) {
            LOG(E) << "Check failed (CHECK_OP(sliceIndex_[i] , sliceMapData_.size(), <)) ("
                   << sliceIndex_[i] << " , " << kSliceMapWidth << ")";
            continue;
          }
          // In a level that starts at slice 24, a list whose position 2 names slice 30 sets
          // element 6 to 2/65535. If a slice is listed twice, the later position stands.
          sliceMapData_[static_cast<size_t>(entry)] = static_cast<float>(i) / 65535.0f;
        }
      }
      qelengine::ImageDataInfo info;
      info.NumFaces = 1;
      info.NumMipMaps = 1;
      info.Sizes[0][0] = static_cast<int32_t>(sizeof(sliceMapData_));
      gfx().UpdateTexture(sliceMap_, sliceMapData_.data(), info);
    }
    BindTexture(ShaderStage::FS, "sliceIndexMap", sliceMap_);
  }
  // Comes after the index map is bound and before the uniform blocks, which the derived classes
  // apply once this returns.
  gfx().ApplyDrawResources(drawResources_);
}

void CubeTileRenderObject::ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) {
  ApplyTexFormatBlock(texFormatParam_, mediaTexture);
}

// Fills the same slot and block id as the untiled cube-map objects, but with tile parameters
// worked out by CubeMapUtils from the current description in place of the layer record.
void CubeTileRenderObject::ApplyFragmentParams(const glm::mat4& rotation) {
  CubeTilePanoramaFSParam fs;
  for (int c = 0; c < 4; ++c) fs.v[c] = rotation[c];
  CubeMapUtils::UpdateParam(fs, multiTileParam_, kSliceMapWidth);
  gfx().ApplyUniformBlock(ShaderStage::FS, 1, 0xea706f8a, reinterpret_cast<const uint8_t*>(fs.v),
                          sizeof(fs.v));
}

CubeTilePanoramaRenderObject::CubeTilePanoramaRenderObject(const std::string& name)
    : CubeTileRenderObject(name) {}

int CubeTilePanoramaRenderObject::SetupResources() {
  return SetupMeshPipeline(BuildCubePanoramaSphere(layout_), qelengine::Face::Back);
}

void CubeTilePanoramaRenderObject::UpdateParams(qelengine::Camera* camera, bool paramsDirty) {
  CubeTileRenderObject::UpdateParams(camera, paramsDirty);
  ApplyCubePanoramaVertexParams(gfx(), *camera, GetWorldMatrix() * GetSphereRotation());
  // The identity, because the model matrix above already holds the sphere rotation.
  ApplyFragmentParams(glm::mat4(1.0f));
  const glm::quat sphere = glm::quat_cast(glm::mat3(GetSphereRotation()));
  appliedStablizationQuat_ = glm::inverse(camera->Quaternion()) * sphere * GetStablizationQuat();
}

std::map<std::string, qelengine::ShaderSetup> CubeTilePanoramaRenderObject::ShaderSetups() {
  return FrameProgramSetups("CubeTilePanoramaProgram");
}

CubeTileEquiPlaneRenderObject::CubeTileEquiPlaneRenderObject(const EquiRenderObject::Setup& setup,
                                                             const std::string& name)
    : CubeTileRenderObject(name), setup_(setup) {}

CubeTileEquiPlaneRenderObject* CubeTileEquiPlaneRenderObject::CreateObject(
    const RenderModelType& type, int32_t streamIndex) {
  auto* object = new CubeTileEquiPlaneRenderObject(EquiRenderObject::SetupFrom(type, streamIndex),
                                                   "CubeEquiSlice");
  object->fixedBoxFilteringSize_ = type.fixedBoxFilteringSize_;
  object->fractionalBoxSize_ = type.boxFilteringParam_;
  return object;
}

int CubeTileEquiPlaneRenderObject::SetupResources() {
  return SetupMeshPipeline(BuildCubeEquiPlane(setup_, layout_), qelengine::Face::Front);
}

void CubeTileEquiPlaneRenderObject::UpdateParams(qelengine::Camera* camera, bool paramsDirty) {
  CubeTileRenderObject::UpdateParams(camera, paramsDirty);
  ApplyCubeEquiPlaneVertexParams(gfx(), *camera, GetWorldMatrix());
  // The model matrix of the rectangle leaves the sphere rotation out, so it goes in here,
  // inverted, together with the half turn that the plane mesh does not have.
  ApplyFragmentParams(HalfTurnAboutY() * glm::inverse(GetSphereRotation()));
  appliedStablizationQuat_ = glm::inverse(glm::quat_cast(glm::mat3(GetSphereRotation())));
}

std::map<std::string, qelengine::ShaderSetup> CubeTileEquiPlaneRenderObject::ShaderSetups() {
  return FrameProgramSetups("CubeTileEquiPlaneProgram");
}

}  // namespace qelrender
