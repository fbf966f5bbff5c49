// The render model for flat views: the whole panorama (or one dewarped lens, a Mercator map, a
// cube map or cube tiles unfolded to an equirectangular plane) drawn as a plane in front of an
// orthographic camera. The stream objects, the reuse of stitcher, fusion and flow estimator across
// UpdateModel, the features and the frame path are those of the sphere model. The content is
// oriented by a sphere rotation that the user turns, combined with the facing rotation.
//
// View points of the scene feature are (u, v) in [0, 1]²: u = 0 looks along +z and grows towards
// -x, v = 0 is straight up (+y) and v = 1 straight down. Matrices are column-major and act on
// column vectors.
//
// Render thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>

#include <glm/mat4x4.hpp>

#include "engine/scene/camera.h"
#include "render/model/model_features.h"
#include "render/model/model_streams.h"
#include "render/model/render_model.h"
#include "render/model/render_model_features.h"
#include "render/model/sphere_rotate_controller.h"

namespace qelrender {

class PlaneStitchingRenderModel : public RenderModel,
                                  public LogoFeature,
                                  public StabilizerFeature,
                                  public StickerFeature,
                                  public SphereSceneFeature,
                                  public FacingControlFeature {
 public:
  // The type must be of the plane family (7, 8, 11, 12, 13, 15 or 16): a fatal check.
  explicit PlaneStitchingRenderModel(const RenderModelType& type);
  ~PlaneStitchingRenderModel() override;

  bool UpdateModel(const RenderModelType& type) override;
  bool SupportModel(const RenderModelType& type) override;
  bool CanRenderFrames(const FrameList& frames) override;
  std::shared_ptr<qelengine::Camera> GetCamera() override { return camera_; }
  // The rotate controller takes the dispatcher's default events; the dispatcher is not kept.
  void AttachInteraction(qelengine::InteractionDispatcher* dispatcher) override;
  void DetachInteraction(qelengine::InteractionDispatcher* dispatcher) override;
  void UpdateInteractionArea(qelengine::InteractionDispatcher* dispatcher, const glm::vec4& rect,
                             int32_t priority) override;
  float PreferredContentAspectRatio() override;
  glm::quat GetContentRotation() override;

  // Overriders of the feature bases, as in the sphere model: the logo, sticker and stabiliser ones
  // forward to the features that both render models share.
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
  // Both false, leaving the output as it was, before Init and for a view point or direction that
  // is no number or infinite; the zero vector is no direction.
  bool ViewPointToSpherePos(const glm::vec2& viewPoint, glm::vec3& spherePos) override;
  bool SpherePosToViewPoint(const glm::vec3& spherePos, glm::vec2& viewPoint) override;
  void SetFacing(int32_t facing) override;
  int32_t GetFacing() override { return facing_; }

  std::shared_ptr<TextureRenderObject> CreateObject(const RenderModelType& type, bool stabilize,
                                                    int32_t streamIndex);
  void RebuildObject(const RenderModelType& type, bool stabilize);
  // Orients the objects, hands the group to the features and shows the current frames at once.
  void FinishObjectSetup();
  TextureRenderObject* ActiveObject() const;
  TextureRenderObject* InactiveObject() const;
  const std::shared_ptr<qelengine::RenderObjectGroup>& GetObjectGroup() const { return group_; }
  const glm::mat4& GetSphereRotation() const { return sphereRotation_; }
  // A matrix with a value that is no number or infinite is refused, after a warning, and the
  // rotation stays; so is a turn of RotateFromTo that comes out so.
  void SetSphereRotation(const glm::mat4& rotation);
  // Adds the shortest turn that takes `from` to `to` (unit vectors) to the sphere rotation.
  void RotateFromTo(const glm::vec3& from, const glm::vec3& to);
  LogoFeatureImpl& GetLogoFeature() { return features_.logo(); }
  // (sphere rotation × facing) × (directional × stabilisation) of the current frame.
  glm::mat4 GetLogoMatrix();
  bool IsStabilizerDataChanged();
  // Starts deactivated: the host activates it when the user may drag the content.
  SphereRotateController* GetSphereRotateController() const { return rotateController_.get(); }
  void ActivateSphereRotate() { rotateController_->Activate(); }
  void DeactivateSphereRotate() { rotateController_->DeActivate(); }
  int32_t GetActiveStream() const { return activeStream_; }
  const StreamRecord& GetStreamRecord(int32_t streamIndex) const {
    return streamIndex == 0 ? main_ : secondary_;
  }

 protected:
  bool OnUpdateMediaTexture(const FrameList& frames, const tvq::ClipTime& clipTime) override;
  bool OnInit() override;
  void UpdateViewport(const glm::vec4& viewport) override;

 private:
  template <typename Model>
  friend bool InitStreamObjects(Model& model, const char* timerName, const char* groupName);
  template <typename Model>
  friend bool UpdateStreamObjects(Model& model, const RenderModelType& type);
  void AddStream(const RenderModelType& type, bool stabilize, int32_t streamIndex);
  // Gives every object the content rotation, sphere rotation × facing, and the logo its matrix.
  void OrientObjects();

  std::shared_ptr<qelengine::OrthographicCamera> camera_;
  int32_t activeStream_ = 0;
  StreamRecord main_;
  StreamRecord secondary_;
  std::shared_ptr<qelengine::RenderObjectGroup> group_;
  int32_t facing_ = 0;
  glm::mat4 sphereRotation_{1.0f};
  ModelFeatures features_;
  std::shared_ptr<SphereRotateController> rotateController_;
  bool renderStarted_ = false;
  int32_t stabilizerDataVersion_ = -1;
};

}  // namespace qelrender
