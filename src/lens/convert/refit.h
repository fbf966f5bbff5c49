// Relates an omnidirectional lens to the nominal curve of a lens type, over that type's field of
// view. Coefficient lists hold three radial values and two tangential ones, which stay 0.
// An unknown lens type sees nothing, so the quotients among the results are NaN.
#pragma once

#include <cstdint>
#include <vector>

#include "lens/convert/curve_solver.h"

namespace tvq::OffsetConvert {

// Appends the five coefficients that match the lens type under this `xi`.
void FitOmniDistortion(int lens_type, float xi, std::vector<double>* coefficients);

// The same in closed form, replacing the list. Returns the focal length in the curve's units.
double FitOmniDistortionLinear(int lens_type, float xi, std::vector<double>* coefficients);

// The factor on the nominal curve that best matches the lens.
double OmniToEquidFocal(int lens_type, double xi, double omni_focal,
                        const std::vector<float>& coefficients);

// The focal length with which the lens best matches the nominal curve times `equid_focal`.
double EquidToOmniFocal(int lens_type, double xi, double equid_focal,
                        const std::vector<double>& coefficients);

// The ready-made model of a lens type. False, with xi 1 and five zeros, when it has none.
bool GetBuiltinOmniDistortion(double* xi, std::vector<double>* coefficients, uint8_t lens_type);

// The factor s for which s * model(theta) best matches the curve.
template <typename Model>
double FitScale(const RadiusCurve& curve, Model model) {
  double product = 0;
  double square = 0;
  for (const auto [theta, radius] : curve) {
    const double value = model(theta);
    product += value * radius;
    square += value * value;
  }
  return product / square;
}

}  // namespace tvq::OffsetConvert
