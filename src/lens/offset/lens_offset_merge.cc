/*
 * Combines the curves of one lens from several offset texts into one refitted text. PassThrough
 * first settles the inputs that need no refit. The newer texts are then parsed, a blend of two
 * radius curves is sampled in pixels, and a linear solve gives four weights. The first weight
 * becomes the focal length and the others, divided by it, the distortion, before WriteRefitted
 * formats the lens.
 */
#include "lens/offset/lens_offset_merge.h"

#include <algorithm>
#include <optional>

#include "lens/curve/linear_fit.h"
#include "lens/curve/omni_curve.h"
#include "lens/curve/stabilizer_table.h"
#include "lens/offset/lens_offset.h"

namespace tvq {
namespace {

constexpr double kFadeDegrees = 40;

// A refitted lens of this type is told apart by a type of its own.
constexpr int kRenamedLensType = 58;
constexpr int kRefittedLensType = 74;

// Success means at least one lens, so front() is valid here. Only the first lens's model is
// compared, and a version 1 text also passes as kFisheyeModel.
bool ParseModel(const std::string& text, CameraModelType model, LensOffsets& lenses) {
  return ParseOffsetString(text, lenses) == kOffsetOk && lenses.front().modelType == model;
}

// Settles the cases that need no refit. Otherwise `legacy` receives the one lens of version 1.
std::optional<MergeResult> PassThrough(const std::string& offset_v1, bool has_newer,
                                       const std::string& newest, LensOffset& legacy,
                                       std::string& out) {
  if (offset_v1.empty()) return kMergeFailed;
  LensOffsets lenses;
  // The result can go unchecked: a text that fails to parse leaves `lenses` empty, which then
  // either fails to format or counts as not being a single lens.
  ParseOffsetString(offset_v1, lenses);
  if (!has_newer) {
    return FormatOffsetString(lenses, out) == kOffsetOk ? kMergeOnlyLegacy : kMergeFailed;
  }
  if (lenses.size() != 1 || lenses.front().width == lenses.front().height) {
    out = newest;
    return kMergeCopiedNewest;
  }
  legacy = lenses.front();
  if (legacy.modelType != kFisheyeModel) return kMergeFailed;
  return std::nullopt;
}

double PixelRadius(const LensOffset& lens, double theta) {
  return lens.fx * RadiusAt(LeadingCoefficients<4>(lens.distortion), theta);
}

// The weights, in pixels, of the four functions of the angle that `basis` gives.
template <typename Basis>
Eigen::Vector4d FitBlendedCurve(const LensOffset& nominal, const LensOffset& own, Basis basis) {
  // Half the field of view to the nearest degree: 185 gives samples from 1 to 93.
  const int last_degree = static_cast<int>(tvq::GetLensFov(nominal.lensType) / 2 + 0.5);
  LinearFit fit;
  for (int degrees = 1; degrees <= last_degree; ++degrees) {
    const double theta = ToRadians(degrees);
    // The own curve's share falls in a straight line: 0.75 at 10 degrees, 0.25 at 30, and 0 from
    // 40 on, where max keeps it from turning negative.
    const double weight = std::max(0.0, 1 - degrees / kFadeDegrees);
    fit.Add(basis(theta),
            (1 - weight) * PixelRadius(nominal, theta) + weight * PixelRadius(own, theta));
  }
  return fit.Solve();
}

MergeResult WriteRefitted(LensOffsets& lenses, double focal, std::string& out) {
  LensOffset& lens = lenses.front();
  lens.fx = lens.fy = focal;
  // The type changes before formatting because the writer looks up the nominal curve and the field
  // of view by it.
  if (lens.lensType == kRenamedLensType) lens.lensType = kRefittedLensType;
  return FormatOffsetString(lenses, out) == kOffsetOk ? kMergeRefitted : kMergeFailed;
}

}  // namespace

int MergeOffsetV1V2V3(const std::string& offset_v1, const std::string& offset_v2,
                      const std::string& offset_v3, std::string& out) {
  LensOffset legacy;
  const bool has_newer = !offset_v2.empty() && !offset_v3.empty();
  if (const auto result = PassThrough(offset_v1, has_newer, offset_v3, legacy, out)) return *result;
  LensOffsets polynomial;
  LensOffsets omni;
  if (!ParseModel(offset_v2, kFisheyeModel, polynomial) ||
      !ParseModel(offset_v3, kOmniModel, omni)) {
    return kMergeFailed;
  }

  LensOffset& lens = omni.front();
  // With xi held at its version 3 value, the radius is linear in the weights.
  const Eigen::Vector4d a = FitBlendedCurve(legacy, polynomial.front(), [&lens](double theta) {
    return OddPowers(UnifiedRadius(theta, lens.xi));
  });
  // Weights of 800, 40, 8 and 0 give a focal length of 800 and a distortion of 0.05, 0.01, 0, 0,
  // 0.
  lens.distortion << a.tail<3>() / a[0], 0, 0;
  lens.rotation = polynomial.front().rotation;
  return WriteRefitted(omni, a[0], out);
}

int MergeOffsetV1V2(const std::string& offset_v1, const std::string& offset_v2, std::string& out) {
  LensOffset legacy;
  if (const auto result = PassThrough(offset_v1, !offset_v2.empty(), offset_v2, legacy, out)) {
    return *result;
  }
  LensOffsets polynomial;
  if (!ParseModel(offset_v2, kFisheyeModel, polynomial)) return kMergeFailed;

  const Eigen::Vector4d a = FitBlendedCurve(legacy, polynomial.front(), Powers);
  // The first coefficient becomes 1, the value the writer sets there in any case.
  polynomial.front().distortion = a / a[0];
  return WriteRefitted(polynomial, a[0], out);
}

}  // namespace tvq
