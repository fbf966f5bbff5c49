/*
 * Renders the base object's sphere offscreen, then shows that picture through a warped quad.
 * SetupResources has to succeed first, as it makes the pool, the quad and the pipeline. Before the
 * scene's pass, OnBeforeRenderPass checks the camera and viewport, swaps the pooled item and draws
 * the sphere into it. Inside the pass, OnRender samples what was left in passItem_ and gives the
 * shader passSize_. The checks return before the swap, so a refused frame leaves both describing
 * the last picture.
 */
#include "render/object/pov_render_object.h"

#include <cmath>

#include "base/log.h"
#include "engine/gfx/gfx_module_state.h"
#include "render/object/geometry_builder.h"
#include "render/shaders/program_catalogue.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;

// 4:3, the one camera aspect accepted, and below it 16:9, the content shape that PovTargetSize
// assumes.
constexpr float kPovAspect = 1.3333334f;
constexpr float kWideAspect = 1.7777778f;
constexpr uint32_t kRemapVSHash = 0x9d16e7c6;
constexpr uint32_t kRemapFSHash = 0x547e2d6e;

}  // namespace

// Fits a 16:9 content box into the pass and sizes the target around it. With a 4:3 aspect, a 1920
// x 1080 pass keeps its width and gets round(1920 / 1.3333) = 1440 rows. An aspect wider than the
// box keeps the box's height instead: aspect 2 gives 2160 x 1080. Both sides must be above 0,
// because they are divided by.
glm::ivec2 PovTargetSize(float width, float height, float aspect) {
  float contentW = width, contentH = height;
  if (width / height >= kWideAspect) {
    contentW = std::round(height * kWideAspect);
  } else {
    contentH = std::round(width / kWideAspect);
  }
  float w = width, h = std::round(width / aspect);
  if (aspect > contentW / contentH) {
    w = std::round(contentH * aspect);
    h = contentH;
  }
  return {static_cast<int>(w), static_cast<int>(h)};
}

// The pool is null until the base's setup has succeeded once. The item goes back while its pool
// still exists.
template <class Sphere>
PovRenderObject<Sphere>::~PovRenderObject() {
  if (passPool_ != nullptr) {
    if (passItem_.pass.IsValid()) passPool_->ReturnPassItem(passItem_);
    passPool_->Clear();
  }
}

template <class Sphere>
int PovRenderObject<Sphere>::SetupResources() {
  if (const int status = Sphere::SetupResources(); status != 0) return status;
  if (passPool_ != nullptr) passPool_->Clear();
  // The old item came from the old pool; once emptied, it cannot be returned to the new one.
  passItem_ = {};
  passPool_ = std::make_unique<qelengine::RenderPassPool>(this->Context(), 2);

  const qelengine::VertexLayout layout = TexturedMeshLayout();
  const MeshData quad = BuildPlane(1.0f, 1, 1, layout, glm::mat3(1.0f));
  if (quad.Setup.NumVertices == 0) return -1;
  qelengine::Gfx& gfx = this->gfx();
  remapBindings_.Meshes[0] = gfx.CreateMesh(quad.Setup, quad.Data.Data(), quad.Data.Size());

  qelengine::PipelineSetup pipeline;
  pipeline.Layouts[0] = layout;
  pipeline.PrimType = qelengine::PrimitiveType::Triangles;
  pipeline.BlendState.BlendEnabled = true;
  pipeline.BlendState.SrcFactorRGB = qelengine::BlendFactor::SrcAlpha;
  pipeline.BlendState.DstFactorRGB = qelengine::BlendFactor::OneMinusSrcAlpha;
  pipeline.BlendState.SrcFactorAlpha = qelengine::BlendFactor::SrcAlpha;
  pipeline.BlendState.DstFactorAlpha = qelengine::BlendFactor::OneMinusSrcAlpha;
  pipeline.BlendState.ColorWriteMask = qelengine::PixelChannel::RGBA;
  pipeline.BlendState.DepthFormat = qelengine::PixelFormat::DEPTH;
  pipeline.DepthStencilState.DepthWriteEnabled = true;
  pipeline.RasterizerState.CullFaceEnabled = false;
  const qelengine::_priv::gfxModuleState* state = gfx.GetState();
  // The quad is drawn in the scene's pass, whose sample count the pipeline has to match.
  pipeline.RasterizerState.SampleCount = state ? state->gfxSetup.SampleCount : 1;
  pipeline.BlendColor = glm::vec4(1.0f);
  pipeline.Shader = gfx.CreateShader(Remap::Setup());
  if (!pipeline.Shader.IsValid()) {
    LOG(E) << "failed create remap shader";
    return -1;
  }
  remapBindings_.Pipeline = gfx.CreatePipeline(pipeline);
  return remapBindings_.Pipeline.IsValid() ? 0 : -1;
}

template <class Sphere>
void PovRenderObject<Sphere>::OnBeforeRenderPass(qelengine::Camera* camera,
                                                 const glm::vec4& viewport) {
  Sphere::OnBeforeRenderPass(camera, viewport);
  auto* perspectiveCam = dynamic_cast<qelengine::PerspectiveCamera*>(camera);
  const int32_t povMode = this->GetSetup().povMode;
  if (perspectiveCam == nullptr) {
    LOG(E) << "pov mode: " << povMode << " needs a perspective camera";
    return;
  }
  const float aspect = perspectiveCam->GetAspect();
  // Leaves room for rounding in the aspect: 1.334 passes, 1.335 does not.
  if (std::abs(aspect - kPovAspect) > 0.001f || povMode != 1) {
    LOG(E) << "pov mode: " << povMode << " not support camera aspect: " << aspect;
    return;
  }
  if (passPool_ == nullptr) return;
  // The target must be a texture the device can make. A viewport is no larger than the largest
  // texture either, which also keeps the target's sides whole numbers of an int.
  const int32_t largest = this->gfx().QueryCapability(0);
  // NaN fails the comparisons, so it is refused too.
  const auto fits = [largest](float side) { return side > 0 && side <= float(largest); };
  glm::ivec2 size(0);
  if (fits(viewport.z) && fits(viewport.w)) size = PovTargetSize(viewport.z, viewport.w, aspect);
  if (!fits(float(size.x)) || !fits(float(size.y))) {
    LOG(E) << "pov mode: a viewport of " << viewport.z << " x " << viewport.w
           << " has no target of the largest texture (" << largest << ")";
    return;
  }
  // Returned before the fetch, so the object holds one item at most.
  if (passItem_.pass.IsValid()) {
    passPool_->ReturnPassItem(passItem_);
    passItem_ = {};
  }
  const qelengine::_priv::gfxModuleState* state = this->gfx().GetState();
  const bool multisample = state != nullptr && state->gfxSetup.SampleCount > 1;
  passItem_ = passPool_->FetchPassItem(size.x, size.y, true, multisample,
                                       qelengine::TextureWrapMode::ClampToEdge,
                                       qelengine::TextureFilterMode::Nearest);
  if (!passItem_.pass.IsValid()) return;
  qelengine::Gfx& gfx = this->gfx();
  gfx.BeginPass(passItem_.pass, qelengine::PassClearValues::Clear(glm::vec4(0, 0, 0, 1), 1.0f, 0));
  gfx.ApplyViewPort(0, 0, size.x, size.y, false);
  // GetFilteringBoxSize reads this height instead of the scene viewport's when the custom height
  // is in use, so it is set before the draw.
  this->SetCustomViewportHeight(static_cast<float>(size.y));
  // The qualified name skips virtual dispatch; a plain OnRender call would reach the override
  // below, which draws the quad.
  TextureRenderObject::OnRender(camera);
  gfx.EndPass();
  passSize_ = glm::vec2(size);
}

template <class Sphere>
int PovRenderObject<Sphere>::OnRender(qelengine::Camera* /*camera*/) {
  qelengine::Gfx& gfx = this->gfx();
  remapBindings_.FSTextures[0] = passItem_.passSetup.ColorAttachments[0].Texture;
  gfx.ApplyDrawResources(remapBindings_);
  gfx.ApplyUniformBlock(ShaderStage::VS, 0, kRemapVSHash,
                        reinterpret_cast<const uint8_t*>(&remapVSParam_), sizeof(remapVSParam_));
  // Target width, target height and a Y-flip flag: a flipped 1920 x 1440 target gives (1920, 1440,
  // 1, 0).
  remapFSParams_ = glm::vec4(passSize_, gfx.NeedsYFlip() ? 1.0f : 0.0f, 0.0f);
  gfx.ApplyUniformBlock(ShaderStage::FS, 0, kRemapFSHash,
                        reinterpret_cast<const uint8_t*>(&remapFSParams_), sizeof(remapFSParams_));
  gfx.Draw(0, 1);
  return 0;
}

// The template's members are defined here, not in the header, so each base in use is instantiated
// here; a further base needs its own line to link.
template class PovRenderObject<DynamicStatichDoubleFisheyeRenderObject>;
template class PovRenderObject<DynamicVertexSingleFisheyeRenderObject>;

PovDynamicStitchSingleFisheyeRenderObject::PovDynamicStitchSingleFisheyeRenderObject(
    const Setup& setup, const std::string& name)
    : PovRenderObject(setup, name) {}

PovDynamicStitchSingleFisheyeRenderObject::~PovDynamicStitchSingleFisheyeRenderObject() = default;

PovDynamicVertexSingleFisheyeRenderObject::PovDynamicVertexSingleFisheyeRenderObject(
    const Setup& setup, int32_t lensIndex)
    : PovRenderObject(setup, lensIndex, "DynamicVertexSingleFisheyeRenderObject") {}

PovDynamicVertexSingleFisheyeRenderObject::~PovDynamicVertexSingleFisheyeRenderObject() = default;

}  // namespace qelrender
