#include "metadata/offset_serializer.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <span>
#include <sstream>

#include "base/base64.h"
#include "base/log.h"

namespace extra_info {
namespace {

constexpr char kSeparator = '_';
// Six digits and their separators.
constexpr uint64_t kMinLensLength = 12;
constexpr int kMediaOffsetPrecision = 3;

template <typename Number>
bool ReadField(std::istream& in, Number& number) {
  char separator = 0;
  return in >> number >> separator && separator == kSeparator;
}

bool ReadTrailingValues(std::istream& in, LensOffsetV1& out) {
  char separator = 0;
  return in >> out.trailing_value_1 >> separator && (separator == kSeparator || separator == '.') &&
         in >> out.trailing_value_2;
}

bool ReadOptionalLensType(std::istream& in, LensOffsetV1& out) {
  char separator = 0;
  if (!(in >> separator) || separator != kSeparator) return true;
  int32_t lens_type = 0;
  if (!(in >> lens_type)) return false;
  if (lens_type <= 0) {
    LOG(E) << "offset pasre error:lens types is little than 0,"
              "maybe parse V3 offset in V1 format !!\n";
    return false;
  }
  out.lens_type = lens_type;
  return true;
}

std::ostringstream FixedStream(int precision) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << std::fixed << std::setprecision(precision);
  return stream;
}

// A number that rounds to zero is written as a plain zero, so that a text read and written again
// keeps its 0.000 rather than gain a sign.
void WriteNumber(std::ostream& text, std::ostringstream& number_text, double number) {
  number_text.str({});
  number_text << number;
  std::string digits = number_text.str();
  if (digits.starts_with('-') && digits.find_first_not_of("0.", 1) == std::string::npos) {
    digits.erase(0, 1);
  }
  text << digits;
}

// `Block` is a LensOffsetV1 or a MediaOffset. Without `lens_type`, the text ends after the
// trailing values.
template <typename Block>
std::string Print(size_t lens_count, std::span<const double> numbers, const Block& block,
                  int precision, bool lens_type) {
  std::ostringstream text = FixedStream(precision);
  std::ostringstream number_text = FixedStream(precision);
  text << lens_count;
  for (const double number : numbers) WriteNumber(text << kSeparator, number_text, number);
  text << kSeparator << block.trailing_value_1 << kSeparator << block.trailing_value_2;
  if (lens_type) text << kSeparator << static_cast<uint32_t>(block.lens_type);
  return text.str();
}

}  // namespace

bool OffsetSerializer::Parse(const std::string& text, LensOffsetV1& out) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  uint32_t count = 0;
  if (!ReadField(in, count) || count == 0 || count * kMinLensLength > text.size()) return false;

  out.lenses.resize(count);
  for (auto& lens : out.lenses) {
    for (float& number : lens) {
      if (!ReadField(in, number)) return false;
    }
  }
  return ReadTrailingValues(in, out) && ReadOptionalLensType(in, out);
}

bool OffsetSerializer::ParseOffset(const std::string& text, LensOffsetV1& out) {
  return Parse(chisel::Base64Decode(text), out);
}

std::string& OffsetSerializer::Serialize(std::string& out, const LensOffsetV1& in, int precision) {
  std::vector<double> numbers;
  for (const auto& lens : in.lenses) numbers.insert(numbers.end(), lens.begin(), lens.end());
  // Parse reads neither a text without lenses nor "nan" or "inf".
  const bool finite =
      std::ranges::all_of(numbers, [](double number) { return std::isfinite(number); });
  if (in.lenses.empty() || !finite) {
    LOG(E) << "offset serialize error: " << (finite ? "no lens" : "a lens value is not finite");
    out.clear();
    return out;
  }
  // Parse refuses a lens type that is not above 0, and leaves the field alone when the text has
  // none: leaving such a one out is what reads back to the same values.
  return out = Print(in.lenses.size(), numbers, in, precision, /*lens_type=*/in.lens_type > 0);
}

bool OffsetSerializer::CheckOffsetString(const std::string& text) {
  LensOffsetV1 parsed;
  if (Parse(text, parsed)) return true;
  LOG(I) << "Check Offset String failed!\n";
  return false;
}

std::string& SerializeMediaOffset(std::string& out, const MediaOffset& block) {
  if (block.sensor_number > block.sensors.size()) {
    LOG(W) << "mediaOffset.sensor_number is " << int{block.sensor_number}
           << ", which exceeds sensors' dimension";
    out.clear();
    return out;
  }
  std::vector<double> numbers;
  for (const auto& sensor : std::span(block.sensors).first(block.sensor_number)) {
    for (const int32_t thousandths : sensor.thousandths) numbers.push_back(thousandths / 1000.0);
  }
  return out =
             Print(block.sensor_number, numbers, block, kMediaOffsetPrecision, /*lens_type=*/true);
}

}  // namespace extra_info
