/*
 * Converts an offset between versions by sampling each lens's radius curve over half its field of
 * view and fitting the target model to the samples. Each public function hands `ToVersion` a
 * lambda; `ToVersion` parses the text, runs the lambda, then sets the new version and formats the
 * result. The refit helpers change a lens in place, so they sample its old curve before they
 * overwrite any field.
 */
#include "lens/convert/lens_model.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "lens/convert/calibration.h"
#include "lens/convert/refit.h"
#include "lens/curve/omni_curve.h"
#include "lens/curve/vision_table.h"

namespace tvq::OffsetConvert {
namespace {

double Fov(const Lens& lens) { return hqc::GetLensFov(lens.type); }

RadiusPolynomial NominalPolynomial(const Lens& lens) {
  return ToRadiusPolynomial(hqc::GetLensCurve(lens.type));
}

// Borrows the lens and reads its focal length and xi at each call, so the curve has to be sampled
// before the lens is changed.
auto OmniPixelCurve(const Lens& lens) {
  return [&lens, k = LeadingCoefficients<3>(lens.distortion)](double theta) {
    return lens.focal * DistortRadius(UnifiedRadius<double>(theta, lens.xi), k);
  };
}

auto PolynomialCurve(double focal, const RadiusPolynomial& k) {
  return [focal, k](double theta) { return focal * RadiusAt(k, theta); };
}

bool RefitAsOmni(Lens& lens, float xi) {
  // `SampleCurve` leaves out its end, so the end moves up by the smallest possible step to let in
  // a sample that falls exactly on the rim.
  const double past_rim = std::nextafter(Fov(lens) / 2, HUGE_VAL);
  const RadiusCurve curve =
      SampleCurve(past_rim, PolynomialCurve(lens.focal, LeadingCoefficients<4>(lens.distortion)));
  const double start_focal = std::max(lens.width, lens.height);
  const auto fit = xi < 0 ? SolveOmniAndXi(curve, start_focal) : SolveOmni(curve, xi, start_focal);
  // A focal length at or below 0 is a fit that went astray, as for an xi that cannot bend this far.
  if (!fit || !std::isfinite(fit->focal) || fit->focal <= 0) return false;
  std::cout << fit->xi << '\n' << fit->cost << '\n' << fit->xi << std::endl;

  lens.fx = lens.fy = static_cast<float>(fit->focal);
  lens.xi = static_cast<float>(fit->xi);
  lens.distortion.assign(fit->k.begin(), fit->k.end());
  lens.distortion.resize(offset_text::kOmniCoefficients);
  return true;
}

void RefitAsPolynomial(Lens& lens, float start_radius) {
  const PolynomialFit fit =
      SolvePolynomial(SampleCurve(Fov(lens) / 2, OmniPixelCurve(lens)),
                      {hqc::DefaultFocalLength(lens.type, start_radius), NominalPolynomial(lens)});
  const auto rim = static_cast<float>(ToRadians(Fov(lens) / 2));
  lens.distortion.assign(fit.k.begin(), fit.k.end());
  // The fitted focal length is not stored by itself; it survives in this product, the image radius
  // at the rim.
  lens.radius = static_cast<float>(RadiusAt(fit.k, rim) * static_cast<float>(fit.focal));
}

void RefitAsNominal(Lens& lens, int version) {
  RadiusCurve curve;
  if (version == kOmniOffset) {
    curve = SampleCurve<float>(Fov(lens) / 2, OmniPixelCurve(lens));
  } else {
    RadiusPolynomial k = LeadingCoefficients<4>(lens.distortion);
    // With k0 at 1, the radius divided by the polynomial's rim value is the focal length, so the
    // sampled curve reaches `lens.radius` at the rim.
    k[0] = 1;
    curve = SampleCurve<float>(Fov(lens) / 2,
                               PolynomialCurve(lens.radius / RadiusAtRim(k, Fov(lens)), k));
  }
  const RadiusPolynomial nominal = NominalPolynomial(lens);
  const double focal = FitScale(curve, PolynomialCurve(1, nominal));
  lens.radius = static_cast<float>(focal * RadiusAtRim(nominal, Fov(lens)));
}

// Runs `convert` unless the input is unreadable or of that version already. It sees the old
// version, and returns false to give up.
template <typename Convert>
int ToVersion(const std::string& in, std::string& out, int version, bool copy_on_failure,
              Convert convert) {
  Calibration calibration(in);
  if (calibration.lenses.empty()) return kNotConverted;
  if (calibration.version == version) {
    out = in;
    return kConverted;
  }
  // A false return and a failed `Format` end alike. The two conversions that copy on failure have
  // lambdas that always return true, so for them `Format` alone decides.
  if (convert(calibration)) {
    calibration.version = version;
    if (calibration.Format(out)) return kConverted;
  }
  if (copy_on_failure) out = in;
  return kNotConverted;
}

}  // namespace

int EquiToOmniOffset(const std::string& in, std::string& out, float xi) {
  return ToVersion(in, out, kOmniOffset, /*copy_on_failure=*/false, [xi](Calibration& calibration) {
    // The refit starts from the longer of width and height, so a pair is split before it and
    // joined again after it.
    if (calibration.IsPair()) calibration.SplitSideBySide();
    for (Lens& lens : calibration.lenses) {
      if (!RefitAsOmni(lens, xi)) return false;
    }
    if (calibration.IsPair()) calibration.JoinSideBySide();
    return true;
  });
}

int OmniToEquidOffset(const std::string& in, std::string& out) {
  return ToVersion(in, out, kPolynomialOffset, /*copy_on_failure=*/true,
                   [](Calibration& calibration) {
                     // A version 1 offset is not refitted: just its version number changes before
                     // it is formatted.
                     if (calibration.version == kOmniOffset) {
                       const Lens& first = calibration.lenses[0];
                       // Half the larger of half the width and the full height: 6080x3040 gives
                       // 3040 / 2 = 1520. Each lens starts from this one radius.
                       const float start_radius =
                           static_cast<float>(std::max(first.width / 2, first.height)) / 2;
                       for (Lens& lens : calibration.lenses) RefitAsPolynomial(lens, start_radius);
                     }
                     return true;
                   });
}

int ToDefaultDistortionOffset(const std::string& in, std::string& out) {
  return ToVersion(in, out, kLegacyOffset, /*copy_on_failure=*/true, [](Calibration& calibration) {
    for (Lens& lens : calibration.lenses) RefitAsNominal(lens, calibration.version);
    calibration.has_translations = false;
    return true;
  });
}

}  // namespace tvq::OffsetConvert
