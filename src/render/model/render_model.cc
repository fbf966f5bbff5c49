/*
 * Runs the part of a render model's life that does not depend on what it shows: binding the scene
 * to a context, keeping the current frames and drawing one pass. Init comes first, since gfx()
 * asserts a context and CanUpdateModel refuses without it. UpdateMediaTexture then stores the
 * frames and hands them to the derived model. Draw fits the content into the viewport and renders
 * the scene between BeginPass and EndPass on the render target. The derived model steps in through
 * OnInit, OnUpdateMediaTexture, UpdateViewport and OnAfterDraw.
 */
#include "render/model/render_model.h"

#include <cmath>
#include <cstdio>

#include "base/log.h"
#include "engine/core/app_context.h"
#include "engine/core/check.h"
#include "engine/gfx/gfx.h"
#include "render/model/graphics.h"

namespace qelrender {

std::string AddressText(const void* pointer) {
  if (pointer == nullptr) return "null";
  // The prefix 0x, two digits for each byte of the pointer and the terminating zero: 2 + 16 + 1 =
  // 19 characters with 8-byte pointers.
  char text[2 + 2 * sizeof(void*) + 1];
  std::snprintf(text, sizeof(text), "%p", pointer);
  return text;
}

RenderModel::RenderModel(const RenderModelType& type)
    : scene_("Scene", glm::vec3(0, 1, 0)), modelType_(type) {}

// Members go in reverse order: the frames, the filters, the type, then the scene.
RenderModel::~RenderModel() = default;

bool RenderModel::CanUpdateModel(const RenderModelType& type) {
  if (!IsInited()) {
    LOG(E) << "UpdateModel before Init";
    return false;
  }
  if (!SupportModel(type)) {
    LOG(E) << "render model cannot show type " << type.ToString();
    return false;
  }
  return true;
}

bool RenderModel::Init(qelengine::AppContext* context) {
  if (IsInited() && context == appContext_) return initResult_;
  // Set before OnInit, so the base IsInited already answers true inside it. A failed OnInit still
  // counts as initialised: the same context then gets the stored false back without another try.
  inited_ = true;
  appContext_ = context;
  scene_.Init(context);
  initResult_ = OnInit();
  return initResult_;
}

qelengine::Gfx& RenderModel::gfx() {
  QEL_ASSERT(this->appContext_);
  return *appContext_->gfx();
}

void RenderModel::SetPostFilters(const std::vector<std::shared_ptr<PostFilter>>& filters) {
  if (&filters != &postFilters_) postFilters_ = filters;
  std::string message;
  if (postFilters_.empty()) {
    message = " set empty list of filters.";
  } else {
    std::string names;
    for (const std::shared_ptr<PostFilter>& filter : postFilters_) {
      if (!names.empty()) names += ", ";
      names += filter ? filter->GetName() : "null";
    }
    message = " set post filters: " + names;
  }
  LOG(I) << "render model: " << AddressText(this) << message;
}

bool RenderModel::UpdateMediaTexture(const FrameList& frames, const tvq::ClipTime& clipTime) {
  currentFrames_ = frames;
  if (currentFrames_.empty()) return true;
  // The clip time comes from the first frame, not from the argument, and a null first frame leaves
  // the old time. Frames and time stay stored even when the derived model then answers false.
  if (currentFrames_.front()) currentClipTime_ = currentFrames_.front()->GetClipTime();
  return OnUpdateMediaTexture(currentFrames_, clipTime);
}

bool RenderModel::UpdateMediaTextureCopy(const FrameList& frames, const tvq::ClipTime& clipTime) {
  FrameList copies;
  copies.reserve(frames.size());
  for (const std::shared_ptr<FrameTextureData>& frame : frames) {
    // Null entries keep their place, so an index means the same frame in both lists.
    copies.push_back(frame ? std::make_shared<FrameTextureData>(*frame) : nullptr);
  }
  return UpdateMediaTexture(copies, clipTime);
}

int32_t RenderModel::GetCurrentMediaTextureSrcSerialId() const {
  if (currentFrames_.empty() || !currentFrames_.front()) {
    LOG(E) << "current texture is empty, please check you have set it";
    return -1;
  }
  return currentFrames_.front()->GetSrcSerialId();
}

int32_t RenderModel::GetEffectiveContentMode() {
  const int32_t mode = modelType_.GetContentMode();
  // The default is returned as it is, without the sphere mapping below and without asking
  // GetCategory, which fails a CHECK on types outside its ranges.
  if (mode == kContentModeDefault) return DefaultContentMode();
  if (modelType_.GetCategory() == 1) {
    if (mode == kContentModeFill) return kContentModeSphereFill;
    if (mode == kContentModeFit) return kContentModeSphereFit;
  }
  return mode;
}

glm::vec4 RenderModel::GetContentViewport(const glm::vec4& viewport) {
  int32_t mode = modelType_.GetContentMode();
  if (mode == kContentModeDefault) mode = DefaultContentMode();
  const float aspect = PreferredContentAspectRatio();
  const float x = viewport.x, y = viewport.y, w = viewport.z, h = viewport.w;
  glm::vec4 out = viewport;
  if (aspect == 0.0f) return out;
  if (mode == kContentModeFit || mode == kContentModeSphereFit) {
    // With aspect 1, a 1920 x 1080 viewport at 0, 0 gives width 1080 and x = 420. For a
    // whole-pixel viewport the ceil cannot pass the viewport's own size.
    if (w > h * aspect) {
      out.z = std::ceil(h * aspect);
      out.x = x + std::round((w - out.z) * 0.5f);
    } else if (h > w / aspect) {
      out.w = std::ceil(w / aspect);
      out.y = y + std::round((h - out.w) * 0.5f);
    }
  } else if (mode == kContentModeCover) {
    if (h * aspect > w) {
      out.z = std::floor(h * aspect);
      out.x = x - std::round((out.z - w) * 0.5f);
    } else if (w / aspect > h) {
      // With aspect 1, 1920 x 1080 at 0, 0 becomes 1920 high with y = -420, so the content
      // overhangs above and below.
      out.w = std::floor(w / aspect);
      out.y = y - std::round((out.w - h) * 0.5f);
    }
  }
  return out;
}

void RenderModel::Draw(const glm::vec4& viewport) {
  const glm::vec4 content = GetContentViewport(viewport);
  // The scene and the objects take whole pixels in an int.
  if (!IsPixelRectangle(viewport) || !IsPixelRectangle(content)) {
    LOG(E) << "render model " << AddressText(this) << ": a viewport of " << viewport.x << ", "
           << viewport.y << ", " << viewport.z << ", " << viewport.w << " (content " << content.x
           << ", " << content.y << ", " << content.z << ", " << content.w
           << ") is no rectangle of pixels";
    return;
  }
  UpdateViewport(viewport);
  const std::shared_ptr<qelengine::Camera> camera = GetCamera();
  // The scene gets the fitted rectangle, and gets it before OnBeforeRenderPass, which is passed
  // the caller's viewport instead.
  for (int i = 0; i < 4; ++i) scene_.viewport[i] = static_cast<int32_t>(std::lround(content[i]));
  scene_.OnBeforeRenderPass(camera.get(), viewport);
  qelengine::Gfx& graphics = gfx();
  QEL_ASSERT_MSG(renderTarget_ != nullptr, "SetRenderTarget before Draw");
  graphics.BeginPass(renderTarget_->pass, renderTarget_->clearValues);
  scene_.OnRender(camera.get());
  graphics.EndPass();
  scene_.OnAfterRenderPass(camera.get());
  OnAfterDraw();
}

}  // namespace qelrender
