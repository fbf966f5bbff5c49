// Non-linear fits of one lens model to the radius curve of another, each in a problem of its own.
// A fit that is not checked returns what the solver left; one given samples or a start that are
// not finite returns NaN. A checked fit gives nothing for fewer samples than it has unknowns, which
// any values would match.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "geometry/angles.h"
#include "lens/curve/lens_curve.h"

namespace tvq::OffsetConvert {

inline constexpr double kSampleStepDegrees = 0.1;

struct RadiusSample {
  double theta;  // Radians off the optical axis.
  double radius;
};

using RadiusCurve = std::vector<RadiusSample>;

// `radius_at(theta)` from the axis up to, not including, `end_degrees`. The angle accumulates in
// the type `Degrees`, whose rounding decides whether the last sample is taken.
template <typename Degrees = double, typename RadiusAt>
RadiusCurve SampleCurve(double end_degrees, RadiusAt radius_at) {
  RadiusCurve curve;
  for (Degrees degrees = 0; degrees < end_degrees; degrees += kSampleStepDegrees) {
    curve.push_back({ToRadians(degrees), radius_at(ToRadians(degrees))});
  }
  return curve;
}

struct OmniFit {
  double xi = 0;
  double focal = 0;
  std::array<double, 3> k{};
  double cost = 0;
};

// Holds `xi` fixed. Not checked.
OmniFit SolveOmni(const RadiusCurve& curve, double xi, double start_focal);

// Finds xi first, and gives nothing when that does not converge closely.
std::optional<OmniFit> SolveOmniAndXi(const RadiusCurve& curve, double start_focal);

struct PolynomialFit {
  double focal = 0;
  RadiusPolynomial k{};
};

// k0 stays 1. Not checked.
PolynomialFit SolvePolynomial(const RadiusCurve& curve, const PolynomialFit& start);

struct StitcherFit {
  double a = 0, b = 0, c = 0;
  double focal = 0;
};

// `curve` is in units of `focal`. Gives nothing unless the fit converges closely.
std::optional<StitcherFit> SolveStitcherLens(const RadiusCurve& curve, double focal, double unit);

}  // namespace tvq::OffsetConvert
