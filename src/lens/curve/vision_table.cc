/*
 * Holds the vision libraries' nominal lens data in one compile-time table and derives radii and
 * focal lengths from it. Each function looks its lens type up afresh, so the calls need no order
 * and share nothing that changes.
 */
#include "lens/curve/vision_table.h"

#include "lens/curve/lens_table.h"
#include "lens/curve/nominal_rows.h"

namespace hqc {
namespace {

// If a type appears in two rows here, the later row wins.
constexpr tvq::LensTable::Row kOwnRows[] = {
    {{42, 51}, 190, {0, 0.024446313655691, -7.9118706055e-5, 2.24180908e-6, -1.5675326e-8}},
    {{53}, 190, {0, 0.02467, -8.474e-5, 2.384e-6, -1.664e-8}},
    {{54}, 190, {0, 0.02279, -6.703e-5, 1.849e-6, -1.206e-8}},
    {{55}, 190, {0, 0.02445, -7.925e-5, 2.245e-6, -1.57e-8}},
    {{56}, 210, {0, 0.01841, -2.251e-5, 4.293e-7, -3.919e-9}},
    {{63}, 82, {0, 0.08178, 0.0001012, 6.863e-6, 5.401e-8}},
    {{76}, 190, {0, 0.02302, -5.102e-5, 1.855e-6, -1.285e-8}},
    {{77}, 190, {0, 0.02296, -5.413e-5, 1.95e-6, -1.334e-8}},
    {{78}, 190, {0, 0.02481, -8.254e-5, 2.739e-6, -1.972e-8}},
    {{79}, 190, {0, 0.02252, -4.713e-5, 1.749e-6, -1.191e-8}},
    {{83}, 190, {0, 0.024, -6.316e-5, 2.013e-6, -1.456e-8}},
    {{86}, 190, {0, 0.02056, 0.000135, -2.033e-6, 8.676e-9}},
    {{87}, 190, {0, 0.01859, 0.0002531, -4.285e-6, 1.96e-8}},
    {{106}, 190, {0, 0.02279, -4.871e-5, 1.795e-6, -1.235e-8}},
    {{107}, 190, {0, 0.02264, -4.94e-5, 1.811e-6, -1.228e-8}},
    {{108}, 190, {0, 0.0227, -4.905e-5, 1.803e-6, -1.232e-8}},
};

constexpr tvq::LensTable kTable(tvq::kNominalRows, kOwnRows, /*unknown_fov=*/0);

}  // namespace

double GetLensFov(int lens_type) { return kTable[lens_type].fov; }

// The reference points into constant data and stays valid for the whole run.
const tvq::LensCurve& GetLensCurve(int lens_type) { return kTable[lens_type].curve; }

void GetLensDistortion(std::vector<double>& coefficients, int lens_type) {
  const tvq::LensCurve& curve = GetLensCurve(lens_type);
  coefficients.assign(curve.begin(), curve.end());
}

float LensRadiusAtAngle(float degrees, int lens_type) {
  return tvq::FloatLensCurve(GetLensCurve(lens_type))(degrees);
}

// The rim radius is in focal lengths, so a `radius` of 1500 with the rim at 1.5 gives 1000 pixels.
// The curve's constant term plays no part.
float DefaultFocalLength(int lens_type, float radius) {
  const auto polynomial = tvq::ToRadiusPolynomial(GetLensCurve(lens_type));
  return radius / static_cast<float>(tvq::RadiusAtRim(polynomial, GetLensFov(lens_type)));
}

}  // namespace hqc

// The terms in the order of LensRadiusAtAngle, so that the two differ only by their precision.
double tvq::stitcher::lensRadiusFromAngle(double degrees, int lens_type) {
  // CurveAt nests its products and may round differently, so it can't stand in for this sum.
  const tvq::LensCurve& c = hqc::GetLensCurve(lens_type);
  const double square = degrees * degrees;
  const double cube = square * degrees;
  return c[1] * degrees + c[0] + c[2] * square + c[3] * cube + c[4] * (cube * degrees);
}
