/*
 * Turns an offset text into LensOffset records. ParseOffsetString splits the text, takes the
 * version from the last field and calls the matching ParseOffsetV function, and all of those end
 * in Parse. There the field count settles the layout, offset_text reads the raw blocks, and
 * ToRecord gives each lens its focal length and rotation matrix. The output list is replaced only
 * once a layout fits, so a failed parse leaves it as it was.
 */
#include <algorithm>
#include <limits>

#include "base/strings.h"
#include "geometry/rotation.h"
#include "lens/curve/stabilizer_table.h"
#include "lens/offset/lens_offset.h"
#include "lens/offset/offset_text.h"

namespace tvq {
namespace {

using offset_text::Block;
using offset_text::Fields;
using offset_text::Layout;

// Unlike every other size, this reader takes the width of the short layout as a real number.
int ShortLayoutWidth(const Fields& fields, int lens) {
  // Counted within the block, after the radius, two centre coordinates and three angles.
  constexpr int kWidthField = 6;
  using Limits = std::numeric_limits<int>;
  // The count for the lenses before this one, less the closing field, is the index where this
  // block starts: 1 for lens 0, and 10 for lens 1, whose width is then field 16.
  const int64_t block_start = offset_text::FieldCount(Layout::kShort, lens) - 1;
  const double width = chisel::ParseLeadingDouble(fields[block_start + kWidthField]);
  // The range is tested before the cast, which is undefined for a value that int cannot hold. NaN
  // fails the comparisons and gives 0 as well.
  return width >= Limits::min() && width <= Limits::max() ? static_cast<int>(width) : 0;
}

LensOffset ToRecord(const Block& block, Layout layout) {
  LensOffset record;
  if (layout == Layout::kOmni) {
    record.distortion = Eigen::VectorXd::Map(block.distortion.data(), block.distortion.size());
    record.width = block.width;
    record.height = block.height;
    record.fx = block.fx;
    record.fy = block.fy;
    record.center = {block.cx, block.cy};
    record.xi = block.xi;
    record.lensType = block.lens_type;
    record.modelType = kOmniModel;
  } else {
    // Only the polynomial layout brings its own curve; the version 1 layouts take it from the
    // table by lens type.
    const PolynomialLensParams lens{
        .curve = layout == Layout::kPolynomial
                     ? ToLensCurve(LeadingCoefficients<4>(block.distortion))
                     : tvq::GetLensDistortion(block.lens_type),
        .fov = tvq::GetLensFov(block.lens_type),
        .lensType = block.lens_type,
        .width = block.width,
        .height = block.height,
        .cx = block.cx,
        .cy = block.cy,
        .radius = block.radius};
    lens.ToLensOffset(record);
  }
  record.rotation = EulerDegreesToQuaternion({block.aZ, block.aY, block.aX}).toRotationMatrix();
  record.translation = Eigen::Vector3d(block.translation.data());
  return record;
}

int Parse(const Fields& fields, int version, LensOffsets& out) {
  const int count = offset_text::ReadLensCount(fields);
  // A first field that is no number reads as 0 and ends here, while a negative count fits no
  // layout below.
  if (count == 0) return kOffsetHasNoLenses;
  const auto layout = offset_text::FindLayout(fields, version);
  if (!layout) {
    const bool shared_frame = version == kLegacyOffset && (count == 1 || count == 2);
    return shared_frame ? kOffsetBadSharedFrame : kOffsetInvalid;
  }

  std::vector<Block> blocks = offset_text::ReadBlocks(fields, *layout);
  const int camera_type = offset_text::ReadCameraType(fields, *layout);
  out.clear();
  for (int i = 0; i < count; ++i) {
    Block& block = blocks[i];
    // ReadBlocks leaves the whole closing code in this field, with the camera type above the lens
    // type.
    if (layout == Layout::kSharedFrame) block.lens_type &= offset_text::kLensTypeMask;
    if (layout == Layout::kShort) block.width = ShortLayoutWidth(fields, i);
    // Two lenses lie side by side in one picture. With a width of 3840 and a second cx of 2880,
    // each lens gets 1920 and that cx becomes 960, so the width has to be halved first.
    if (count == 2) {
      block.width /= 2;
      block.cx -= i * block.width;
    }
    out.push_back(ToRecord(block, *layout));
    out.back().cameraType = camera_type;
  }
  out.front().mirrorFlag = count == 2 && camera_type == kMirroredCameraType;
  return kOffsetOk;
}

}  // namespace

void PolynomialLensParams::ToLensOffset(LensOffset& record) const {
  const RadiusPolynomial polynomial = ToRadiusPolynomial(curve);
  record.distortion = Eigen::Vector4d(polynomial.data());
  // A radius of 1600 pixels and a curve value of 1.6 at the rim give a focal length of 1000.
  record.fx = record.fy = radius / RadiusAtRim(polynomial, fov);
  record.center = {cx, cy};
  record.width = width;
  record.height = height;
  record.lensType = lensType;
  record.modelType = kFisheyeModel;
}

int ParseOffsetString(const std::string& text, LensOffsets& out) {
  if (text.empty()) return kOffsetInvalid;
  Fields fields;
  tvq::SplitString(text, offset_text::kSeparator, fields);
  switch (offset_text::ReadVersion(fields)) {
    case kLegacyOffset:
      return ParseOffsetV1(fields, out);
    case kPolynomialOffset:
      return ParseOffsetV2(fields, out);
    case kOmniOffset:
      return ParseOffsetV3(fields, out);
    default:
      return kOffsetInvalid;
  }
}

// The version code is not compared here: a direct caller picks the version, and only the field
// count is tested against it.
int ParseOffsetV1(const Fields& fields, LensOffsets& out) {
  return Parse(fields, kLegacyOffset, out);
}

int ParseOffsetV2(const Fields& fields, LensOffsets& out) {
  return Parse(fields, kPolynomialOffset, out);
}

int ParseOffsetV3(const Fields& fields, LensOffsets& out) {
  return Parse(fields, kOmniOffset, out);
}

}  // namespace tvq
