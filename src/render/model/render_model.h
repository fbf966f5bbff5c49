// The base of the render models: an object that owns an engine scene, keeps the RenderModelType
// it was built for, takes the decoded frames of the footage and draws one pass of the scene into
// a render target when the host asks.
//
// Calling order: construct, Init with the application context, SetRenderTarget, then per frame
// UpdateMediaTexture followed by Draw. Interaction and the features are usable after Init.
//
// Render thread only: nothing here is locked. Always owned by a shared pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec4.hpp>

#include "engine/core/resource/id.h"
#include "engine/gfx/pass_setup.h"
#include "engine/scene/render_object.h"
#include "media/playlist/time/sample_time.h"
#include "render/model/frame_texture_data.h"
#include "render/model/render_model_type.h"

namespace qelengine {
class AppContext;
class Camera;
class Gfx;
class InteractionArea;
class InteractionDispatcher;
}  // namespace qelengine

namespace qelrender {

// Where Draw renders: a pass and what it does to its attachments when it begins.
struct RenderTarget {
  qelengine::Id pass = qelengine::Id::InvalidId();
  qelengine::PassClearValues clearValues;
};

// A filter of the host that runs after the model has drawn; the model only asks its name.
class PostFilter {
 public:
  virtual ~PostFilter() = default;
  virtual std::string GetName() const = 0;
};

// Content modes: how the content fits into the viewport.
enum ContentMode : int32_t {
  kContentModeDefault = 0,  // the model's DefaultContentMode
  kContentModeFit = 1,      // letterbox to the preferred aspect
  kContentModeFill = 2,     // the whole viewport
  kContentModeCover = 3,    // crop to the preferred aspect
  kContentModeSphereFill = 10,
  kContentModeSphereFit = 11,
};

using FrameList = std::vector<std::shared_ptr<FrameTextureData>>;

class RenderModel : public std::enable_shared_from_this<RenderModel> {
 public:
  explicit RenderModel(const RenderModelType& type);
  virtual ~RenderModel();
  RenderModel(const RenderModel&) = delete;
  RenderModel& operator=(const RenderModel&) = delete;

  // Rebuilds the model's objects for a new type of its family. False, after an error line and with
  // the model as it was, before Init, for a type the model cannot show, and for a new image layout
  // (which needs a new model).
  virtual bool UpdateModel(const RenderModelType& type) = 0;
  virtual bool SupportModel(const RenderModelType& type) = 0;
  virtual bool CanRenderFrames(const FrameList& frames) = 0;
  // Not owned; must outlive the draws.
  virtual void SetRenderTarget(const RenderTarget* target) { renderTarget_ = target; }
  // The viewport is x, y, width, height in pixels. One with a value that is no number or past
  // 2^31 pixels, given or once the content is fitted, draws nothing, after an error line.
  virtual void Draw(const glm::vec4& viewport);
  virtual int64_t GetReserved() { return 0; }
  virtual bool IsInited() { return inited_; }
  virtual std::shared_ptr<qelengine::Camera> GetCamera() = 0;
  virtual void AttachInteraction(qelengine::InteractionDispatcher* /*dispatcher*/) {}
  virtual void DetachInteraction(qelengine::InteractionDispatcher* /*dispatcher*/) {}
  virtual void UpdateInteractionArea(qelengine::InteractionDispatcher* /*dispatcher*/,
                                     const glm::vec4& /*rect*/, int32_t /*priority*/) {}
  virtual int32_t DefaultContentMode() { return kContentModeFit; }
  // Width over height; 0 means no preference.
  virtual float PreferredContentAspectRatio() { return 0; }
  virtual glm::quat GetContentRotation() { return glm::quat(1, 0, 0, 0); }

  // Init binds the scene to the context and runs OnInit; with the bound context again it returns
  // the first result without running anything.
  bool Init(qelengine::AppContext* context);
  // Aborts before Init.
  qelengine::Gfx& gfx();
  const RenderModelType& GetModelType() const { return modelType_; }
  qelengine::Scene& GetScene() { return scene_; }
  void SetPostFilters(const std::vector<std::shared_ptr<PostFilter>>& filters);
  const std::vector<std::shared_ptr<PostFilter>>& GetPostFilters() const { return postFilters_; }
  // Keeps the list (shared) as the current frames; an empty list returns true and keeps the clip
  // time. Otherwise the derived model's answer.
  bool UpdateMediaTexture(const FrameList& frames, const tvq::ClipTime& clipTime);
  // As UpdateMediaTexture, on copies of the frames.
  bool UpdateMediaTextureCopy(const FrameList& frames, const tvq::ClipTime& clipTime);
  const FrameList& GetCurrentFrames() const { return currentFrames_; }
  tvq::ClipTime GetCurrentClipTime() const { return currentClipTime_; }
  double GetCurrentClipSecondTimeMs() const { return currentClipTime_.clipSrcTime.ToMs(); }
  // -1, after an error line, without a current frame.
  int32_t GetCurrentMediaTextureSrcSerialId() const;
  int32_t GetEffectiveContentMode();
  // The part of the viewport the content takes under the content mode and preferred aspect.
  glm::vec4 GetContentViewport(const glm::vec4& viewport);

 protected:
  virtual bool OnUpdateMediaTexture(const FrameList& frames, const tvq::ClipTime& clipTime) = 0;
  virtual bool OnInit() = 0;
  // Whether UpdateModel may go on with `type`: false, after the error line, before Init and for a
  // type the model cannot show.
  bool CanUpdateModel(const RenderModelType& type);
  // The caller's viewport, before the content fitting.
  virtual void UpdateViewport(const glm::vec4& /*viewport*/) {}
  virtual void OnAfterDraw() {}

  qelengine::AppContext* appContext_ = nullptr;
  qelengine::Scene scene_;
  RenderModelType modelType_;

 private:
  bool inited_ = false;
  bool initResult_ = false;
  std::vector<std::shared_ptr<PostFilter>> postFilters_;
  FrameList currentFrames_;
  tvq::ClipTime currentClipTime_{0, 0.0};
  const RenderTarget* renderTarget_ = nullptr;
};

// "null" for an empty pointer, else the address in hexadecimal, for log lines.
std::string AddressText(const void* pointer);

}  // namespace qelrender
