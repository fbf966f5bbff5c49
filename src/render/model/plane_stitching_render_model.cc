/*
 * Shows a panorama flat and lets the user turn it. Init and each type change run shared templates
 * that call back into this class to fill the two stream records; FinishObjectSetup then orients
 * the objects and shows the current frames again. A new frame picks which record is active, and
 * the view point conversions read the active object's rotation. Rotation and facing changes all
 * end in OrientObjects, so objects and logo turn together. Objects exist only after Init, so the
 * conversions refuse earlier calls.
 */
#include "render/model/plane_stitching_render_model.h"

#include <cmath>

#include <glm/geometric.hpp>

#include <glm/gtc/quaternion.hpp>

#include "base/log.h"
#include "base/performance_tracking.h"
#include "render/object/cubemap_render_object.h"
#include "render/object/cubetile_render_object.h"
#include "render/object/equi_render_object.h"
#include "render/object/fisheye_render_object.h"
#include "render/object/spherical_render_object.h"
#include "render/stitcher/dynamic_stitcher.h"

namespace qelrender {
namespace {

constexpr float kPi = 3.1415927f;
// An orthographic view has no foreshortening, so this distance does not scale the picture.
constexpr float kCameraDistance = 100.0f;
// Types handled by number: the switches that use them cast GetType() to int32_t, so that they can
// stand beside the enumerators.
constexpr int32_t kPlaneFisheyeStitch14 = 14;
constexpr int32_t kPlaneFisheyeStitch16 = 16;
// Below this squared length a cross product gives no usable axis.
constexpr float kShortAxis = 1.1920929e-7f;
// Cosine below which ShortestArc takes its half-turn branch. Closer to -1 the divisor s = sqrt(2 *
// (1 + d)) nears zero; at this limit it is already about 0.00045.
constexpr float kOpposite = -0.9999999f;
// The logo and stickers are drawn into the flat panorama.
constexpr int32_t kPlaneMesh = 0;

// Null for a null object as well as for one of another kind, so callers need a single test.
SphericalRenderObject* Spherical(TextureRenderObject* object) {
  return dynamic_cast<SphericalRenderObject*>(object);
}

// The rotation a plane object turns its content by; the identity for an object without one.
glm::mat4 SphereRotationOf(TextureRenderObject* object) {
  const SphericalRenderObject* spherical = Spherical(object);
  return spherical ? spherical->GetSphereRotation() : glm::mat4(1.0f);
}

// The shortest-arc turn from one unit vector to another; a half turn about an axis across `from`
// when they are opposite.
glm::quat ShortestArc(const glm::vec3& from, const glm::vec3& to) {
  const float d = glm::dot(from, to);
  if (d < kOpposite) {
    // The cross product with +z vanishes when `from` lies along z, for example (0, 0, 1); the x
    // axis then gives a usable one.
    glm::vec3 axis = glm::cross(glm::vec3(0, 0, 1), from);
    if (glm::dot(axis, axis) < kShortAxis) axis = glm::cross(glm::vec3(1, 0, 0), from);
    axis = glm::normalize(axis);
    return glm::quat(std::cos(kPi / 2), axis * std::sin(kPi / 2));
  }
  // s is twice the cosine of half the angle, so s / 2 is the quaternion's w and cross / s has the
  // length of the half angle's sine. From (0, 0, 1) to (1, 0, 0): d = 0, s = 1.414, w = 0.707 and
  // y = 0.707, a quarter turn about +y.
  const float s = std::sqrt(2 * (1 + d));
  return glm::quat(s / 2, glm::cross(from, to) / s);
}

bool IsFinite(const glm::vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool IsFinite(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c) {
    if (!IsFinite(glm::vec3(m[c])) || !std::isfinite(m[c][3])) return false;
  }
  return true;
}

}  // namespace

PlaneStitchingRenderModel::PlaneStitchingRenderModel(const RenderModelType& type)
    : RenderModel(type),
      camera_(std::make_shared<qelengine::OrthographicCamera>()),
      features_(this, kPlaneMesh, type.GetDefaultFacing()),
      rotateController_(std::make_shared<SphereRotateController>(this)) {
  LOG(I) << "create plane stitch render model " << AddressText(this) << ", type info: ";
  type.PrintInfo();
  // Comes after the type is printed, so the log has its details when the check stops the program.
  // Inside a constructor the call reaches this class's own SupportModel, even for a derived
  // object.
  CHECK(SupportModel(type));
  rotateController_->DeActivate();
  facing_ = type.GetDefaultFacing();
  camera_->SetPosition(glm::vec3(0, 0, kCameraDistance));
}

PlaneStitchingRenderModel::~PlaneStitchingRenderModel() {
  LOG(I) << "destroy plane stitch render model";
  rotateController_.reset();
}

bool PlaneStitchingRenderModel::SupportModel(const RenderModelType& type) {
  switch (static_cast<int32_t>(type.GetType())) {
    case RenderModelType::PLANE_CUBEMAP:
    case RenderModelType::PLANE_CUBE_TILE:
    case RenderModelType::PLANE_STITCHING:
    case RenderModelType::PLANE_EQUIRECTANGULAR:
    case RenderModelType::PLANE_FISHEYE_DEWARP:
    case RenderModelType::PLANE_MERCATOR:
    case kPlaneFisheyeStitch14:
    case kPlaneFisheyeStitch16:
      return true;
    default:
      return false;
  }
}

bool PlaneStitchingRenderModel::OnInit() {
  return InitStreamObjects(*this, "Init", "PlaneStitchObjectGroup");
}

// Needs group_, which InitStreamObjects makes first. A null object is not reported here:
// StreamsMade finds the gap once the set-up is over.
void PlaneStitchingRenderModel::AddStream(const RenderModelType& type, bool stabilize,
                                          int32_t streamIndex) {
  StreamRecord& record = streamIndex == 0 ? main_ : secondary_;
  record.object = CreateObject(type, stabilize, streamIndex);
  AddStreamObject(*group_, record.object, main_, secondary_);
}

std::shared_ptr<TextureRenderObject> PlaneStitchingRenderModel::CreateObject(
    const RenderModelType& type, bool stabilize, int32_t streamIndex) {
  std::shared_ptr<TextureRenderObject> object;
  // Chooses by modelType_ while the factories get `type`, so the two must agree: Init passes
  // modelType_ itself, and an update switches modelType_ before it rebuilds.
  switch (modelType_.GetType()) {
    case RenderModelType::PLANE_EQUIRECTANGULAR:
    case RenderModelType::PLANE_MERCATOR:
      object = EquiRenderObject::CreateObject(type, streamIndex);
      break;
    case RenderModelType::PLANE_CUBE_TILE:
      object.reset(CubeTileEquiPlaneRenderObject::CreateObject(type, streamIndex));
      break;
    case RenderModelType::PLANE_CUBEMAP: {
      std::shared_ptr<CubemapEquiPlaneRenderObject> cubemap(
          CubemapEquiPlaneRenderObject::CreateObject(type, streamIndex));
      if (cubemap) cubemap->SetRenderParams(type.cubemapRenderParams_);
      object = cubemap;
      break;
    }
    default: {
      // Type 14 is one of the plane family, but the fisheye factory makes no plane object of it:
      // the set-up fails with this reason. The point-of-view objects draw it.
      const int32_t drawn = streamIndex == 1 ? type.GetSecStreamType() : type.GetType();
      if (drawn == kPlaneFisheyeStitch14 && type.GetPovMode() != 1) {
        LOG(E) << "render model: " << AddressText(this) << " no plane object draws model type "
               << drawn;
        return nullptr;
      }
      std::shared_ptr<FisheyeRenderObject> fisheye =
          FisheyeRenderObject::CreateObject(type, stabilize ? 1 : 0, streamIndex);
      LOG(I) << "render model: " << AddressText(this) << " create " << StreamName(streamIndex)
             << " object: " << AddressText(fisheye.get());
      // The record of the same stream is passed because its stitcher and fusion outlive the
      // object: RebuildObject drops the object, and the next one picks them up here.
      return SetUpFisheyeObject(std::move(fisheye), streamIndex == 0 ? main_ : secondary_,
                                modelType_, appContext_, features_.GetStabilizer());
    }
  }
  LOG(I) << "render model: " << AddressText(this) << " create " << StreamName(streamIndex)
         << " object: " << AddressText(object.get());
  return object;
}

// Expects SwitchModelType to have run, since it decides which stitching the records still hold and
// sets the modelType_ read below. Old objects leave the group before new ones enter.
void PlaneStitchingRenderModel::RebuildObject(const RenderModelType& type, bool stabilize) {
  tvq::PerformanceTrackingObj timer("RebuildObject");
  RemoveStreamObjects(*group_, main_, secondary_);
  AddStream(type, stabilize, 0);
  if (modelType_.IsSecStreamEnabled()) AddStream(type, stabilize, 1);
  // A type without the secondary stream shows the main object, even before the next frame.
  if (!secondary_.object) activeStream_ = 0;
}

// False has two meanings: the type was refused before anything was rebuilt, or the rebuild ran and
// a stream was left without its object.
bool PlaneStitchingRenderModel::UpdateModel(const RenderModelType& type) {
  return UpdateStreamObjects(*this, type);
}

void PlaneStitchingRenderModel::OrientObjects() {
  // Matrices act on column vectors, so facing applies first and the user's rotation after it.
  const glm::mat4 content = sphereRotation_ * RenderModelType::GetFacingMatrix(facing_);
  // The hidden object is turned as well, so a later change of stream needs no new orientation.
  for (StreamRecord* record : {&main_, &secondary_}) {
    if (SphericalRenderObject* object = Spherical(record->object.get())) {
      object->SetSphereRotation(content);
    }
  }
  features_.logo().SetRotation(GetLogoMatrix());
}

// Orientation comes first, so that the frames shown at the end already meet turned objects. Before
// the first frame there is nothing to show and the step is skipped.
void PlaneStitchingRenderModel::FinishObjectSetup() {
  OrientObjects();
  const FrameList frames = features_.ShareGroup(group_.get(), GetCurrentFrames());
  if (!frames.empty()) OnUpdateMediaTexture(frames, GetCurrentClipTime());
}

bool PlaneStitchingRenderModel::OnUpdateMediaTexture(const FrameList& frames,
                                                     const tvq::ClipTime& clipTime) {
  if (frames.empty()) return false;
  // Set even if the frame is then refused; it only decides whether SetStablizer logs its tip.
  renderStarted_ = true;
  // The object's answer, as in the sphere model: a refused frame is not shown.
  const bool result = ShowFrames(main_, secondary_, frames, clipTime, activeStream_);
  // The stabiliser matrices depend on clip time, so the logo is turned again with each frame,
  // refused ones included.
  features_.logo().SetRotation(GetLogoMatrix());
  return result;
}

bool PlaneStitchingRenderModel::CanRenderFrames(const FrameList& frames) {
  return CanStreamsRender(main_, secondary_, frames);
}

void PlaneStitchingRenderModel::UpdateViewport(const glm::vec4& viewport) {
  SetStreamViewportSize(main_, secondary_, viewport);
  // Stabiliser data can change while no new frame arrives; this poll lets the logo follow it.
  if (IsStabilizerDataChanged()) features_.logo().SetRotation(GetLogoMatrix());
}

void PlaneStitchingRenderModel::AttachInteraction(qelengine::InteractionDispatcher* dispatcher) {
  if (dispatcher != nullptr) dispatcher->AddDefaultInteractionArea(rotateController_);
}

void PlaneStitchingRenderModel::DetachInteraction(qelengine::InteractionDispatcher* dispatcher) {
  if (dispatcher != nullptr) dispatcher->RemoveInteractionArea(rotateController_);
}

void PlaneStitchingRenderModel::UpdateInteractionArea(qelengine::InteractionDispatcher* dispatcher,
                                                      const glm::vec4& rect, int32_t priority) {
  // The controller gets its area even without a dispatcher.
  rotateController_->SetArea(rect.x, rect.y, rect.z, rect.w);
  if (dispatcher != nullptr) dispatcher->AdjustInteractionArea(rotateController_, rect, priority);
}

float PlaneStitchingRenderModel::PreferredContentAspectRatio() {
  const float left = camera_->GetLeft(), right = camera_->GetRight();
  const float top = camera_->GetTop(), bottom = camera_->GetBottom();
  // The exact comparison picks out a camera that still has its full extents of -1 to 1; the
  // content type then decides the ratio.
  if (left == -1.0f && right == 1.0f && top == 1.0f && bottom == -1.0f) {
    const bool half = modelType_.GetInputEquiType() == 1;
    switch (static_cast<int32_t>(modelType_.GetType())) {
      case RenderModelType::PLANE_EQUIRECTANGULAR:
        return half ? 1.0f : 2.0f;
      case RenderModelType::PLANE_MERCATOR: {
        // The height the object draws: its limit short of the poles, mirrored when negative.
        const float height = 2 * std::abs(MercatorLimitY(modelType_.GetMaxVerticalAngle()));
        // Width is the longitude covered, a full turn or half of one. With a limit of pi the
        // height is 2 * pi, so a full map gives 1 and a half one 0.5.
        return (half ? kPi : 2 * kPi) / height;
      }
      case kPlaneFisheyeStitch16:
        return 1.5f;
      default:
        return modelType_.GetOutputEquiType() == 1 ? 1.0f : 2.0f;
    }
  }
  // The factor 2 treats the full square of extents as a 2:1 panorama. A camera 1 wide and 2 high
  // gives 2 * 1 / 2 = 1.
  return 2 * std::abs(right - left) / std::abs(top - bottom);
}

glm::quat PlaneStitchingRenderModel::GetContentRotation() {
  return AppliedContentRotation(ActiveObject());
}

// Null before Init, and when the stream's factory made no object; callers have to test it.
TextureRenderObject* PlaneStitchingRenderModel::ActiveObject() const {
  return (activeStream_ == 0 ? main_ : secondary_).object.get();
}

TextureRenderObject* PlaneStitchingRenderModel::InactiveObject() const {
  return (activeStream_ == 0 ? secondary_ : main_).object.get();
}

glm::mat4 PlaneStitchingRenderModel::GetLogoMatrix() {
  const tvq::ClipTime time = GetCurrentClipTime();
  const glm::mat4 a = features_.stabilizer().GetStabilizerMatrix(time);
  const glm::mat4 b = features_.stabilizer().GetDirectionalMatrix(time);
  // Read from the right: stabilisation, directional matrix, facing, then the user's rotation. Both
  // stabiliser matrices are taken at one clip time, so that they belong together.
  return (sphereRotation_ * RenderModelType::GetFacingMatrix(facing_)) * (b * a);
}

bool PlaneStitchingRenderModel::IsStabilizerDataChanged() {
  return features_.PollStabilizerData(stabilizerDataVersion_);
}

void PlaneStitchingRenderModel::SetSphereRotation(const glm::mat4& rotation) {
  // RotateFromTo builds on the stored rotation, so a single NaN let in here would spoil each later
  // turn.
  if (!IsFinite(rotation)) {
    LOG(W) << "plane model " << AddressText(this)
           << " keeps its rotation for one that is no number";
    return;
  }
  sphereRotation_ = rotation;
  OrientObjects();
}

void PlaneStitchingRenderModel::RotateFromTo(const glm::vec3& from, const glm::vec3& to) {
  // Multiplied on the right, the turn acts before the rotation so far: content at `from` now
  // appears where content at `to` appeared before.
  const glm::mat4 turned = sphereRotation_ * glm::mat4_cast(ShortestArc(from, to));
  if (!IsFinite(turned)) {
    LOG(W) << "plane model " << AddressText(this)
           << " keeps its rotation for a turn that is no number";
    return;
  }
  sphereRotation_ = turned;
  OrientObjects();
}

void PlaneStitchingRenderModel::SetFacing(int32_t facing) {
  // The user's rotation is kept; only the facing below it changes.
  facing_ = facing;
  OrientObjects();
}

void PlaneStitchingRenderModel::SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) {
  LOG(I) << "model: " << AddressText(this) << ", set stabilizer: " << AddressText(stabilizer.get());
  // This only logs: the new stabiliser is taken either way.
  if (renderStarted_ && stabilizer != features_.GetStabilizer()) {
    LOG(I) << "tip:usually,shouldn't set stabilizer after render model started,only if you "
              "generate video based on pictures";
  }
  features_.stabilizer().SetStablizer(stabilizer);
  // Reaches the stitchers that exist now; those made later get theirs from features_ in
  // CreateObject.
  SetStitcherStabilizers(main_, secondary_, stabilizer);
}

bool PlaneStitchingRenderModel::ViewPointToSpherePos(const glm::vec2& viewPoint,
                                                     glm::vec3& spherePos) {
  if (ActiveObject() == nullptr) return false;  // before Init
  if (!std::isfinite(viewPoint.x) || !std::isfinite(viewPoint.y)) return false;
  // theta runs once round the horizon and phi from the top down. The centre (0.5, 0.5) gives theta
  // = pi and phi = pi / 2, so p = (0, 0, -1); u = 0.25 gives (-1, 0, 0).
  const float theta = 2 * kPi * viewPoint.x, phi = kPi * viewPoint.y;
  const glm::vec4 p(-std::sin(theta) * std::sin(phi), std::cos(phi),
                    std::cos(theta) * std::sin(phi), 0);
  const glm::mat4 r = SphereRotationOf(ActiveObject());
  // Undoes the content's rotation, to tell which point of the sphere is shown there. The zero w
  // keeps translation out.
  spherePos = glm::vec3(glm::inverse(r) * p);
  return true;
}

bool PlaneStitchingRenderModel::SpherePosToViewPoint(const glm::vec3& spherePos,
                                                     glm::vec2& viewPoint) {
  if (ActiveObject() == nullptr) return false;  // before Init
  // The zero vector is no direction.
  if (!IsFinite(spherePos) || spherePos == glm::vec3(0)) return false;
  const glm::mat4 r = SphereRotationOf(ActiveObject());
  const glm::vec3 q = glm::vec3(r * glm::vec4(spherePos, 0));
  // atan2 needs only the proportions of q, so `spherePos` may have any length. With no rotation
  // (1, 0, 0) gives theta = -pi / 2, raised to 3 * pi / 2, so u = 0.75 and v = 0.5.
  float theta = std::atan2(-q.x, q.z);
  if (theta < 0) theta += 2 * kPi;
  viewPoint.x = theta / (2 * kPi);
  viewPoint.y = std::atan2(std::sqrt(q.x * q.x + q.z * q.z), q.y) / kPi;
  return true;
}

}  // namespace qelrender
