/*
 * Looks a kind up in three tables and applies what it finds there: rearranging a lens pair,
 * cropping a square picture, or giving the lenses a new type. Edits run on a parsed Calibration
 * inside Rewrite, so one that returns false has no effect. Type changes depend on the version: a
 * legacy lens gets its radius multiplied, an omnidirectional one may get new coefficients, and a
 * polynomial one may be taken through the legacy form and back, after which its translations are
 * restored.
 */
#include "lens/convert/convert_offset.h"

#include <algorithm>

#include "lens/convert/calibration.h"
#include "lens/convert/crop.h"
#include "lens/convert/frame_layout.h"
#include "lens/convert/lens_model.h"
#include "lens/convert/refit.h"

namespace tvq::OffsetConvert {
namespace {

// Arrangement of a pair --------------------------------------------------------------------------

// A strip is the lower half of a pair's picture at this size.
constexpr int kStripWidth = 3840;
constexpr int kStripHeight = 960;

void ScaleToStripWidth(Calibration& pair, int height) {
  // Heights alone set the factor, the first lens's for both; the width is simply assigned. A
  // height of 0 gives an infinite factor, whose results Format refuses.
  const float factor = static_cast<float>(height) / static_cast<float>(pair.lenses[0].height);
  for (Lens& lens : pair.lenses) {
    lens.Scale(factor);
    lens.width = kStripWidth;
    lens.height = height;
  }
}

void ToLegacyStrip(Calibration& pair) {
  ScaleToStripWidth(pair, 2 * kStripHeight);
  HalveHeight(pair);
}

void FromLegacyStrip(Calibration& pair) {
  ScaleToStripWidth(pair, kStripHeight);
  DoubleHeight(pair);
}

void ToPlainStrip(Calibration& pair) {
  ScaleToStripWidth(pair, 2 * kStripHeight);
  for (Lens& lens : pair.lenses) {
    lens.height = kStripHeight;
    // Dropping the upper 960 rows moves the origin down. From a picture 3840 high, cy 1920 scales
    // to 960 and ends at 0, the strip's top edge.
    lens.cy -= kStripHeight;
  }
}

struct Rearrangement {
  int kind;
  void (*edit)(Calibration&);
  bool legacy_only = false;
};

constexpr Rearrangement kRearrangements[] = {
    {0, ToLegacyStrip, true},  {1, FromLegacyStrip, true}, {41, ToPlainStrip},
    {2, SideBySideToStacked},  {3, StackedToSideBySide},   {13, SideBySideToStacked},
    {14, StackedToSideBySide}, {15, SideBySideToStacked},  {16, StackedToSideBySide},
    {21, SideBySideToStacked}, {22, StackedToSideBySide},  {26, SideBySideToStacked},
    {27, StackedToSideBySide}, {35, SideBySideToStacked},  {36, StackedToSideBySide},
    {39, SideBySideToStacked}, {40, StackedToSideBySide},
};

bool Rearrange(Calibration& pair, const Rearrangement& row) {
  if (!pair.IsPair() || (row.legacy_only && pair.version != kLegacyOffset)) return false;
  row.edit(pair);
  return true;
}

// Resolution of a square picture -----------------------------------------------------------------

struct SquareCrop {
  int kind;
  int from;
  int to;
};

// The window has the destination's size, so once the picture is scaled to `from`, only the centres
// move. Kind 9 takes (1520 - 1504) / 2 = 8 pixels off cx and cy; kind 10, whose window is larger
// than its source, adds 8.
constexpr SquareCrop kSquareCrops[] = {
    {9, 1520, 1504},  {10, 1504, 1520}, {11, 3040, 2880}, {12, 2880, 3040},
    {17, 1520, 1504}, {18, 1504, 1520}, {19, 3040, 2880}, {20, 2880, 3040},
};

// Lens type --------------------------------------------------------------------------------------

// Where an omnidirectional lens gets the coefficients of its new type.
enum class Refit {
  kLegacyOnly,  // Nowhere: the kind applies to the first version alone.
  kNone,        // It keeps its own.
  // Coefficients from FitOmniDistortion at the lens's own xi.
  kSolved,
  // Coefficients, and a focal length per unit of scale, from FitOmniDistortionLinear, also at its
  // own xi.
  kLinear,
  // Coefficients by lens type from GetBuiltinOmniDistortion, which is handed xi to change as well.
  kBuiltin,
};

// In place of a radius factor: the kind applies to one or two omnidirectional lenses alone.
constexpr double kOmniOnly = 0;

struct Retype {
  int kind;
  int lens_type;
  double radius_factor;  // For the first version. The suffixes decide the last printed digit.
  Refit refit;
};

constexpr Retype kRetypes[] = {
    {4, 17, 1.016f, Refit::kLegacyOnly},
    {5, 27, 0.907f, Refit::kLegacyOnly},
    {6, 24, 1.025f, Refit::kLegacyOnly},
    {7, 29, 0.995f, Refit::kLegacyOnly},
    {8, 55, 0.982012093488407, Refit::kLegacyOnly},
    {23, 38, 1.0048f, Refit::kLegacyOnly},
    {24, 39, 0.90933f, Refit::kLegacyOnly},
    {25, 40, 1.034982f, Refit::kLegacyOnly},
    {28, 51, 0.980387f, Refit::kLegacyOnly},
    {29, 42, 0.980387f, Refit::kSolved},
    {30, 52, 0.9081f, Refit::kSolved},
    {31, 43, 1.006809095165075, Refit::kSolved},
    {32, 44, 1.0051261f, Refit::kSolved},
    {33, 53, 0.988137332351144, Refit::kNone},
    {34, 54, 0.942633633408415, Refit::kNone},
    {37, 59, 0.9772f, Refit::kSolved},
    {38, 64, 1.009010158762571, Refit::kBuiltin},
    {42, 77, kOmniOnly, Refit::kLinear},
    {43, 76, kOmniOnly, Refit::kLinear},
    {44, 78, kOmniOnly, Refit::kLinear},
    {45, 79, kOmniOnly, Refit::kLinear},
    {46, 83, 0.9804455f, Refit::kSolved},
    {47, 86, kOmniOnly, Refit::kLinear},
    {48, 87, kOmniOnly, Refit::kLinear},
    {49, 106, kOmniOnly, Refit::kBuiltin},
    {50, 107, kOmniOnly, Refit::kBuiltin},
    {51, 108, kOmniOnly, Refit::kBuiltin},
};

bool AppliesTo(const Retype& row, const Calibration& calibration) {
  // The factor 0 is a marker and must not reach a radius; requiring kOmniOffset here keeps such
  // rows out of the legacy branch of RetypeLenses.
  if (row.radius_factor == kOmniOnly) {
    return calibration.version == kOmniOffset && calibration.lenses.size() <= 2;
  }
  return calibration.IsPair() &&
         (row.refit != Refit::kLegacyOnly || calibration.version == kLegacyOffset);
}

// The lens keeps its scale relative to the nominal curve, and takes the new type's shape.
void RefitOmniLens(Lens& lens, const Retype& row) {
  // Measured with the old type, xi and coefficients, so it has to be read before they are
  // replaced. For the same reason RetypeLenses sets the type only after this function.
  const double scale = OmniToEquidFocal(lens.type, lens.xi, lens.focal, lens.distortion);
  std::vector<double> k;
  double xi = lens.xi;
  double focal = 0;
  if (row.refit == Refit::kLinear) {
    focal = scale * FitOmniDistortionLinear(row.lens_type, lens.xi, &k);
  } else {
    if (row.refit == Refit::kSolved) {
      FitOmniDistortion(row.lens_type, lens.xi, &k);
    } else {
      GetBuiltinOmniDistortion(&xi, &k, static_cast<uint8_t>(row.lens_type));
    }
    // Takes xi as it stands after the lookup above, not lens.xi, so that the focal length and the
    // coefficients belong together.
    focal = EquidToOmniFocal(row.lens_type, xi, scale, k);
  }
  lens.fx = lens.fy = static_cast<float>(focal);
  lens.xi = static_cast<float>(xi);
  lens.distortion.assign(k.begin(), k.end());
}

bool RetypeLenses(Calibration& calibration, const Retype& row) {
  if (!AppliesTo(row, calibration)) return false;
  for (Lens& lens : calibration.lenses) {
    if (calibration.version == kLegacyOffset) {
      // Kind 4 takes a radius of 1000 to about 1016.
      lens.radius = static_cast<float>(lens.radius * row.radius_factor);
    } else if (calibration.version == kOmniOffset && row.refit != Refit::kNone) {
      RefitOmniLens(lens, row);
    }
    lens.type = row.lens_type;
  }
  return true;
}

// A new lens type leaves the lenses where they were.
bool KeepTranslations(Calibration& result, const Calibration& source) {
  if (result.version != kPolynomialOffset || result.lenses.size() != source.lenses.size()) {
    return false;
  }
  for (size_t i = 0; i < result.lenses.size(); ++i) {
    result.lenses[i].translation = source.lenses[i].translation;
  }
  return true;
}

void ChangeLensType(const std::string& in, std::string& out, const Retype& row) {
  const auto retype = [&row](Calibration& calibration) { return RetypeLenses(calibration, row); };
  // Parsed before anything is written, since `out` may be the same string as `in`; it also keeps
  // the translations for the last step.
  const Calibration input(in);
  // Rows that do not apply go this way too: retype then returns false and Rewrite copies the
  // input.
  if (input.version != kPolynomialOffset || row.refit == Refit::kNone || !AppliesTo(row, input)) {
    Rewrite(in, out, retype);
    return;
  }
  // A polynomial lens has no refit of its own, and goes by way of the first version, which has no
  // place for the translations.
  std::string text;
  // What gets here is a pair with a kSolved or kBuiltin row that has a radius factor. In legacy
  // form it takes the radius branch of RetypeLenses, and the new type's shape comes in with
  // OmniToEquidOffset.
  const bool converted = ToDefaultDistortionOffset(in, text) == kConverted &&
                         Rewrite(text, text, retype) && OmniToEquidOffset(text, text) == kConverted;
  if (!converted) {
    out = in;
    return;
  }
  Rewrite(text, out, [&input](Calibration& result) { return KeepTranslations(result, input); });
}

template <typename Row, size_t N>
const Row* FindKind(const Row (&table)[N], int kind) {
  const Row* row = std::ranges::find(table, kind, &Row::kind);
  return row == std::end(table) ? nullptr : row;
}

}  // namespace

// No kind stands in two tables, so the order of the lookups does not matter.
void ConvertOffset(const std::string& in, std::string& out, int kind) {
  if (const auto* row = FindKind(kRearrangements, kind)) {
    Rewrite(in, out, [row](Calibration& pair) { return Rearrange(pair, *row); });
  } else if (const auto* crop = FindKind(kSquareCrops, kind)) {
    CropOffset(in, out, crop->from, crop->from, crop->to, crop->to, crop->to, crop->to, 0, 0);
  } else if (const auto* retype = FindKind(kRetypes, kind)) {
    ChangeLensType(in, out, *retype);
  } else {
    out = in;
  }
}

}  // namespace tvq::OffsetConvert
