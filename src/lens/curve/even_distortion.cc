/*
 * Refits a distortion series in all powers of the angle as one in even powers, by least squares
 * over evenly spaced angles from the axis to half the view.
 */
#include "lens/curve/even_distortion.h"

#include "lens/curve/lens_curve.h"
#include "lens/curve/linear_fit.h"

namespace hqc {
namespace {

std::vector<float> FitEven(const std::vector<float>& odd, float fov, double step_degrees) {
  const auto k = tvq::LeadingCoefficients<4>(odd);
  tvq::LinearFit fit;
  for (double degrees = 0; degrees <= fov * 0.5f; degrees += step_degrees) {
    const double theta = tvq::ToRadians(degrees);
    // Both series start with 1, so the target omits it and the result puts it back.
    fit.Add(tvq::Powers(theta * theta), theta * (k[1] + theta * (k[2] + theta * k[3])));
  }
  const Eigen::Vector4f a = fit.Solve().cast<float>();
  return {1, a[0], a[1], a[2], a[3]};
}

}  // namespace

void FitEvenDistortion(const std::vector<float>& odd, std::vector<float>& even, float fov) {
  even = FitEven(odd, fov, /*step_degrees=*/0.05);
}

void FitEvenDistortionCoarse(const std::vector<float>& odd, std::vector<float>& even, float fov) {
  // For 190 degrees this takes 191 samples, from 0 to 95.
  even = FitEven(odd, fov, /*step_degrees=*/0.5);
}

}  // namespace hqc
