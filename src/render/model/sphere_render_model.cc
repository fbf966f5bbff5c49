/*
 * Draws spherical footage through one perspective camera, with a render object for the main stream
 * and, when enabled, one for the secondary. RebuildObject drops the old objects and AddStream
 * makes new ones by type; activeStream_ says which of the two the accessors return.
 * OnUpdateMediaTexture shows new frames and marks the camera as stale, and the next UpdateViewport
 * refreshes the controller and writes its view to the camera. The stabiliser and the camera
 * controller may be set in either order, since both setters pass the gyro filter on.
 */
#include "render/model/sphere_render_model.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/performance_tracking.h"
#include "engine/input/interaction_dispatcher.h"
#include "render/model/camera_controller.h"
#include "render/object/cubemap_render_object.h"
#include "render/object/cubetile_render_object.h"
#include "render/object/equi_render_object.h"
#include "render/object/fisheye_render_object.h"
#include "render/object/spherical_render_object.h"
#include "render/stitcher/dynamic_stitcher.h"

namespace qelrender {
namespace {

// The camera's start values: a quarter turn of vertical view at about 4:3.
constexpr float kCameraFov = 1.5707964f;
constexpr float kCameraAspect = 1.33333f;
constexpr float kSixteenByNine = 1.7777778f;
constexpr float kAspectTolerance = 1e-6f;
// The logo and stickers are curved patches on the sphere.
constexpr int32_t kSphereMesh = 1;

}  // namespace

SphereRenderModel::SphereRenderModel(const RenderModelType& type)
    : SphereRenderModel(type, std::make_shared<CameraController>(SphereViewMode::Type0()), true) {}

// The controller must not be null. It is moved into the member, so the body checks the member and
// not the emptied parameter. features_ receives `this` while the model is still being built, so
// its constructor must not rely on fields set in the body, such as facing_.
SphereRenderModel::SphereRenderModel(const RenderModelType& type,
                                     std::shared_ptr<BaseCameraController> cameraController,
                                     bool interactive)
    : RenderModel(type),
      camera_(std::make_shared<qelengine::PerspectiveCamera>(kCameraFov, kCameraAspect)),
      cameraController_(std::move(cameraController)),
      interactive_(interactive),
      features_(this, kSphereMesh, type.GetDefaultFacing()) {
  LOG(I) << "create SphereRenderModel: " << AddressText(this) << ", type info: ";
  type.PrintInfo();
  CHECK(cameraController_ != nullptr);
  CHECK(SupportModel(type));
  facing_ = type.GetDefaultFacing();
  cameraController_->SetFacing(facing_);
}

SphereRenderModel::~SphereRenderModel() {
  LOG(I) << "destroy SphereRenderModel: " << AddressText(this);
}

// Accepts the five concrete sphere types, values 2 to 6. SPHERE_AUTO is refused, so the caller has
// to settle it to one of them first.
bool SphereRenderModel::SupportModel(const RenderModelType& type) {
  switch (type.GetType()) {
    case RenderModelType::SPHERE_STITCHING:
    case RenderModelType::SPHERE_EQUIRECTANGULAR:
    case RenderModelType::SPHERE_FISHEYE_DEWARP:
    case RenderModelType::SPHERE_CUBE_TILE:
    case RenderModelType::SPHERE_CUBEMAP:
      return true;
    default:
      return false;
  }
}

bool SphereRenderModel::OnInit() {
  return InitStreamObjects(*this, "SphereRenderModel::OnInit", "SphereRenderObjectGroup");
}

// Stream 0 fills main_, any other index secondary_. The record is filled before AddStreamObject,
// which is given both records and the group.
void SphereRenderModel::AddStream(const RenderModelType& type, bool stabilize,
                                  int32_t streamIndex) {
  StreamRecord& record = streamIndex == 0 ? main_ : secondary_;
  record.object = CreateObject(type, stabilize, streamIndex);
  objectControllers_[streamIndex == 0 ? 0 : 1] =
      record.object ? std::make_shared<SphericalObjectController>(record.object) : nullptr;
  AddStreamObject(*group_, record.object, main_, secondary_);
}

std::shared_ptr<TextureRenderObject> SphereRenderModel::CreateObject(const RenderModelType& type,
                                                                     bool stabilize,
                                                                     int32_t streamIndex) {
  CHECK(SupportModel(type));
  // The kind comes from modelType_ and the building parameters from `type`, so modelType_ must
  // already describe the streams being built. With SPHERE_STITCHING as the main type and
  // SPHERE_EQUIRECTANGULAR as the secondary one, stream 0 falls to the fisheye branch and stream 1
  // gets an EquiRenderObject.
  const int32_t kind = streamIndex == 1 ? modelType_.GetSecStreamType() : modelType_.GetType();
  std::shared_ptr<TextureRenderObject> object;
  switch (kind) {
    case RenderModelType::SPHERE_EQUIRECTANGULAR:
      object = EquiRenderObject::CreateObject(type, streamIndex);
      LOG(I) << "render model: " << AddressText(this) << " create " << StreamName(streamIndex)
             << " object: " << AddressText(object.get());
      return object;
    case RenderModelType::SPHERE_CUBEMAP: {
      auto cubemap = std::make_shared<CubemapPanoramaRenderObject>("Cubemap");
      LOG(I) << "renderr model: " << AddressText(this)
             << " create cubemap object: " << AddressText(cubemap.get());
      cubemap->SetRenderParams(type.cubemapRenderParams_);
      return cubemap;
    }
    case RenderModelType::SPHERE_CUBE_TILE:
      object = std::make_shared<CubeTilePanoramaRenderObject>("CubeSlice");
      LOG(I) << "renderr model: " << AddressText(this)
             << " create cube slice object: " << AddressText(object.get());
      return object;
    default: {
      StreamRecord& record = streamIndex == 0 ? main_ : secondary_;
      std::shared_ptr<FisheyeRenderObject> fisheye =
          FisheyeRenderObject::CreateObject(type, stabilize ? 1 : 0, streamIndex);
      LOG(I) << "render model: " << AddressText(this) << " create " << StreamName(streamIndex)
             << " object: " << AddressText(fisheye.get());
      return SetUpFisheyeObject(std::move(fisheye), record, modelType_, appContext_,
                                features_.GetStabilizer());
    }
  }
}

// `type` goes into the new objects, but modelType_ decides whether there is a secondary one.
// Everything old goes first, since AddStream fills the same records and the same group.
void SphereRenderModel::RebuildObject(const RenderModelType& type, bool stabilize) {
  tvq::PerformanceTrackingObj timer("RebuildObject for type: " + type.ToString());
  RemoveStreamObjects(*group_, main_, secondary_);
  objectControllers_[0].reset();
  // Without the reset, switching the secondary stream off would leave this slot with a controller
  // made for the removed object, as AddStream is then not called for it.
  objectControllers_[1].reset();
  AddStream(type, stabilize, 0);
  if (modelType_.IsSecStreamEnabled()) AddStream(type, stabilize, 1);
  // A type without the secondary stream shows the main object, even before the next frame.
  if (!secondary_.object) activeStream_ = 0;
}

bool SphereRenderModel::UpdateModel(const RenderModelType& type) {
  return UpdateStreamObjects(*this, type);
}

// New objects have shown nothing yet, so the current frames are pushed through the normal path at
// once and the picture does not wait for the next frame.
void SphereRenderModel::FinishObjectSetup() {
  const FrameList frames = features_.ShareGroup(group_.get(), GetCurrentFrames());
  if (!frames.empty()) OnUpdateMediaTexture(frames, GetCurrentClipTime());
}

bool SphereRenderModel::OnUpdateMediaTexture(const FrameList& frames,
                                             const tvq::ClipTime& clipTime) {
  if (!IsInited()) {
    LOG(E) << "render model " << AddressText(this) << " given frames before Init";
    return false;
  }
  // Set before the empty check: a call without frames returns false but still has the next
  // UpdateViewport refresh the camera, and counts as the start of rendering for SetStablizer.
  cameraRefreshPending_ = true;
  renderStarted_ = true;
  if (frames.empty()) return false;
  const bool result = ShowFrames(main_, secondary_, frames, clipTime, activeStream_);
  // The logo follows the stabilised view.
  features_.logo().SetRotation(GetLogoMatrix());
  return result;
}

bool SphereRenderModel::CanRenderFrames(const FrameList& frames) {
  return CanStreamsRender(main_, secondary_, frames);
}

void SphereRenderModel::UpdateViewport(const glm::vec4& viewport) {
  SetStreamViewportSize(main_, secondary_, viewport);
  // A viewport without height has no aspect to follow.
  if (GetEffectiveContentMode() == kContentModeSphereFill && viewport.w > 0) {
    // z is the width and w the height. 1920 by 1080 gives 1.7778; a controller at 1.3333 is 0.4444
    // off, far above the tolerance, and is told the new aspect.
    const float aspect = viewport.z / viewport.w;
    if (std::abs(aspect - cameraController_->GetAspect()) > kAspectTolerance) {
      cameraController_->SetAspect(aspect);
    }
  }
  const std::shared_ptr<Stabilizer>& stabilizer = features_.GetStabilizer();
  bool refreshFrame = cameraRefreshPending_;
  if (IsStabilizerDataChanged()) {
    features_.logo().SetRotation(GetLogoMatrix());
    refreshFrame = true;
  }
  if (refreshFrame && features_.StabilizationEnabled() && stabilizer && stabilizer->GetFilter()) {
    cameraController_->UpdateFrame(GetCurrentClipTime());
  }
  // Cleared even when the refresh above was skipped, so a stabiliser set later has to wait for new
  // frames or changed data. UpdateCamera runs on each call, so a view moved in the controller
  // shows without a new frame.
  cameraRefreshPending_ = false;
  cameraController_->UpdateCamera(*camera_);
}

// With no POV mode the aspect is that of the controller, which follows the viewport in fill mode;
// mode 1 gives 16:9 whatever the viewport is.
float SphereRenderModel::PreferredContentAspectRatio() {
  if (modelType_.GetPovMode() == static_cast<int32_t>(PovMode::NONE)) {
    return cameraController_->GetAspect();
  }
  CHECK(modelType_.GetPovMode() == static_cast<int32_t>(PovMode::ASPECT_4x3_TO_16x9));
  return kSixteenByNine;
}

glm::quat SphereRenderModel::GetContentRotation() { return AppliedContentRotation(ActiveObject()); }

// The record keeps ownership, so don't hold the pointer across RebuildObject. It is null when the
// stream has no object.
TextureRenderObject* SphereRenderModel::ActiveObject() const {
  return (activeStream_ == 0 ? main_ : secondary_).object.get();
}

TextureRenderObject* SphereRenderModel::InactiveObject() const {
  return (activeStream_ == 0 ? secondary_ : main_).object.get();
}

std::shared_ptr<SphericalObjectController> SphereRenderModel::GetActiveObjectController() const {
  return objectControllers_[activeStream_ == 0 ? 0 : 1];
}

glm::mat4 SphereRenderModel::GetLogoMatrix() {
  return features_.stabilizer().GetStabilizerMatrix(GetCurrentClipTime());
}

bool SphereRenderModel::IsStabilizerDataChanged() {
  return features_.PollStabilizerData(stabilizerDataVersion_);
}

// Null when the model is not interactive or the controller is no InteractionArea; callers test the
// result and then do nothing.
std::shared_ptr<qelengine::InteractionArea> SphereRenderModel::InteractionAreaOf(
    const std::shared_ptr<BaseCameraController>& controller) const {
  if (!interactive_) return nullptr;
  return std::dynamic_pointer_cast<qelengine::InteractionArea>(controller);
}

// The pointer is kept, not owned, so that SetCameraController can exchange the areas later. Call
// DetachInteraction before the dispatcher is destroyed.
void SphereRenderModel::AttachInteraction(qelengine::InteractionDispatcher* dispatcher) {
  dispatcher_ = dispatcher;
  if (auto area = InteractionAreaOf(cameraController_); area && dispatcher) {
    dispatcher->AddDefaultInteractionArea(area);
  }
}

void SphereRenderModel::DetachInteraction(qelengine::InteractionDispatcher* dispatcher) {
  dispatcher_ = nullptr;
  if (auto area = InteractionAreaOf(cameraController_); area && dispatcher) {
    dispatcher->RemoveInteractionArea(area);
  }
}

void SphereRenderModel::UpdateInteractionArea(qelengine::InteractionDispatcher* dispatcher,
                                              const glm::vec4& rect, int32_t priority) {
  if (auto area = InteractionAreaOf(cameraController_); area && dispatcher) {
    dispatcher->AdjustInteractionArea(area, rect, priority);
  }
}

// The first caller's thread is remembered. A call from another thread is logged and still carried
// out; SetCameraController compares against the same thread.
void SphereRenderModel::SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) {
  if (!stabilizerThread_) {
    stabilizerThread_ = std::this_thread::get_id();
  } else if (*stabilizerThread_ != std::this_thread::get_id()) {
    LOG(W) << "set stabilizer in multi thread";
  }
  if (renderStarted_ && stabilizer != features_.GetStabilizer()) {
    LOG(I) << "tip:usually,shouldn't set stabilizer after render model started,only if you "
              "generate video based on pictures";
  }
  LOG(I) << "model: " << AddressText(this) << ", set stabilizer: " << AddressText(stabilizer.get());
  features_.stabilizer().SetStablizer(stabilizer);
  SetStitcherStabilizers(main_, secondary_, stabilizer);
  if (stabilizer) {
    // A null stabiliser or one without a filter leaves the controller's filter alone;
    // UpdateViewport tests both before it calls UpdateFrame.
    if (std::shared_ptr<GyroFilter> filter = stabilizer->GetFilter()) {
      cameraController_->SetGyroFilter(filter);
    }
  }
}

void SphereRenderModel::SetCameraController(
    const std::shared_ptr<BaseCameraController>& controller) {
  if (stabilizerThread_ && *stabilizerThread_ != std::this_thread::get_id()) {
    LOG(E) << "set stabilizer thread and set camera controller thread is not the same, stab id "
              "is: "
           << *stabilizerThread_ << " camera id is: " << std::this_thread::get_id();
  }
  if (!controller) {
    LOG(E) << "new camera controller is empty, please check your input";
    return;
  }
  if (controller == cameraController_) {
    LOG(W) << "new camera controller is the same with current camera controller";
    return;
  }
  // Done while cameraController_ still names the old controller, since its area must be taken out
  // first.
  if (dispatcher_ != nullptr) {
    if (auto old = InteractionAreaOf(cameraController_)) dispatcher_->RemoveInteractionArea(old);
    if (auto next = InteractionAreaOf(controller)) dispatcher_->AddDefaultInteractionArea(next);
  }
  if (const std::shared_ptr<Stabilizer>& stabilizer = features_.GetStabilizer()) {
    controller->SetGyroFilter(stabilizer->GetFilter());
  }
  controller->SetFacing(facing_);
  cameraController_ = controller;
}

// Kept as well as passed on, so a controller set later takes the same facing.
void SphereRenderModel::SetFacing(int32_t facing) {
  facing_ = facing;
  cameraController_->SetFacing(facing);
}

bool SphereRenderModel::ViewPointToSpherePos(const glm::vec2& viewPoint, glm::vec3& spherePos) {
  return cameraController_->ViewPointToSpherePos(viewPoint, spherePos);
}

bool SphereRenderModel::SpherePosToViewPoint(const glm::vec3& spherePos, glm::vec2& viewPoint) {
  return cameraController_->SpherePosToViewPoint(spherePos, viewPoint);
}

}  // namespace qelrender
