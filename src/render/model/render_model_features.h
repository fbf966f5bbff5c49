// The small interfaces a render model may offer beside its base, reached by dynamic cast: a logo
// drawn on the content, the stabiliser, stickers placed on the sphere, conversions between view
// points and sphere positions, and the facing of the content.
//
// Angles are radians. Sphere positions are unit directions from the sphere centre; view points
// are the coordinates the model's SphereSceneFeature converts (0..1 across the view).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "asset/image/image_asset.h"
#include "render/stabilization/stabilizer.h"

namespace qelrender {

struct LogoInfo {
  bool enabled = false;
  float size = 0;
  float location[3] = {0, -1, 0};
  std::shared_ptr<ImageAsset> image;
};

struct StabilizerState {
  bool enabled = false;
  std::shared_ptr<Stabilizer> stabilizer;
};

// Also the description a sticker object is built from.
struct StickerInfo {
  float size = 0;                 // angular diameter
  float location[3] = {0, 0, 0};  // unit direction on the sphere
  std::shared_ptr<ImageAsset> image;
  float angle = 0;
  bool mirrored = false;         // mirrors the sticker mesh in x
  bool alignToLocation = false;  // turns the sticker to face along its location
  int32_t id = 0;
};

struct StickerSet {
  int32_t nextId = 1;
  std::vector<StickerInfo> stickers;  // in insertion order
};

class LogoFeature {
 public:
  virtual void SetLogoEnable(bool enable) = 0;
  virtual void SetLogoSize(float size) = 0;
  virtual void SetLogoLocation(float x, float y, float z) = 0;
  virtual void SetLogoImage(const std::shared_ptr<ImageAsset>& image) = 0;
  virtual LogoInfo& GetLogoInfo() = 0;
  virtual ~LogoFeature() = default;
};

class StabilizerFeature {
 public:
  virtual void SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) = 0;
  virtual StabilizerState& GetStabilizerState() = 0;
  virtual ~StabilizerFeature() = default;
};

class StickerFeature {
 public:
  // Returns the new sticker's id.
  virtual int32_t AddSticker(const StickerInfo& info) = 0;
  // Of the sticker with info's id; an unknown id changes nothing.
  virtual void UpdateSticker(const StickerInfo& info) = 0;
  virtual void RemoveSticker(int32_t id) = 0;
  // The sticker under a view point, the angularly nearest when several are.
  virtual bool PickSticker(const glm::vec2& viewPoint, StickerInfo& out) = 0;
  // The view-point rectangle (x, y, width, height) that holds the sticker's corners.
  virtual bool GetStickerViewRect(const StickerInfo& info, glm::vec4& rect) = 0;
  virtual StickerSet& GetStickerSet() = 0;
  virtual ~StickerFeature() = default;
};

class SphereSceneFeature {
 public:
  virtual bool ViewPointToSpherePos(const glm::vec2& viewPoint, glm::vec3& spherePos) = 0;
  virtual bool SpherePosToViewPoint(const glm::vec3& spherePos, glm::vec2& viewPoint) = 0;
  virtual ~SphereSceneFeature() = default;
};

class FacingControlFeature {
 public:
  // 1 faces the content half a turn about the vertical axis.
  virtual void SetFacing(int32_t facing) = 0;
  virtual int32_t GetFacing() = 0;
  virtual ~FacingControlFeature() = default;
};

}  // namespace qelrender
