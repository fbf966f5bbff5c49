#include "lens/offset/offset_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "base/string_printf.h"
#include "base/strings.h"

void hqc::SplitString(const std::string& text, const std::string& delimiters,
                      std::vector<std::string>& pieces) {
  size_t start = 0;
  for (size_t end; (end = text.find_first_of(delimiters, start)) != std::string::npos;
       start = end + 1) {
    pieces.emplace_back(text, start, end - start);
  }
  pieces.emplace_back(text, start);
}

void tvq::SplitString(const std::string& text, const std::string& separators,
                      std::vector<std::string>& pieces) {
  hqc::SplitString(text, separators, pieces);
  if (pieces.back().empty()) pieces.pop_back();
}

namespace tvq::offset_text {
namespace {

constexpr int kVersionShift = 16;
constexpr int kCameraTypeShift = 8;
constexpr int kCameraTypeMask = 0xFF;
// Where the camera type is the whole code, of the first version.
constexpr int kWholeCameraTypeMask = (1 << kVersionShift) - 1;

constexpr int kCoarseDecimals = 3;
constexpr int kFineDecimals = 6;
constexpr int kCoefficientDecimals = 8;

int ReadInteger(const std::string& field) {
  return static_cast<int>(std::strtol(field.c_str(), nullptr, 10));
}

int ReadCode(const Fields& fields) { return fields.empty() ? 0 : ReadInteger(fields.back()); }

// std::from_chars ignores the locale and, unlike strtod, reports what it did not take.
template <typename Number>
bool ParsesWhole(const std::string& field, Number& value) {
  const char* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value);
  return error == std::errc() && stop == end;
}

bool IsInteger(const std::string& field) {
  int32_t value = 0;
  return ParsesWhole(field, value);
}

// Finite also in single precision, in which the vision lists hold the values.
bool IsFiniteReal(const std::string& field) {
  double value = 0;
  return ParsesWhole(field, value) && std::isfinite(static_cast<float>(value));
}

// Calls real(value, decimals) or integer(value) for each field of a block, in the order of the
// text.
template <typename BlockType, typename Real, typename Integer>
void VisitBlock(Layout layout, BlockType& block, Real real, Integer integer) {
  const auto coarse = [&](auto&... values) { (real(values, kCoarseDecimals), ...); };
  const auto list = [&](auto&& values, int decimals) {
    for (auto& value : values) real(value, decimals);
  };

  if (layout == Layout::kOmni) {
    real(block.xi, kFineDecimals);
    coarse(block.fx, block.fy);
  } else {
    coarse(block.radius);
  }
  coarse(block.cx, block.cy, block.aZ, block.aY, block.aX);
  if (layout == Layout::kSharedFrame) return;

  if (layout == Layout::kPolynomial || layout == Layout::kOmni) {
    const size_t count = layout == Layout::kOmni ? kOmniCoefficients : kPolynomialCoefficients;
    list(block.translation, kFineDecimals);
    list(std::span(block.distortion).first(count), kCoefficientDecimals);
  }
  integer(block.width);
  integer(block.height);
  integer(block.lens_type);
  if (layout == Layout::kLong) list(block.translation, kCoarseDecimals);
}

int BlockLength(Layout layout) {
  const Block block;
  int length = 0;
  const auto count = [&length](auto...) { ++length; };
  VisitBlock(layout, block, count, count);
  return length;
}

bool FitsIn(int value, int mask) { return value >= 0 && value <= mask; }

// Nothing when a type does not fit its place in the code: a wider one would change the version.
std::optional<int> ClosingCode(Layout layout, int camera_type, int first_lens_type) {
  switch (layout) {
    case Layout::kSharedFrame:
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

int ReadLensCount(const Fields& fields) { return fields.empty() ? 0 : ReadInteger(fields.front()); }

int ReadVersion(const Fields& fields) { return ReadCode(fields) >> kVersionShift; }

int ReadCameraType(const Fields& fields, Layout layout) {
  const int code = ReadCode(fields);
  if (layout == Layout::kShort || layout == Layout::kLong) return code;
  return code >> kCameraTypeShift & kCameraTypeMask;
}

int64_t FieldCount(Layout layout, int lens_count) {
  const int closing_fields = layout == Layout::kSharedFrame ? 3 : 1;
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
      return fitting(Layout::kLong) ? Layout::kLong : fitting(Layout::kShort);
    case kPolynomialOffset:
      return fitting(Layout::kPolynomial);
    case kOmniOffset:
      return fitting(Layout::kOmni);
    default:
      return std::nullopt;
  }
}

std::vector<Block> ReadBlocks(const Fields& fields, Layout layout) {
  std::vector<Block> blocks(ReadLensCount(fields));
  auto field = fields.begin() + 1;
  for (Block& block : blocks) {
    VisitBlock(
        layout, block, [&](double& value, int) { value = chisel::ParseLeadingDouble(*field++); },
        [&](int& value) { value = ReadInteger(*field++); });
  }
  if (layout == Layout::kSharedFrame) {
    for (Block& block : blocks) {
      block.width = ReadInteger(field[0]);
      block.height = ReadInteger(field[1]);
      block.lens_type = ReadInteger(field[2]);
    }
  }
  return blocks;
}

bool HoldsOnlyNumbers(const Fields& fields, Layout layout) {
  const int lens_count = ReadLensCount(fields);
  if (std::ssize(fields) < FieldCount(layout, lens_count)) return false;
  bool whole = IsInteger(fields.front()) && IsInteger(fields.back());
  auto field = fields.begin() + 1;
  Block block;
  for (int lens = 0; lens < lens_count; ++lens) {
    VisitBlock(
        layout, block, [&](double&, int) { whole = IsFiniteReal(*field++) && whole; },
        [&](int&) { whole = IsInteger(*field++) && whole; });
  }
  // The shared frame's size; the code after it is the last field.
  if (layout == Layout::kSharedFrame) whole = whole && IsInteger(field[0]) && IsInteger(field[1]);
  return whole;
}

std::optional<std::string> Write(Layout layout, std::span<const Block> blocks, int camera_type) {
  const Block first = blocks.empty() ? Block() : blocks.front();
  const std::optional<int> code = ClosingCode(layout, camera_type, first.lens_type);
  if (!code) return std::nullopt;
  std::string text = std::to_string(blocks.size()) + kSeparator;
  for (const Block& block : blocks) {
    VisitBlock(
        layout, block,
        [&](double value, int decimals) { StringAppendPrintf(&text, "%0.*f_", decimals, value); },
        [&](int value) { StringAppendPrintf(&text, "%d_", value); });
  }
  if (layout == Layout::kSharedFrame)
    StringAppendPrintf(&text, "%d_%d_", first.width, first.height);
  return text + std::to_string(*code);
}

}  // namespace tvq::offset_text
