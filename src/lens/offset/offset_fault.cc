/*
 * Checks an offset and words the first rule it breaks. OffsetTextFault goes from coarse to fine:
 * characters, lens count, version code, number of fields, the form of each number and last the
 * sizes. The order matters, because the layout needs a valid count and version, and SizeFault
 * reads the blocks by a layout that already fits. BlenderOffsetFault adds what a stitch of two
 * lenses needs, while ImageCircleFault works on plain numbers without the text.
 */
#include "lens/offset/offset_fault.h"

#include <cmath>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "base/string_printf.h"
#include "lens/curve/vision_table.h"
#include "lens/offset/camera_offset.h"

namespace hqc {
namespace {

namespace offset_text = tvq::offset_text;
using offset_text::Block;
using offset_text::Fields;
using offset_text::Layout;

// The underscore separates the fields; the rest make up numbers such as -1.5e-3.
constexpr char kOffsetCharacters[] = "0123456789_.-e";
constexpr int kBlenderLenses = 2;
constexpr char kWholeRule[] = ", but it must be a whole number from -2147483648 to 2147483647";
constexpr char kFiniteRule[] =
    ", but it must be a finite decimal number of at most 3.4e38 either way";

std::string Lenses(int64_t count) {
  return std::to_string(count) + (count == 1 ? " lens" : " lenses");
}

// An empty field is shown by that word.
std::string Shown(const std::string& field) { return field.empty() ? "empty" : field; }

std::string Whose(int lens) { return "lens " + std::to_string(lens) + "'s "; }

// A character as it can be shown: a byte that prints, in quotes, or else its value.
std::string Shown(char character) {
  const auto byte = static_cast<unsigned char>(character);
  // The limit of 0x80 keeps the answer independent of the locale, and isprint needs an unsigned
  // value. A UTF-8 letter of two bytes is therefore named by its first byte alone, such as 0xC3.
  if (byte < 0x80 && std::isprint(byte)) return std::string("'") + character + "'";
  return StringPrintf("the byte 0x%02X", byte);
}

// The first and last fields are named by their place. A negative `lens` marks a field that belongs
// to no single lens, such as the shared picture's width. The index must lie within `fields`, which
// holds when the layout fits the text.
std::string NumberFault(const Fields& fields, const offset_text::NumberFault& fault) {
  std::string field;
  if (fault.index == 0) {
    field = "its first field, the lens count";
  } else if (fault.index + 1 == fields.size()) {
    field = "its last field, the version code";
  } else {
    field = (fault.lens < 0 ? std::string("the ") : Whose(fault.lens)) + fault.name;
  }
  return field + " is " + Shown(fields[fault.index]) + (fault.whole ? kWholeRule : kFiniteRule);
}

// A lens whose picture or image circle has no size cannot be drawn or stitched. The last version
// gives the circle by its focal lengths.
std::optional<std::string> SizeFault(const Fields& fields, Layout layout) {
  // OffsetTextFault calls this after the number check, so the blocks hold the values as written
  // and not just the leading digits of malformed fields.
  const auto blocks = offset_text::ReadBlocks(fields, layout);
  for (size_t lens = 0; lens < blocks.size(); ++lens) {
    const Block& block = blocks[lens];
    const std::string whose = Whose(static_cast<int>(lens));
    if (block.width <= 0 || block.height <= 0) {
      // One or two lenses share the picture of the closing fields.
      return (layout == Layout::kSharedFrame ? std::string("the picture's") : whose + "picture's") +
             " size w x h is " + std::to_string(block.width) + " x " +
             std::to_string(block.height) + ", but a width and a height must be above 0";
    }
    // The negated comparison would also catch NaN, which a plain test for zero or less lets
    // through.
    if (layout == Layout::kOmni && !(block.fx > 0 && block.fy > 0)) {
      return whose + StringPrintf("focal lengths fx and fy are %.3f and %.3f", block.fx, block.fy) +
             ", but both must be above 0";
    }
    if (layout != Layout::kOmni && !(block.radius > 0)) {
      return whose + StringPrintf("radius R is %.3f", block.radius) +
             ", but the radius of an image circle must be above 0";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> OffsetTextFault(const std::string& text) {
  Fields fields;
  return OffsetTextFault(text, fields);
}

std::optional<std::string> OffsetTextFault(const std::string& text, Fields& fields) {
  if (text.empty()) return "it is empty";
  // Compared as bytes: '+', 'E', a blank and every byte above 0x7F are none of these.
  if (const size_t bad = text.find_first_not_of(kOffsetCharacters); bad != std::string::npos) {
    return "it holds " + Shown(text[bad]) +
           ", but an offset is only numbers (digits, '.', '-' and 'e') between underscores";
  }
  // Cleared because SplitString appends; the two refusals above leave the caller's fields as they
  // were. This split keeps a trailing empty piece, so a text that ends in an underscore has an
  // empty version code and is refused below.
  fields.clear();
  hqc::SplitString(text, offset_text::kSeparator, fields);
  const Fields& own = fields;

  const int lenses = offset_text::ReadLensCount(own);
  // ReadLensCount takes leading digits, so without the first test 2.5 would pass for 2. The upper
  // limit also bounds the number of blocks read later.
  if (!offset_text::IsWholeNumber(own.front()) || lenses < 1 || lenses > CameraOffset::kMaxLenses) {
    return "its first field, the lens count, is " + Shown(own.front()) +
           ", but it must be a whole number from 1 to " + std::to_string(CameraOffset::kMaxLenses);
  }
  const auto code = [&] { return "its last field, the version code, is " + Shown(own.back()); };
  // The same holds for the code: 1e5 would otherwise be read as 1.
  if (!offset_text::IsWholeNumber(own.back())) return code() + kWholeRule;
  const int version = offset_text::ReadVersion(own);
  if (version != tvq::kLegacyOffset && version != tvq::kPolynomialOffset &&
      version != tvq::kOmniOffset) {
    return code() + ", which names none of the versions 1, 2 and 3";
  }
  // Two lenses of version 1 need exactly 16 fields, so 15 or 17 of them end here.
  const auto layout = offset_text::FindLayout(own, version);
  if (!layout) {
    return "it has " + std::to_string(own.size()) + (own.size() == 1 ? " field" : " fields") +
           ", which no layout of " + Lenses(lenses) + " in this version has";
  }
  if (const auto fault = offset_text::FirstNonNumber(own, *layout)) {
    return NumberFault(own, *fault);
  }
  return SizeFault(own, *layout);
}

std::optional<std::string> BlenderOffsetFault(const std::string& text) {
  if (const auto fault = OffsetTextFault(text)) return "the offset is refused: " + *fault;
  CameraOffset offset;
  offset.SetOffset(text);
  int32_t lenses = 0;
  offset.GetLensCount(lenses);
  if (lenses != kBlenderLenses) {
    return "the offset does not fit: it describes " + Lenses(lenses) +
           ", and the blenders stitch two";
  }
  for (int lens = 0; lens < lenses; ++lens) {
    int32_t type = 0;
    offset.GetLensType(type, lens);
    // A field of view of zero tells an unknown type, and the first such lens ends the check.
    if (GetLensFov(type) <= 0) {
      return "the offset does not fit: lens " + std::to_string(lens) + " is of lens type " +
             std::to_string(type & offset_text::kLensTypeMask) +
             ", which the lens tables do not know";
    }
  }
  return std::nullopt;
}

std::optional<std::string> ImageCircleFault(std::span<const float> radii, double calibrated_width,
                                            double calibrated_height, int width, int height,
                                            int lens) {
  // A calibration without a picture scales nothing: its circles are no measure of this one.
  if (!(calibrated_width > 0 && calibrated_height > 0 && std::isfinite(calibrated_width) &&
        std::isfinite(calibrated_height))) {
    return StringPrintf(
        "the offset's picture is %.3f x %.3f, but a width and a height must be "
        "above 0",
        calibrated_width, calibrated_height);
  }
  // The sign is tested before the cast to size_t, which would turn a negative number into a huge
  // index.
  if (lens < -1 || (lens >= 0 && static_cast<size_t>(lens) >= radii.size())) {
    return "the offset has no image circle for lens " + std::to_string(lens);
  }
  // For a calibrated 3840 x 1920 and a picture of 1920 x 480 the ratios are 0.5 and 0.25, so a
  // radius of 1500 shrinks to 375. In a picture of 2 x 1 it would be 0.781 and be refused.
  const double scale = std::min(width / calibrated_width, height / calibrated_height);
  for (size_t i = 0; i < radii.size(); ++i) {
    // A picture with a width or height of 0 ends in the fault, as its scale is 0. So does a NaN
    // radius, for which the comparison is false. With no radii and a `lens` of -1 there is nothing
    // to refuse.
    if ((lens >= 0 && static_cast<size_t>(lens) != i) || radii[i] * scale >= 1) continue;
    return "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
           ", in which " + Whose(static_cast<int>(i)) +
           StringPrintf("image circle has a radius of %.3f pixels", radii[i] * scale) +
           ", but an image circle must keep a radius of at least a pixel";
  }
  return std::nullopt;
}

}  // namespace hqc
