/*
 * Keeps a list of stickers and, under the model's group, the objects that draw them, tied together
 * by the id in the object's name. A change edits the list first and the object second, so the list
 * is complete even with no group, and a group set later is filled from it. Picking and framing use
 * only directions and angles and leave the view conversion to the sphere scene.
 */
#include "render/model/sticker_feature.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "render/object/sticker_render_object.h"

namespace qelrender {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

bool Differs(float a, float b) { return !(a == b); }  // NaN differs from everything

}  // namespace

std::shared_ptr<StickerRenderObject> StickerFeatureImpl::FindObject(int32_t id) const {
  if (group_ == nullptr) return nullptr;
  return std::dynamic_pointer_cast<StickerRenderObject>(group_->FindChildByName(ObjectName(id)));
}

void StickerFeatureImpl::AddObject(const StickerInfo& info) {
  if (group_ == nullptr) return;
  group_->AddChild(
      std::make_shared<StickerRenderObject>(1.0f, info, meshKind_, ObjectName(info.id)));
}

int32_t StickerFeatureImpl::AddSticker(const StickerInfo& info) {
  StickerInfo sticker = info;
  sticker.id = set_.nextId++;
  set_.stickers.push_back(sticker);
  AddObject(sticker);
  return sticker.id;
}

void StickerFeatureImpl::UpdateSticker(const StickerInfo& info) {
  auto stored = std::find_if(set_.stickers.begin(), set_.stickers.end(),
                             [&](const StickerInfo& s) { return s.id == info.id; });
  if (stored == set_.stickers.end()) return;
  // Copied before the overwrite, since the comparisons below need the old values to tell which
  // setters to call.
  const StickerInfo old = *stored;
  *stored = info;
  std::shared_ptr<StickerRenderObject> object = FindObject(info.id);
  // A new size takes a new object, built from the whole new info. The old one goes first, because
  // both carry the same name and the lookup that follows goes by name.
  if (Differs(old.size, info.size)) {
    if (object) group_->RemoveChild(object);
    AddObject(info);
    object = FindObject(info.id);
  }
  if (!object) return;
  if (old.image != info.image) object->SetImageAsset(info.image);
  if (Differs(old.location[0], info.location[0]) || Differs(old.location[1], info.location[1]) ||
      Differs(old.location[2], info.location[2])) {
    object->SetLocation(info.location[0], info.location[1], info.location[2]);
  }
  if (Differs(old.angle, info.angle)) object->SetAngle(info.angle);
  if (old.mirrored != info.mirrored) object->SetMirror(info.mirrored);
}

void StickerFeatureImpl::RemoveSticker(int32_t id) {
  auto stored = std::find_if(set_.stickers.begin(), set_.stickers.end(),
                             [&](const StickerInfo& s) { return s.id == id; });
  if (stored == set_.stickers.end()) return;
  set_.stickers.erase(stored);
  if (std::shared_ptr<StickerRenderObject> object = FindObject(id)) group_->RemoveChild(object);
}

bool StickerFeatureImpl::PickSticker(const glm::vec2& viewPoint, StickerInfo& out) {
  glm::vec3 p;
  if (!sphereScene_->ViewPointToSpherePos(viewPoint, p)) return false;
  // Distances are angles in radians, and a size is the full angle a sticker spans: size 0.2 is hit
  // up to 0.1 from its centre. The start value lies above the largest result of acos, pi, and at
  // equal distances the earlier sticker stays.
  float best = kTwoPi;
  bool picked = false;
  for (const StickerInfo& sticker : set_.stickers) {
    const glm::vec3 location(sticker.location[0], sticker.location[1], sticker.location[2]);
    // Rounding can carry the cosine of two equal unit vectors past 1, where acos has no value.
    const float d = std::abs(std::acos(std::clamp(glm::dot(p, location), -1.0f, 1.0f)));
    if (sticker.size * 0.5f >= d && d < best) {
      out = sticker;
      best = d;
      picked = true;
    }
  }
  return picked;
}

bool StickerFeatureImpl::GetStickerViewRect(const StickerInfo& info, glm::vec4& rect) {
  const float x = info.location[0], y = info.location[1], z = info.location[2];
  // These angles turn the forward direction (0, 0, -1) onto the sticker: straight ahead gives e =
  // 0 and a = 0, straight up (0, 1, 0) gives e = pi / 2.
  const float e = std::atan2(std::sqrt(x * x + z * z), -y) - kPi / 2;
  const float a = -std::atan2(x, -z);
  // Ry(a) Rx(e), by columns.
  const glm::mat3 r(glm::vec3(std::cos(a), 0, -std::sin(a)),
                    glm::vec3(std::sin(a) * std::sin(e), std::cos(e), std::cos(a) * std::sin(e)),
                    glm::vec3(std::sin(a) * std::cos(e), -std::sin(e), std::cos(a) * std::cos(e)));
  glm::vec2 centre;
  if (!sphereScene_->SpherePosToViewPoint(glm::vec3(x, y, z), centre)) return false;
  const float h = info.size * 0.5f;
  float width = 0, height = 0;
  for (const auto& [u, v] :
       {std::pair{h, h}, std::pair{h, -h}, std::pair{-h, h}, std::pair{-h, -h}}) {
    const float su = std::sin(u), sv = std::sin(v);
    const glm::vec3 q = r * glm::vec3(su, sv, -std::sqrt(std::max(0.0f, 1 - su * su)));
    glm::vec2 corner;
    if (!sphereScene_->SpherePosToViewPoint(q, corner)) continue;
    // The rectangle stays centred on the sticker, so the farthest corner sets each side: centre
    // 100 with corners at 90 and 115 gives width 30, from 85 to 115. Corners that do not convert
    // are left out.
    width = std::max(width, 2 * std::abs(corner.x - centre.x));
    height = std::max(height, 2 * std::abs(corner.y - centre.y));
  }
  rect = glm::vec4(centre.x - width / 2, centre.y - height / 2, width, height);
  return true;
}

void StickerFeatureImpl::SetRenderObjectGroup(qelengine::RenderObjectGroup* group) {
  group_ = group;
  if (group_ == nullptr) return;
  // Stickers added before there was a group get their objects now.
  for (const StickerInfo& sticker : set_.stickers) {
    // Skipping stickers that have an object lets the same group be handed over again without
    // doubles.
    if (!FindObject(sticker.id)) AddObject(sticker);
  }
}

}  // namespace qelrender
