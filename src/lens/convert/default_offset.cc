/*
 * Keeps one factory calibration text per offset version for lens type 41 and judges whether a
 * given offset still amounts to it. The check parses the offset, looks the text up by the first
 * lens's type and the offset's version, and compares the strings. When these differ in a later
 * version, both sides are compared as parsed lenses by distortion alone, so centres and angles may
 * vary.
 */
#include "lens/convert/default_offset.h"

#include <algorithm>
#include <cmath>

#include "lens/convert/calibration.h"

namespace tvq::OffsetConvert {
namespace {

constexpr int kLensTypeWithDefaults = 41;
constexpr double kCoefficientTolerance = 1e-4;

constexpr char kLegacyDefault[] =
    "2_1480_1520_1520_0.000_0.000_180.000_1480_4560_1520_0_0_0_6080_3040_3113";

constexpr char kPolynomialDefault[] =
    "2_1478.387_1522.368_1516.801_0.000_0.000_180.000_0.000000_0.000000_0.000000_1.00000000_"
    "-0.15885615_0.27797046_-0.11422986_6080_3040_41_1479.385_4556.943_1513.860_-0.266_0.026_"
    "-0.357_0.000407_-0.001505_-0.020999_1.00000000_-0.14733031_0.26668262_-0.11107022_6080_3040_"
    "41_134144";

constexpr char kOmniDefault[] =
    "2_1.728586_2323.371_2323.284_1521.635_1517.900_0.000_0.000_180.000_0.000000_0.000000_"
    "0.000000_0.23352458_-0.17456722_-0.95872360_-0.00036302_0.00003744_6080_3040_41_1.728586_"
    "2325.444_2325.487_4558.442_1513.501_-0.251_-0.059_-0.360_0.000131_-0.000583_-0.020423_"
    "0.26212725_-0.36605284_-0.64841044_0.00010970_-0.00052409_6080_3040_41_199680";

// Lists of unequal length differ as well. With the tolerance of 0.0001, 0.2336 still matches
// 0.23352458, but 0.2337 does not.
bool SameDistortion(const Lens& a, const Lens& b) {
  return std::ranges::equal(a.distortion, b.distortion, [](float x, float y) {
    return std::abs(x - y) <= kCoefficientTolerance;
  });
}

}  // namespace

std::string GetDefaultOffset(int lens_type, int version) {
  if (lens_type != kLensTypeWithDefaults) return {};
  switch (version) {
    case kLegacyOffset:
      return kLegacyDefault;
    case kPolynomialOffset:
      return kPolynomialDefault;
    case kOmniOffset:
      return kOmniDefault;
    default:
      return {};
  }
}

int IsDefaultOffset(const std::string& offset) {
  const Calibration calibration(offset);
  // This test has to come before `lenses[0]` is read.
  if (calibration.lenses.empty()) return kOffsetUnreadable;
  const std::string text = GetDefaultOffset(calibration.lenses[0].type, calibration.version);
  if (text.empty()) return kNoDefaultOffset;
  if (text == offset) return kIsDefaultOffset;
  if (calibration.version == kLegacyOffset) return kDiffersFromDefault;

  const Calibration factory(text);
  // Runs over the lenses that both sides have, so neither list is indexed past its end.
  for (size_t i = 0; i < std::min(calibration.lenses.size(), factory.lenses.size()); ++i) {
    if (!SameDistortion(calibration.lenses[i], factory.lenses[i])) return kDiffersFromDefault;
  }
  return kIsDefaultOffset;
}

}  // namespace tvq::OffsetConvert
