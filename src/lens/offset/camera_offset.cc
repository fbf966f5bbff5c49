/*
 * Keeps a rig's calibration as parallel lists indexed by lens and reads them back either raw or
 * multiplied by a per-lens scale. Setters accept lists of whatever size, so sizes are checked on
 * reading: a whole-list getter that scales needs exactly one entry per lens, an indexed one just
 * the entries of its own lens. Those checks compare with the lens count, which therefore has to be
 * set along with the lists.
 */
#include "lens/offset/camera_offset.h"

#include <algorithm>
#include <tuple>

namespace hqc {

// Each part starts as a full copy, so its text, version and camera type remain those of the whole
// rig. A list without one entry per lens is also carried over uncut.
std::vector<CameraOffset> CameraOffset::SplitByLens() const {
  std::vector<CameraOffset> parts;
  for (int lens = 0; lens < lensCount_; ++lens) {
    const auto keep_entry = [&](auto& list) {
      // OnePerLens runs on the whole rig here, not on the part, whose count is already 1.
      if (OnePerLens(list)) list = {list[lens]};
    };
    const auto keep_entries = [&](auto&... lists) { (keep_entry(lists), ...); };
    CameraOffset& part = parts.emplace_back(*this);
    part.lensCount_ = 1;
    keep_entries(part.scale_, part.lensType_, part.width_, part.height_, part.cx_, part.cy_,
                 part.radius_, part.aX_, part.aY_, part.aZ_, part.translation_, part.distortion_,
                 part.polynomial_, part.xi_, part.fx_, part.fy_);
  }

  // The sizes of the second lens decide the cut, and a square picture is not cut. For 3840x1920
  // both widths become 1920, and a second `cx` of 2880 becomes 960. The width is halved first
  // because the shift equals the new width.
  if (lensCount_ == 2 && OnePerLens(width_, height_, cx_, cy_) && width_[1] != height_[1]) {
    const bool side_by_side = width_[1] > height_[1];
    const auto size = side_by_side ? &CameraOffset::width_ : &CameraOffset::height_;
    const auto center = side_by_side ? &CameraOffset::cx_ : &CameraOffset::cy_;
    for (CameraOffset& part : parts) (part.*size)[0] /= 2;
    (parts[1].*center)[0] -= static_cast<float>((parts[1].*size)[0]);
  }
  return parts;
}

void CameraOffset::SetScaleFromImageSizes(const Ints& new_widths, const Ints& new_heights) {
  // An offset built with the setters has no scales yet, and the getters read it unscaled.
  if (!OnePerLens(scale_)) scale_.assign(std::max(lensCount_, 0), 1);
  // Stops at the first lens that is absent from one of the lists; later lenses keep the scale they
  // had.
  for (int i = 0; HasLens(i, scale_, width_, height_, new_widths, new_heights); ++i) {
    // A picture without area has no aspect to keep, and no width to divide by.
    const bool same_aspect =
        width_[i] > 0 && height_[i] > 0 &&
        int64_t{new_widths[i]} * height_[i] == int64_t{width_[i]} * new_heights[i];
    // Cross-multiplying in 64 bits compares the aspects exactly and without overflow: from
    // 3840x1920 to 1920x960 both products are 3686400, and the scale is 0.5.
    scale_[i] = same_aspect ? static_cast<float>(new_widths[i]) / static_cast<float>(width_[i]) : 0;
  }
}

// Indexes up to the lens count without a check, so callers confirm OnePerLens first. `values` is a
// copy, and the stored list stays unscaled.
CameraOffset::Floats CameraOffset::Scaled(Floats values) const {
  for (int i = 0; i < lensCount_; ++i) values[i] *= ScaleOf(i);
  return values;
}

// Converts nothing: the lists stay as they are, and only what the version permits changes, such as
// reading the intrinsics.
void CameraOffset::SetVersion(uint32_t version) {
  if (version == tvq::kLegacyOffset || version == tvq::kPolynomialOffset ||
      version == tvq::kOmniOffset) {
    version_ = version;
  }
}

bool CameraOffset::GetLensCount(int32_t& count) const {
  count = lensCount_;
  return true;
}

bool CameraOffset::GetCameraType(uint32_t& type) const {
  type = cameraType_;
  return true;
}

bool CameraOffset::GetLensTypes(Ints& types) const {
  types = lensType_;
  return true;
}

bool CameraOffset::GetLensType(int32_t& type, int index) const {
  if (!HasLens(index, lensType_)) return false;
  type = lensType_[index];
  return true;
}

bool CameraOffset::GetLensType(uint32_t& type, int index) const {
  if (!HasLens(index, lensType_)) return false;
  // A negative type wraps around, so -1 reads as 4294967295.
  type = static_cast<uint32_t>(lensType_[index]);
  return true;
}

// Leaves the scales alone; those set for earlier sizes stay in force until SetScaleFromImageSizes
// runs again.
void CameraOffset::SetImageSizes(const Ints& widths, const Ints& heights) {
  std::tie(width_, height_) = std::tie(widths, heights);
}

bool CameraOffset::GetImageSizes(Ints& widths, Ints& heights) const {
  std::tie(widths, heights) = std::tie(width_, height_);
  return true;
}

// Gives the stored size even when a scale is set.
bool CameraOffset::GetImageSize(int32_t& width, int32_t& height, int index) const {
  if (!HasLens(index, width_, height_)) return false;
  std::tie(width, height) = std::tie(width_[index], height_[index]);
  return true;
}

// The circle and intrinsics setters write these same centres, so the last of the three calls wins.
void CameraOffset::SetLensCenters(const Floats& cx, const Floats& cy) {
  std::tie(cx_, cy_) = std::tie(cx, cy);
}

bool CameraOffset::GetLensCenters(Floats& cx, Floats& cy) const {
  // Asks only that the lists are not empty; they may be shorter or longer than the lens count.
  if (cx_.empty() || cy_.empty()) return false;
  std::tie(cx, cy) = std::tie(cx_, cy_);
  return true;
}

// With a stored `cx` of 960 and a scale of 0.5 this gives 960, where GetLensCircle gives 480.
bool CameraOffset::GetLensCenter(float& cx, float& cy, int index) const {
  if (!HasLens(index, cx_, cy_)) return false;
  std::tie(cx, cy) = std::tie(cx_[index], cy_[index]);
  return true;
}

void CameraOffset::SetLensCircles(const Floats& cx, const Floats& cy, const Floats& radius) {
  std::tie(cx_, cy_, radius_) = std::tie(cx, cy, radius);
}

bool CameraOffset::GetLensCircles(Floats& cx, Floats& cy, Floats& radius) const {
  // Guards the indexing in Scaled. With no lenses and empty lists it holds, and the outputs become
  // empty.
  if (!OnePerLens(cx_, cy_, radius_)) return false;
  cx = Scaled(cx_);
  cy = Scaled(cy_);
  radius = Scaled(radius_);
  return true;
}

bool CameraOffset::GetLensCircle(float& cx, float& cy, float& radius, int index) const {
  // Needs entries for this lens alone, so it can succeed where the list form fails over another
  // lens.
  if (!HasLens(index, cx_, cy_, radius_)) return false;
  const float scale = ScaleOf(index);
  cx = cx_[index] * scale;
  cy = cy_[index] * scale;
  radius = radius_[index] * scale;
  return true;
}

// Leaves `radius_` as it was, so a circle read afterwards pairs the new centre with the old
// radius.
void CameraOffset::SetLensIntrinsics(const Floats& cx, const Floats& cy, const Floats& fx,
                                     const Floats& fy, const Floats& xi) {
  std::tie(cx_, cy_, fx_, fy_, xi_) = std::tie(cx, cy, fx, fy, xi);
}

bool CameraOffset::GetLensIntrinsics(Floats& cx, Floats& cy, Floats& fx, Floats& fy,
                                     Floats& xi) const {
  if (version_ != tvq::kOmniOffset || !OnePerLens(cx_, cy_, fx_, fy_, xi_)) return false;
  cx = Scaled(cx_);
  cy = Scaled(cy_);
  fx = Scaled(fx_);
  fy = Scaled(fy_);
  // Not a length in pixels, so it does not change with the picture's size.
  xi = xi_;
  return true;
}

bool CameraOffset::GetLensIntrinsics(float& cx, float& cy, float& fx, float& fy, float& xi,
                                     int index) const {
  if (version_ != tvq::kOmniOffset || !HasLens(index, cx_, cy_, fx_, fy_, xi_)) return false;
  const float scale = ScaleOf(index);
  cx = cx_[index] * scale;
  cy = cy_[index] * scale;
  fx = fx_[index] * scale;
  fy = fy_[index] * scale;
  xi = xi_[index];
  return true;
}

void CameraOffset::SetLensRotations(const Floats& aX, const Floats& aY, const Floats& aZ) {
  std::tie(aX_, aY_, aZ_) = std::tie(aX, aY, aZ);
}

// True even when nothing has been set, so the caller has to look at the sizes of the lists.
bool CameraOffset::GetLensRotations(Floats& aX, Floats& aY, Floats& aZ) const {
  std::tie(aX, aY, aZ) = std::tie(aX_, aY_, aZ_);
  return true;
}

bool CameraOffset::GetLensRotation(float& aX, float& aY, float& aZ, int index) const {
  if (!HasLens(index, aX_, aY_, aZ_)) return false;
  std::tie(aX, aY, aZ) = std::tie(aX_[index], aY_[index], aZ_[index]);
  return true;
}

bool CameraOffset::GetLensTranslations(std::vector<Translation>& list) const {
  list = translation_;
  return true;
}

bool CameraOffset::GetLensTranslation(float& t0, float& t1, float& t2, int index) const {
  if (!HasLens(index, translation_)) return false;
  const Translation& t = translation_[index];
  std::tie(t0, t1, t2) = std::tie(t[0], t[1], t[2]);
  return true;
}

}  // namespace hqc
