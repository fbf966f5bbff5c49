/*
 * Turns an offset text into one Lens per camera lens and back again. The constructor parses with
 * hqc::CameraOffset and gathers each lens's values; Format does the reverse, regrouping them into
 * the per-quantity lists that the setters take. In between, callers edit the lenses directly or
 * through the helpers here. Values are not checked along the way: Format tests them for being
 * finite before it writes.
 */
#include "lens/convert/calibration.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "lens/offset/camera_offset.h"

namespace tvq::OffsetConvert {
namespace {

Lens ReadLens(const hqc::CameraOffset& offset, int index) {
  Lens lens;
  offset.GetLensType(lens.type, index);
  offset.GetImageSize(lens.width, lens.height, index);
  // The circle and the intrinsics are both handed cx and cy, so whatever the second call writes
  // there replaces the first's.
  offset.GetLensCircle(lens.cx, lens.cy, lens.radius, index);
  offset.GetLensIntrinsics(lens.cx, lens.cy, lens.fx, lens.fy, lens.xi, index);
  offset.GetFocalLength(lens.focal, index);
  offset.GetLensRotation(lens.angles.aX, lens.angles.aY, lens.angles.aZ, index);
  offset.GetLensTranslation(lens.translation[0], lens.translation[1], lens.translation[2], index);
  offset.GetDistortion(lens.distortion, index);
  return lens;
}

// Of the values that depend on the version, only those that get written count: fx, fy and xi for
// kOmniOffset, the radius otherwise. An empty distortion list passes.
bool HasFiniteValues(const Lens& lens, int version) {
  const auto finite = [](auto... values) { return (std::isfinite(values) && ...); };
  return (version == kOmniOffset ? finite(lens.fx, lens.fy, lens.xi) : finite(lens.radius)) &&
         finite(lens.cx, lens.cy, lens.angles.aX, lens.angles.aY, lens.angles.aZ) &&
         std::ranges::all_of(lens.translation.val, finite) &&
         std::ranges::all_of(lens.distortion, finite);
}

}  // namespace

void Lens::Scale(float factor) {
  for (float* value : {&cx, &cy, &radius, &fx, &fy, &focal}) *value *= factor;
}

Calibration::Calibration(const std::string& text) {
  hqc::CameraOffset offset;
  offset.SetOffset(text);
  version = static_cast<int>(offset.GetVersion());
  offset.GetCameraType(camera_type);

  std::vector<hqc::CameraOffset::Translation> translations;
  offset.GetLensTranslations(translations);
  has_translations = !translations.empty();

  int count = 0;
  offset.GetLensCount(count);
  for (int i = 0; i < count; ++i) lenses.push_back(ReadLens(offset, i));
}

bool Calibration::IsFinite() const {
  return std::ranges::all_of(lenses,
                             [this](const Lens& lens) { return HasFiniteValues(lens, version); });
}

bool Calibration::Format(std::string& out) const {
  if (!IsFinite()) return false;
  // Accepts a member pointer or a lambda, hence std::invoke; decay turns a returned reference into
  // a type that a vector can hold.
  const auto list = [this](auto value_of) {
    std::vector<std::decay_t<std::invoke_result_t<decltype(value_of), const Lens&>>> values;
    for (const Lens& lens : lenses) values.push_back(std::invoke(value_of, lens));
    return values;
  };
  const auto angles = [&](float hqc::LensAngles::*angle) {
    return list([angle](const Lens& lens) { return lens.angles.*angle; });
  };

  hqc::CameraOffset offset;
  offset.SetVersion(version);
  offset.SetCameraType(camera_type);
  offset.SetLensCount(static_cast<int>(lenses.size()));
  offset.SetLensTypes(list(&Lens::type));
  offset.SetImageSizes(list(&Lens::width), list(&Lens::height));
  offset.SetLensCircles(list(&Lens::cx), list(&Lens::cy), list(&Lens::radius));
  offset.SetLensIntrinsics(list(&Lens::cx), list(&Lens::cy), list(&Lens::fx), list(&Lens::fy),
                           list(&Lens::xi));
  offset.SetLensRotations(angles(&hqc::LensAngles::aX), angles(&hqc::LensAngles::aY),
                          angles(&hqc::LensAngles::aZ));
  offset.SetDistortions(list(&Lens::distortion));
  // A version 1 text that came without translations is written without them, so its layout
  // survives the round trip.
  if (has_translations || version != kLegacyOffset) {
    offset.SetLensTranslations(
        list([](const Lens& lens) { return std::to_array(lens.translation.val); }));
  }
  return offset.GetOffset(out);
}

void Calibration::SplitSideBySide() {
  if (!IsPair()) return;
  for (Lens& lens : lenses) lens.width /= 2;
  // The widths are halved by now, so the first one is the seam: in a picture 3840 wide, cx 2880
  // becomes 960.
  lenses[1].cx -= static_cast<float>(lenses[0].width);
}

void Calibration::JoinSideBySide() {
  if (!IsPair()) return;
  // Has to come before the doubling, while the width is still that of one half.
  lenses[1].cx += static_cast<float>(lenses[0].width);
  for (Lens& lens : lenses) lens.width = offset_text::Doubled(lens.width);
}

}  // namespace tvq::OffsetConvert
