/*
 * Turns lens records back into an offset text, the reverse of the reader. FormatOffsetString
 * refuses an empty or non-finite list, then picks the version by the first lens's model and, for
 * polynomial lenses, by whether their curves match the lens tables. The FormatOffsetV functions
 * choose a layout for Format, which converts the records to blocks, joins two lenses into one
 * picture and leaves the field order to offset_text::Write.
 */
#include <Eigen/Geometry>
#include <algorithm>

#include "lens/curve/stabilizer_table.h"
#include "lens/offset/lens_offset.h"
#include "lens/offset/offset_text.h"

namespace tvq {
namespace {

using offset_text::Block;
using offset_text::Layout;

// Wide enough for coefficients that have been through the text's eight decimals.
constexpr double kNominalDistortionTolerance = 1.5e-7;

// Rounding to eight decimals moves a coefficient by at most 5e-9, so four of them by at most 1e-8
// in this norm, well within the tolerance.
bool HasNominalDistortion(const LensOffset& lens) {
  const RadiusPolynomial own = LeadingCoefficients<4>(lens.distortion);
  const RadiusPolynomial nominal = ToRadiusPolynomial(tvq::GetLensDistortion(lens.lensType));
  return (Eigen::Vector4d(own.data()) - Eigen::Vector4d(nominal.data())).norm() <=
         kNominalDistortionTolerance;
}

bool IsFinite(const LensOffset& lens) {
  return Eigen::Vector3d(lens.fx, lens.fy, lens.xi).allFinite() && lens.center.allFinite() &&
         lens.distortion.allFinite() && lens.rotation.allFinite() && lens.translation.allFinite();
}

Block ToBlock(const LensOffset& lens, Layout layout) {
  // Factors the rotation as Ry Rz Rx. The angle about y includes a quarter turn that aY leaves
  // out, hence the 90 taken off below.
  const Eigen::Vector3d yzx = lens.rotation.eulerAngles(1, 2, 0);
  Block block{.xi = lens.xi,
              .fx = lens.fx,
              .fy = lens.fy,
              .cx = lens.center.x(),
              .cy = lens.center.y(),
              .aZ = ToDegrees(yzx[1]),
              .aY = ToDegrees(yzx[0]) - 90,
              .aX = ToDegrees(yzx[2]),
              .translation = LeadingCoefficients<3>(lens.translation),
              .distortion = LeadingCoefficients<5>(lens.distortion),
              .width = lens.width,
              .height = lens.height,
              .lens_type = lens.lensType};
  if (layout != Layout::kOmni) {
    // Set before the radius is computed, so that the radius and the coefficients describe the same
    // curve. These layouts have no field for the focal length, and the reader recovers it from the
    // radius.
    block.distortion[0] = 1;
    block.radius = lens.fx * RadiusAtRim(LeadingCoefficients<4>(block.distortion),
                                         tvq::GetLensFov(lens.lensType));
  }
  return block;
}

int Format(const LensOffsets& lenses, Layout layout, std::string& out) {
  std::vector<Block> blocks;
  for (const LensOffset& lens : lenses) blocks.push_back(ToBlock(lens, layout));
  if (blocks.size() == 2) {
    // The centre moves by the width of one lens, so this comes before the doubling: 960 with a
    // width of 1920 becomes 2880.
    blocks[1].cx += blocks[1].width;
    for (Block& block : blocks) block.width = offset_text::Doubled(block.width);
  }
  auto text = offset_text::Write(layout, blocks, lenses.empty() ? 0 : lenses.front().cameraType);
  if (!text) return kOffsetInvalid;
  out = std::move(*text);
  return kOffsetOk;
}

}  // namespace

int FormatOffsetString(const LensOffsets& lenses, std::string& out) {
  if (lenses.empty() || !std::ranges::all_of(lenses, IsFinite)) return kOffsetInvalid;
  switch (lenses.front().modelType) {
    case kOmniModel:
      return FormatOffsetV3(lenses, out);
    case kFisheyeModel:
      // A single lens with a curve of its own puts the whole list into version 2.
      return GetLegacyOffsetVersion(lenses) == kLegacyOffset ? FormatOffsetV1(lenses, out)
                                                             : FormatOffsetV2(lenses, out);
    default:
      return kOffsetInvalid;
  }
}

int FormatOffsetV1(const LensOffsets& lenses, std::string& out) {
  // Beyond two lenses each block carries its own picture size and translation, for which the
  // shared frame has no place.
  const bool shared_frame = lenses.size() == 1 || lenses.size() == 2;
  return Format(lenses, shared_frame ? Layout::kSharedFrame : Layout::kLong, out);
}

int FormatOffsetV2(const LensOffsets& lenses, std::string& out) {
  return lenses.empty() ? kOffsetInvalid : Format(lenses, Layout::kPolynomial, out);
}

int FormatOffsetV3(const LensOffsets& lenses, std::string& out) {
  return Format(lenses, Layout::kOmni, out);
}

// An empty list counts as version 1, because all_of holds for it.
int GetLegacyOffsetVersion(const LensOffsets& lenses) {
  return std::ranges::all_of(lenses, HasNominalDistortion) ? kLegacyOffset : kPolynomialOffset;
}

}  // namespace tvq
