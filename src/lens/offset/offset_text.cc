/*
 * Defines the layouts of the offset text and the code that reads, checks and writes them. A text
 * is a lens count, one block per lens and closing fields that end in a code for version and camera
 * type. VisitBlock alone fixes the order of a block's fields; counting, reading, checking and
 * writing pass it different callbacks and so stay in step. A reader splits the text, finds the
 * layout with FindLayout and hands that layout to ReadBlocks, which relies on the fit and checks
 * no bounds.
 */
#include "lens/offset/offset_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "base/string_printf.h"
#include "base/strings.h"

// Any character of `delimiters` ends a piece, so neighbours give empty pieces: 1__2 becomes 1, an
// empty piece and 2. At least one piece is appended, even for an empty text, and what `pieces`
// already held stays.
void hqc::SplitString(const std::string& text, const std::string& delimiters,
                      std::vector<std::string>& pieces) {
  size_t start = 0;
  for (size_t end; (end = text.find_first_of(delimiters, start)) != std::string::npos;
       start = end + 1) {
    pieces.emplace_back(text, start, end - start);
  }
  pieces.emplace_back(text, start);
}

// Drops one empty piece at the end, so a text may close with a separator. The call above it
// appends at least one piece, which makes back() valid.
void tvq::SplitString(const std::string& text, const std::string& separators,
                      std::vector<std::string>& pieces) {
  hqc::SplitString(text, separators, pieces);
  if (pieces.back().empty()) pieces.pop_back();
}

namespace tvq::offset_text {
namespace {

// The code holds the version from bit 16 up and the camera type in bits 8 to 15. In the shared
// frame the lens type lies below them.
constexpr int kVersionShift = 16;
constexpr int kCameraTypeShift = 8;
constexpr int kCameraTypeMask = 0xFF;
// Where the camera type is the whole code, of the first version.
constexpr int kWholeCameraTypeMask = (1 << kVersionShift) - 1;

constexpr int kCoarseDecimals = 3;
constexpr int kFineDecimals = 6;
constexpr int kCoefficientDecimals = 8;

// Takes the leading digits and ignores the rest: 12.7 gives 12, and an empty field gives 0.
// IsWholeNumber is the strict test.
int ReadInteger(const std::string& field) {
  return static_cast<int>(std::strtol(field.c_str(), nullptr, 10));
}

int ReadCode(const Fields& fields) { return fields.empty() ? 0 : ReadInteger(fields.back()); }

// std::from_chars ignores the locale and, unlike strtod, reports what it did not take.
template <typename Number>
bool ParsesWhole(const std::string& field, Number& value) {
  const char* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value);
  // Both conditions count: 1.5x stops early without an error, while an empty field or a number out
  // of range reports one.
  return error == std::errc() && stop == end;
}

constexpr const char* kTranslationNames[] = {"translation t0", "translation t1", "translation t2"};
constexpr const char* kCoefficientNames[] = {"coefficient k0", "coefficient k1", "coefficient k2",
                                             "coefficient k3"};
constexpr const char* kDistortionNames[] = {"distortion d0", "distortion d1", "distortion d2",
                                            "distortion d3", "distortion d4"};

// Calls real(value, decimals, name) or integer(value, name) for each field of a block, in the
// order of the text.
template <typename BlockType, typename Real, typename Integer>
void VisitBlock(Layout layout, BlockType& block, Real real, Integer integer) {
  // The order of the calls from here on is the format itself. A field added, moved or dropped
  // changes the block length, the reading, the checking and the writing together.
  const auto translation = [&](int decimals) {
    for (size_t i = 0; i < block.translation.size(); ++i) {
      real(block.translation[i], decimals, kTranslationNames[i]);
    }
  };

  if (layout == Layout::kOmni) {
    real(block.xi, kFineDecimals, "mirror parameter xi");
    real(block.fx, kCoarseDecimals, "focal length fx");
    real(block.fy, kCoarseDecimals, "focal length fy");
  } else {
    real(block.radius, kCoarseDecimals, "radius R");
  }
  real(block.cx, kCoarseDecimals, "centre cx");
  real(block.cy, kCoarseDecimals, "centre cy");
  real(block.aZ, kCoarseDecimals, "angle aZ");
  real(block.aY, kCoarseDecimals, "angle aY");
  real(block.aX, kCoarseDecimals, "angle aX");
  // In this layout the picture's size and the lens type are not in the block; they follow once,
  // after the last lens.
  if (layout == Layout::kSharedFrame) return;

  if (layout == Layout::kPolynomial || layout == Layout::kOmni) {
    translation(kFineDecimals);
    const bool omni = layout == Layout::kOmni;
    const size_t count = omni ? kOmniCoefficients : kPolynomialCoefficients;
    for (size_t i = 0; i < count; ++i) {
      real(block.distortion[i], kCoefficientDecimals,
           omni ? kDistortionNames[i] : kCoefficientNames[i]);
    }
  }
  integer(block.width, "picture's width w");
  integer(block.height, "picture's height h");
  integer(block.lens_type, "lens type");
  // The long layout is the short one with the translation added at the end, so their blocks have
  // 12 and 9 fields. The later versions put it before the coefficients, with more decimals.
  if (layout == Layout::kLong) translation(kCoarseDecimals);
}

// Counts by visiting an empty block, so the length follows VisitBlock without a number to
// maintain.
int BlockLength(Layout layout) {
  const Block block;
  int length = 0;
  const auto count = [&length](auto...) { ++length; };
  VisitBlock(layout, block, count, count);
  return length;
}

// A value too small for the decimals is written as a plain zero. The texts are compared as text,
// and one read and written again must not turn 0.000 into -0.000 for a rounding error below zero.
void AppendFixed(std::string& text, double value, int decimals) {
  const size_t start = text.size();
  StringAppendPrintf(&text, "%0.*f", decimals, value);
  // Only the part just appended is examined. With three decimals, -0.0004 prints as -0.000 and
  // loses its sign, while -0.0006 prints as -0.001 and keeps it.
  if (text.compare(start, 1, "-") == 0 && text.find_first_not_of("0.", start + 1) == text.npos) {
    text.erase(start, 1);
  }
}

bool FitsIn(int value, int mask) { return value >= 0 && value <= mask; }

// Nothing when a type does not fit its place in the code: a wider one would change the version.
std::optional<int> ClosingCode(Layout layout, int camera_type, int first_lens_type) {
  switch (layout) {
    case Layout::kSharedFrame:
      // Camera type 3 and lens type 60 give 3 * 256 + 60 = 828. A value too wide for its bits
      // would spill into its neighbour, so it leaves the switch and yields nothing.
      if (!FitsIn(camera_type, kCameraTypeMask) || !FitsIn(first_lens_type, kLensTypeMask)) break;
      return camera_type << kCameraTypeShift | first_lens_type;
    case Layout::kShort:
    case Layout::kLong:
      if (!FitsIn(camera_type, kWholeCameraTypeMask)) break;
      return camera_type;
    case Layout::kPolynomial:
    case Layout::kOmni:
      if (!FitsIn(camera_type, kCameraTypeMask)) break;
      return (layout == Layout::kOmni ? kOmniOffset : kPolynomialOffset) << kVersionShift |
             camera_type << kCameraTypeShift;
  }
  return std::nullopt;
}

}  // namespace

bool IsWholeNumber(const std::string& field) {
  int32_t value = 0;
  return ParsesWhole(field, value);
}

// Finite also in single precision, in which the vision lists hold the values.
bool IsFiniteNumber(const std::string& field) {
  double value = 0;
  return ParsesWhole(field, value) && std::isfinite(static_cast<float>(value));
}

int ReadLensCount(const Fields& fields) { return fields.empty() ? 0 : ReadInteger(fields.front()); }

// A version 1 code stays below 65536, so the shift gives 0 for it.
int ReadVersion(const Fields& fields) { return ReadCode(fields) >> kVersionShift; }

int ReadCameraType(const Fields& fields, Layout layout) {
  const int code = ReadCode(fields);
  // For these two layouts the closing field is the camera type and nothing else. Elsewhere it is
  // cut out of the code: 828 gives 3.
  if (layout == Layout::kShort || layout == Layout::kLong) return code;
  return code >> kCameraTypeShift & kCameraTypeMask;
}

int64_t FieldCount(Layout layout, int lens_count) {
  const int closing_fields = layout == Layout::kSharedFrame ? 3 : 1;
  // Two lenses in the shared frame make 1 + 2 * 6 + 3 = 16 fields, and three in the short layout 1
  // + 3 * 9 + 1 = 29. The product is taken in 64 bits because the lens count comes straight from
  // the text and may be huge.
  return 1 + int64_t{lens_count} * BlockLength(layout) + closing_fields;
}

std::optional<Layout> FindLayout(const Fields& fields, int version) {
  const int lens_count = ReadLensCount(fields);
  if (lens_count < 1) return std::nullopt;
  const auto fitting = [&](Layout layout) {
    const bool fits = FieldCount(layout, lens_count) == std::ssize(fields);
    return fits ? std::optional(layout) : std::nullopt;
  };
  switch (version) {
    case kLegacyOffset:
      if (lens_count <= 2) return fitting(Layout::kSharedFrame);
      // The two block lengths differ, so at most one of them fits a given number of fields.
      return fitting(Layout::kLong) ? Layout::kLong : fitting(Layout::kShort);
    case kPolynomialOffset:
      return fitting(Layout::kPolynomial);
    case kOmniOffset:
      return fitting(Layout::kOmni);
    default:
      return std::nullopt;
  }
}

// The layout must be the one FindLayout gave for these fields. That fit also keeps the lens count,
// and so the size of this vector, below the number of fields.
std::vector<Block> ReadBlocks(const Fields& fields, Layout layout) {
  std::vector<Block> blocks(ReadLensCount(fields));
  auto field = fields.begin() + 1;
  for (Block& block : blocks) {
    VisitBlock(
        layout, block,
        [&](double& value, int, const char*) { value = chisel::ParseLeadingDouble(*field++); },
        [&](int& value, const char*) { value = ReadInteger(*field++); });
  }
  if (layout == Layout::kSharedFrame) {
    for (Block& block : blocks) {
      // The iterator now stands at the closing fields. Each lens gets the same size, and its lens
      // type is the whole closing code, camera type included, so a caller that wants the bare type
      // must mask it.
      block.width = ReadInteger(field[0]);
      block.height = ReadInteger(field[1]);
      block.lens_type = ReadInteger(field[2]);
    }
  }
  return blocks;
}

std::optional<NumberFault> FirstNonNumber(const Fields& fields, Layout layout) {
  const int lens_count = ReadLensCount(fields);
  std::optional<NumberFault> fault;
  size_t index = 0;
  const auto check = [&](int lens, const char* name, bool whole) {
    const bool number = index < fields.size() &&
                        (whole ? IsWholeNumber(fields[index]) : IsFiniteNumber(fields[index]));
    // Only the first fault is kept. The walk still goes on to the end, as VisitBlock cannot be
    // stopped, and the index moves with every field so that it matches the name.
    if (!fault && !number) {
      fault = NumberFault{index, lens, name, whole};
    }
    ++index;
  };
  check(-1, "lens count", true);
  Block block;
  for (int lens = 0; lens < lens_count; ++lens) {
    VisitBlock(
        layout, block, [&](double&, int, const char* name) { check(lens, name, false); },
        [&](int&, const char* name) { check(lens, name, true); });
  }
  // The shared frame's size; the code after it is the last field.
  if (layout == Layout::kSharedFrame) {
    check(-1, "picture's width w", true);
    check(-1, "picture's height h", true);
  }
  check(-1, "version code", true);
  return fault;
}

std::optional<std::string> Write(Layout layout, std::span<const Block> blocks, int camera_type) {
  const Block first = blocks.empty() ? Block() : blocks.front();
  // The shared frame stores one lens type and one size, those of the first block. An empty list
  // takes them from a default block.
  const std::optional<int> code = ClosingCode(layout, camera_type, first.lens_type);
  if (!code) return std::nullopt;
  // A value that is no finite number would print as "nan" or "inf", and one beyond single
  // precision as digits that the readers refuse (IsFiniteNumber).
  bool finite = true;
  for (const Block& block : blocks) {
    VisitBlock(
        layout, block,
        [&](double value, int, const char*) {
          // The cast to float makes a value such as 1e39 infinite, so it is refused although a
          // double can hold it.
          finite = finite && std::isfinite(static_cast<float>(value));
        },
        [](int, const char*) {});
  }
  if (!finite) return std::nullopt;
  std::string text = std::to_string(blocks.size()) + kSeparator;
  for (const Block& block : blocks) {
    VisitBlock(
        layout, block,
        [&](double value, int decimals, const char*) {
          AppendFixed(text, value, decimals);
          text += kSeparator;
        },
        [&](int value, const char*) { StringAppendPrintf(&text, "%d_", value); });
  }
  // These two and the code are the three closing fields that FieldCount allows for this layout, in
  // the order in which ReadBlocks takes them.
  if (layout == Layout::kSharedFrame)
    StringAppendPrintf(&text, "%d_%d_", first.width, first.height);
  return text + std::to_string(*code);
}

}  // namespace tvq::offset_text
