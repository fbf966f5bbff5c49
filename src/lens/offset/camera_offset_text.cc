/*
 * Reads the text of an offset into the per-lens lists of a CameraOffset and writes the lists back
 * as text. Reading passes the check first, then fills a new object lens by lens, which replaces
 * the current one at the end. Writing asks CanWrite whether the lists are complete, picks a
 * layout, gathers a Block for each lens and has offset_text::Write make the text. AppendLens and
 * BlockOf are the two directions of the same mapping, so a field added to one usually needs a
 * place in the other and a test in CanWrite.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "lens/curve/omni_curve.h"
#include "lens/curve/vision_table.h"
#include "lens/offset/camera_offset.h"
#include "lens/offset/offset_fault.h"

namespace hqc {
namespace {

namespace offset_text = tvq::offset_text;
using offset_text::Block;
using offset_text::Fields;
using offset_text::Layout;

// Gives the image circle in pixels: the rim, at half the field of view, is projected with the
// unified model at a focal length of 1, distorted with the first three coefficients, and scaled by
// the geometric mean of the focal lengths. The absolute value keeps a negative projection from
// reaching the distortion.
float OmniCircleRadius(int lens_type, float xi, float fx, float fy,
                       const std::vector<float>& distortion) {
  const double rim = tvq::ToRadians(hqc::GetLensFov(lens_type) / 2);
  const double undistorted = std::abs(tvq::UnifiedRadius<double>(rim, xi));
  return static_cast<float>(
      std::sqrt(fx * fy) *
      tvq::DistortRadius(undistorted, tvq::LeadingCoefficients<3>(distortion)));
}

// The layout of a text that the check takes, whose fields are appended to `fields`.
std::optional<Layout> CheckAndSplit(const std::string& text, Fields& fields) {
  // The check also splits the text, so `fields` must be filled by it before the version and layout
  // can be read.
  if (OffsetTextFault(text, fields)) return std::nullopt;
  return offset_text::FindLayout(fields, offset_text::ReadVersion(fields));
}

}  // namespace

int CameraOffset::CheckOffsetString(const std::string& text) {
  Fields fields;
  return CheckAndSplit(text, fields) ? 0 : -1;
}

void CameraOffset::SetOffset(const std::string& text) {
  Fields fields;
  const auto layout = CheckAndSplit(text, fields);
  // A text that fails the check leaves the object as it was.
  if (!layout) return;

  // AppendLens adds to the ends of the lists, so it has to start from an empty object. `text` may
  // even be this object's own text_, as it is copied before the move.
  CameraOffset parsed;
  parsed.text_ = text;
  parsed.version_ = offset_text::ReadVersion(fields);
  parsed.cameraType_ = offset_text::ReadCameraType(fields, *layout);
  for (const Block& block : offset_text::ReadBlocks(fields, *layout)) {
    parsed.AppendLens(block, *layout);
  }
  *this = std::move(parsed);
}

// Adds one element to each list that the layout provides. The bare layouts stop early and leave
// translation_, distortion_ and the model lists empty, which is how other methods know to fall
// back on the lens type.
void CameraOffset::AppendLens(const Block& block, Layout layout) {
  const auto append = [](Floats& list, double value) { list.push_back(static_cast<float>(value)); };
  const bool bare = layout == Layout::kSharedFrame || layout == Layout::kShort;

  ++lensCount_;
  scale_.push_back(1);
  // In a bare layout just the bits under the mask are the lens type; the other layouts keep the
  // whole number.
  lensType_.push_back(bare ? block.lens_type & offset_text::kLensTypeMask : block.lens_type);
  width_.push_back(block.width);
  height_.push_back(block.height);
  append(cx_, block.cx);
  append(cy_, block.cy);
  append(radius_, block.radius);
  append(aX_, block.aX);
  append(aY_, block.aY);
  append(aZ_, block.aZ);
  if (bare) return;

  std::ranges::copy(block.translation, translation_.emplace_back().begin());
  if (layout == Layout::kPolynomial) {
    const auto first = block.distortion.begin();
    // Takes the leading coefficients that this layout defines, where the omnidirectional branch
    // takes the whole array.
    distortion_.emplace_back(first, first + offset_text::kPolynomialCoefficients);
    const auto curve = tvq::ToLensCurve(tvq::LeadingCoefficients<4>(distortion_.back()));
    polynomial_.emplace_back(curve.begin(), curve.end());
  } else if (layout == Layout::kOmni) {
    distortion_.emplace_back(block.distortion.begin(), block.distortion.end());
    append(xi_, block.xi);
    append(fx_, block.fx);
    append(fy_, block.fy);
    // Replaces the radius appended from the block above. It reads the last elements of the other
    // lists, so it has to come after they are appended.
    radius_.back() =
        OmniCircleRadius(lensType_.back(), xi_.back(), fx_.back(), fy_.back(), distortion_.back());
  }
}

// BlockOf indexes the lists without checking them, so this must hold for a version before its
// blocks are built. An omnidirectional offset needs no radius_, because its block carries xi, fx
// and fy in place of it.
bool CameraOffset::CanWrite(uint32_t version) const {
  if (!OnePerLens(lensType_, width_, height_, cx_, cy_, aX_, aY_, aZ_)) return false;
  const auto has_model = [this](size_t coefficients) {
    return OnePerLens(translation_, distortion_) &&
           std::ranges::all_of(distortion_,
                               [&](const Floats& k) { return k.size() >= coefficients; });
  };
  switch (version) {
    case tvq::kOmniOffset:
      return OnePerLens(xi_, fx_, fy_) && has_model(offset_text::kOmniCoefficients);
    case tvq::kPolynomialOffset:
      return OnePerLens(radius_) && has_model(offset_text::kPolynomialCoefficients);
    default:
      return OnePerLens(radius_);
  }
}

Layout CameraOffset::LayoutFor(uint32_t version) const {
  if (version == tvq::kOmniOffset) return Layout::kOmni;
  if (version == tvq::kPolynomialOffset) return Layout::kPolynomial;
  // One or two lenses take the shared frame even when they have translations; three with
  // translations take the long layout, and three without take the short one.
  if (lensCount_ == 1 || lensCount_ == 2) return Layout::kSharedFrame;
  return OnePerLens(translation_) ? Layout::kLong : Layout::kShort;
}

Block CameraOffset::BlockOf(int index, Layout layout) const {
  // Designated initialisers must follow the order of the members in Block, hence aZ before aY and
  // aX.
  Block block{.cx = cx_[index],
              .cy = cy_[index],
              .aZ = aZ_[index],
              .aY = aY_[index],
              .aX = aX_[index],
              .width = width_[index],
              .height = height_[index],
              .lens_type = lensType_[index]};
  if (layout == Layout::kOmni) {
    block.xi = xi_[index];
    block.fx = fx_[index];
    block.fy = fy_[index];
  } else {
    block.radius = radius_[index];
  }
  if (OnePerLens(translation_))
    block.translation = tvq::LeadingCoefficients<3>(translation_[index]);
  if (OnePerLens(distortion_)) block.distortion = tvq::LeadingCoefficients<5>(distortion_[index]);
  return block;
}

bool CameraOffset::GetOffset(std::string& out) {
  if (!CanWrite(version_)) return false;
  const Layout layout = LayoutFor(version_);
  std::vector<Block> blocks;
  for (int i = 0; i < lensCount_; ++i) blocks.push_back(BlockOf(i, layout));
  const auto text = offset_text::Write(layout, blocks, static_cast<int>(cameraType_));
  // Neither `out` nor text_ has changed yet, so a failed write leaves both as they were.
  if (!text) return false;
  out = text_ = *text;
  return true;
}

bool CameraOffset::GetLensSubsetOffset(CameraOffset& target, const std::vector<bool>& selected) {
  if (!CanWrite(tvq::kLegacyOffset)) return false;
  const Layout layout = LayoutFor(tvq::kLegacyOffset);
  std::vector<Block> blocks;
  for (int i = 0; i < lensCount_; ++i) {
    // A selection whose length is not the lens count is ignored and all lenses are taken. For
    // three lenses, {true, false, true} keeps the first and the third.
    if (!OnePerLens(selected) || selected[i]) blocks.push_back(BlockOf(i, layout));
  }
  // No offset has fewer than one lens.
  if (blocks.empty()) return false;
  const auto text = offset_text::Write(layout, blocks, static_cast<int>(cameraType_));
  if (!text) return false;
  target.text_ = text_ = *text;
  return true;
}

}  // namespace hqc
