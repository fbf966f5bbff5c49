// The render model for spherical viewing: the media is drawn on the inside of a sphere (or on a
// cube map or cube tiles) and looked at by a perspective camera that a camera controller steers.
//
// It owns at most two stream objects, one for the main stream and one for the secondary stream of
// a dual-stream source, and shows one of them at a time. For stitched fisheye sources it also owns
// the dynamic stitcher and the stitch fusion the object uses, and keeps them, with the neural flow
// estimator, across UpdateModel when the new type allows.
//
// Render thread only; nothing is locked. The thread of the first SetStablizer is recorded only to
// warn about calls from others.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "engine/scene/camera.h"
#include "render/model/base_camera_controller.h"
#include "render/model/model_features.h"
#include "render/model/model_streams.h"
#include "render/model/projection_util.h"
#include "render/model/render_model.h"
#include "render/model/render_model_features.h"

namespace qelrender {

class SphereRenderModel : public RenderModel,
                          public LogoFeature,
                          public StabilizerFeature,
                          public StickerFeature,
                          public SphereSceneFeature,
                          public FacingControlFeature {
 public:
  // An interactive camera controller in view mode 0.
  explicit SphereRenderModel(const RenderModelType& type);
  // The type must be of the sphere family (2 to 6) and the controller set: both are fatal checks.
  SphereRenderModel(const RenderModelType& type,
                    std::shared_ptr<BaseCameraController> cameraController, bool interactive);
  ~SphereRenderModel() override;

  bool UpdateModel(const RenderModelType& type) override;
  bool SupportModel(const RenderModelType& type) override;
  bool CanRenderFrames(const FrameList& frames) override;
  std::shared_ptr<qelengine::Camera> GetCamera() override { return camera_; }
  void AttachInteraction(qelengine::InteractionDispatcher* dispatcher) override;
  void DetachInteraction(qelengine::InteractionDispatcher* dispatcher) override;
  void UpdateInteractionArea(qelengine::InteractionDispatcher* dispatcher, const glm::vec4& rect,
                             int32_t priority) override;
  int32_t DefaultContentMode() override { return kContentModeSphereFill; }
  float PreferredContentAspectRatio() override;
  glm::quat GetContentRotation() override;

  // The feature interfaces are bases of this class, so it declares their overriders; those of the
  // logo, sticker and stabiliser forward to the features that both render models share.
  void SetLogoEnable(bool enable) override { features_.logo().SetLogoEnable(enable); }
  void SetLogoSize(float size) override { features_.logo().SetLogoSize(size); }
  void SetLogoLocation(float x, float y, float z) override {
    features_.logo().SetLogoLocation(x, y, z);
  }
  void SetLogoImage(const std::shared_ptr<ImageAsset>& image) override {
    features_.logo().SetLogoImage(image);
  }
  LogoInfo& GetLogoInfo() override { return features_.logo().GetLogoInfo(); }
  int32_t AddSticker(const StickerInfo& info) override {
    return features_.sticker().AddSticker(info);
  }
  void UpdateSticker(const StickerInfo& info) override { features_.sticker().UpdateSticker(info); }
  void RemoveSticker(int32_t id) override { features_.sticker().RemoveSticker(id); }
  bool PickSticker(const glm::vec2& viewPoint, StickerInfo& out) override {
    return features_.sticker().PickSticker(viewPoint, out);
  }
  bool GetStickerViewRect(const StickerInfo& info, glm::vec4& rect) override {
    return features_.sticker().GetStickerViewRect(info, rect);
  }
  StickerSet& GetStickerSet() override { return features_.sticker().GetStickerSet(); }
  void SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) override;
  StabilizerState& GetStabilizerState() override {
    return features_.stabilizer().GetStabilizerState();
  }
  bool ViewPointToSpherePos(const glm::vec2& viewPoint, glm::vec3& spherePos) override;
  bool SpherePosToViewPoint(const glm::vec3& spherePos, glm::vec2& viewPoint) override;
  void SetFacing(int32_t facing) override;
  int32_t GetFacing() override { return facing_; }

  // Refuses an empty or unchanged controller.
  void SetCameraController(const std::shared_ptr<BaseCameraController>& controller);
  const std::shared_ptr<BaseCameraController>& GetCameraController() const {
    return cameraController_;
  }
  // The stream's object, possibly empty: stream 0 is the main one.
  std::shared_ptr<TextureRenderObject> CreateObject(const RenderModelType& type, bool stabilize,
                                                    int32_t streamIndex);
  void RebuildObject(const RenderModelType& type, bool stabilize);
  // Hands the group to the features and shows the current frames on the objects at once.
  void FinishObjectSetup();
  TextureRenderObject* ActiveObject() const;
  TextureRenderObject* InactiveObject() const;
  std::shared_ptr<SphericalObjectController> GetActiveObjectController() const;
  const std::shared_ptr<qelengine::RenderObjectGroup>& GetObjectGroup() const { return group_; }
  LogoFeatureImpl& GetLogoFeature() { return features_.logo(); }
  // The stabilisation matrix of the current frame, the identity without stabilisation.
  glm::mat4 GetLogoMatrix();
  bool IsStabilizerDataChanged();
  int32_t GetActiveStream() const { return activeStream_; }
  const StreamRecord& GetStreamRecord(int32_t streamIndex) const {
    return streamIndex == 0 ? main_ : secondary_;
  }

 protected:
  bool OnUpdateMediaTexture(const FrameList& frames, const tvq::ClipTime& clipTime) override;
  bool OnInit() override;
  void UpdateViewport(const glm::vec4& viewport) override;

 private:
  std::shared_ptr<qelengine::InteractionArea> InteractionAreaOf(
      const std::shared_ptr<BaseCameraController>& controller) const;
  template <typename Model>
  friend bool InitStreamObjects(Model& model, const char* timerName, const char* groupName);
  template <typename Model>
  friend bool UpdateStreamObjects(Model& model, const RenderModelType& type);
  void AddStream(const RenderModelType& type, bool stabilize, int32_t streamIndex);

  std::shared_ptr<qelengine::PerspectiveCamera> camera_;
  std::shared_ptr<BaseCameraController> cameraController_;
  bool interactive_;
  int32_t activeStream_ = 0;
  StreamRecord main_;
  StreamRecord secondary_;
  std::shared_ptr<SphericalObjectController> objectControllers_[2];
  std::shared_ptr<qelengine::RenderObjectGroup> group_;
  ModelFeatures features_;
  int32_t facing_ = 0;
  bool cameraRefreshPending_ = false;
  bool renderStarted_ = false;
  int32_t stabilizerDataVersion_ = -1;
  qelengine::InteractionDispatcher* dispatcher_ = nullptr;
  std::optional<std::thread::id> stabilizerThread_;
};

}  // namespace qelrender
