/*
 * Keeps the logo's settings in info_ and mirrors them into one sticker object. Setters record the
 * value first, so settings made before a group arrives take effect when SetRenderObjectGroup calls
 * Rebuild; after that, location, image and rotation go straight to the live object.
 */
#include "render/model/logo_feature.h"

#include "render/object/sticker_render_object.h"

namespace qelrender {
namespace {

constexpr float kPi = 3.1415927f;

}  // namespace

LogoFeatureImpl::~LogoFeatureImpl() = default;

void LogoFeatureImpl::SetLogoEnable(bool enable) {
  info_.enabled = enable;
  if (group_ != nullptr) Rebuild();
}

void LogoFeatureImpl::SetLogoSize(float size) {
  info_.size = size;
  if (group_ != nullptr) Rebuild();
}

void LogoFeatureImpl::SetLogoLocation(float x, float y, float z) {
  info_.location[0] = x;
  info_.location[1] = y;
  info_.location[2] = z;
  if (object_) object_->SetLocation(x, y, z);
}

void LogoFeatureImpl::SetLogoImage(const std::shared_ptr<ImageAsset>& image) {
  info_.image = image;
  if (object_) object_->SetImageAsset(image);
}

void LogoFeatureImpl::SetRenderObjectGroup(qelengine::RenderObjectGroup* group) {
  group_ = group;
  Rebuild();
}

void LogoFeatureImpl::SetRotation(const glm::mat4& rotation) {
  rotation_ = rotation;
  if (object_) object_->SetRotation(rotation);
}

// Replaces the object from the stored settings; disabled or without a group, it leaves none.
void LogoFeatureImpl::Rebuild() {
  if (object_) {
    // Detaches through the object's own parent because group_ may already name the new group.
    if (qelengine::Object3D* parent = object_->Parent()) parent->RemoveChild(object_);
    object_.reset();
  }
  if (!info_.enabled || group_ == nullptr) return;
  StickerInfo sticker;
  sticker.size = info_.size;
  for (int i = 0; i < 3; ++i) sticker.location[i] = info_.location[i];
  sticker.image = info_.image;
  sticker.angle = facing_ == 1 ? kPi : 0.0f;
  sticker.mirrored = false;
  sticker.alignToLocation = true;
  sticker.id = -1;
  object_ = std::make_shared<StickerRenderObject>(1.0f, sticker, meshKind_, "LogoObject");
  group_->AddChild(object_);
  // The new object has not seen the last rotation, so it is handed over again here.
  object_->SetRotation(rotation_);
}

}  // namespace qelrender
