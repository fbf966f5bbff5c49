/*
 * Samples one lens curve over half the field of view and finds how another model best reproduces
 * it. Distortion comes from the non-linear solver or from a linear system, while the two focal
 * conversions hold the distortion fixed and find a single factor with `FitScale`. Sampled angles
 * are radians, but the field of view and the nominal curve's argument are degrees, so the helpers
 * convert between them.
 */
#include "lens/convert/refit.h"

#include <algorithm>

#include "lens/curve/linear_fit.h"
#include "lens/curve/omni_curve.h"
#include "lens/curve/vision_table.h"

namespace tvq::OffsetConvert {
namespace {

struct BuiltinModel {
  uint8_t lens_type;
  double xi;
  double k1, k2, k3;
};

constexpr BuiltinModel kBuiltinModels[] = {
    {64, 1.99611, 0.265121, -0.51714, -0.666073},
    {106, 1.94817, 0.4319428142869028, 1.127818090404998, -4.039997178845288},
    {107, 1.94817, 0.46131505749404295, 1.0133470645423102, -3.6773539742008876},
    {108, 1.94817, 0.44657683284906213, 1.0707856361422905, -3.859318864602092},
};

double HalfFov(int lens_type) { return hqc::GetLensFov(lens_type) / 2; }

auto NominalCurve(int lens_type) {
  return [&curve = hqc::GetLensCurve(lens_type)](double theta) {
    return CurveAt(curve, ToDegrees(theta));
  };
}

// The lens at focal length 1. Just the first three coefficients are taken, so the tangential ones
// have no effect.
auto OmniCurve(double xi, const auto& coefficients) {
  return [xi, k = LeadingCoefficients<3>(coefficients)](double theta) {
    return DistortRadius(UnifiedRadius(theta, xi), k);
  };
}

}  // namespace

void FitOmniDistortion(int lens_type, float xi, std::vector<double>* coefficients) {
  const RadiusCurve curve = SampleCurve(HalfFov(lens_type), NominalCurve(lens_type));
  const auto [k1, k2, k3] = SolveOmni(curve, xi, /*start_focal=*/1).k;
  coefficients->insert(coefficients->end(), {k1, k2, k3, 0, 0});
}

double FitOmniDistortionLinear(int lens_type, float xi, std::vector<double>* coefficients) {
  // The angle is computed from a step count instead of being accumulated: a half field of 100
  // degrees gives 1000 samples, the last at 99.9.
  const int samples = static_cast<int>(HalfFov(lens_type) / kSampleStepDegrees + 0.5);
  const auto nominal = NominalCurve(lens_type);
  LinearFit fit;
  for (int i = 0; i < samples; ++i) {
    const double theta = ToRadians(i * kSampleStepDegrees);
    fit.Add(OddPowers(UnifiedRadius<double>(theta, xi)), nominal(theta));
  }
  // The unknowns are the focal length and its products with k1, k2 and k3, which keeps the problem
  // linear. Dividing by `x[0]` recovers the coefficients: 2 and 0.5 mean k1 = 0.25.
  const Eigen::Vector4d x = fit.Solve();
  *coefficients = {x[1] / x[0], x[2] / x[0], x[3] / x[0], 0, 0};
  return x[0];
}

double OmniToEquidFocal(int lens_type, double xi, double omni_focal,
                        const std::vector<float>& coefficients) {
  return omni_focal * FitScale(SampleCurve(HalfFov(lens_type), OmniCurve(xi, coefficients)),
                               NominalCurve(lens_type));
}

double EquidToOmniFocal(int lens_type, double xi, double equid_focal,
                        const std::vector<double>& coefficients) {
  // Curve and model trade roles against `OmniToEquidFocal`, so the two factors are exact
  // reciprocals only when one curve is a multiple of the other.
  return equid_focal * FitScale(SampleCurve(HalfFov(lens_type), NominalCurve(lens_type)),
                                OmniCurve(xi, coefficients));
}

bool GetBuiltinOmniDistortion(double* xi, std::vector<double>* coefficients, uint8_t lens_type) {
  const auto found = std::ranges::find(kBuiltinModels, lens_type, &BuiltinModel::lens_type);
  const bool known = found != std::end(kBuiltinModels);
  const BuiltinModel model = known ? *found : BuiltinModel{lens_type, 1, 0, 0, 0};
  *xi = model.xi;
  *coefficients = {model.k1, model.k2, model.k3, 0, 0};
  return known;
}

}  // namespace tvq::OffsetConvert
