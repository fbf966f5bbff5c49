/*
 * Checks the conversions between lens models, which refit a radius curve of one kind with another,
 * against solutions found by other means. Conversions of whole offset texts are measured by
 * projecting rays through source and result, or by handing both to Python, where kPythonCurves
 * rebuilds the curves from the text. The Refit tests compare the solvers with a QR least-squares
 * fit over RefitSamples. The remaining tests cover merged offsets and the stitcher script. Curves
 * are compared more often than coefficients, since different coefficients can draw nearly the same
 * curve.
 */
#include "lens/convert/refit.h"

#include <Eigen/QR>
#include <cmath>
#include <filesystem>
#include <functional>

#include "helpers.h"
#include "lens/convert/convert_offset.h"
#include "lens/convert/curve_solver.h"
#include "lens/convert/lens_model.h"
#include "lens/convert/stitcher_script.h"
#include "lens/curve/vision_table.h"
#include "lens/offset/lens_offset_merge.h"
#include "support/files.h"

namespace lens_test {
namespace {

namespace convert = tvq::OffsetConvert;
using testing::Each;
using testing::Lt;

// The radius curves, in pixels, of the first lens of an offset of version 2 or 3.
constexpr char kPythonCurves[] = R"(
import sys, numpy as np
from scipy.optimize import least_squares
def fields(text): return [float(f) for f in text.split("_")[1:]]
def unified(t, xi): return np.sin(t) / (np.cos(t) + xi)
def odd(m, k): return m + k[0] * m**3 + k[1] * m**5 + k[2] * m**7
def poly(t, k): return t + k[0] * t**2 + k[1] * t**3 + k[2] * t**4
def v2(text, t, rim):
    f = fields(text)
    return f[0] * poly(t, f[10:13]) / poly(np.radians(rim), f[10:13])
def v3(text, t):
    f = fields(text)
    return np.sqrt(f[1] * f[2]) * odd(unified(t, f[0]), f[11:14])
)";

// `texts` reach the script as sys.argv[1:], in the order given, and what it prints comes back as
// numbers.
std::vector<double> RunWithCurves(const std::string& script,
                                  const std::vector<std::string>& texts) {
  return ParseNumbers(RunPython(kPythonCurves + script, texts));
}

// Half the distance between opposite rays, which cancels the tangential terms.
double Radius(const tvq::LensOffset& lens, double degrees) {
  return (PixelOf(lens, Ray(degrees, 45)) - PixelOf(lens, Ray(degrees, 225))).norm() / 2;
}

// Besides returning the largest difference in pixels from 0 to 100 degrees, it expects centre and
// rotation to be unchanged. It reads lenses 0 and 1, so both texts have to describe a pair.
double LargestRadiusError(const std::string& a, const std::string& b) {
  double largest = 0;
  for (const int lens : {0, 1}) {
    const tvq::LensOffset first = Lenses(a).at(lens);
    const tvq::LensOffset second = Lenses(b).at(lens);
    EXPECT_THAT(first.center, IsNear(second.center, 0.002));
    EXPECT_THAT(first.rotation, IsNear(second.rotation, 1e-9));
    for (int degrees = 0; degrees <= 100; ++degrees) {
      largest = std::max(largest, std::abs(Radius(first, degrees) - Radius(second, degrees)));
    }
  }
  return largest;
}

std::string Converted(int (*function)(const std::string&, std::string&), std::string text) {
  // Input and output are the same string, so this also requires that a conversion is done reading
  // its input before it writes the result.
  EXPECT_EQ(function(text, text), 0);
  return text;
}

std::string AsOmni(std::string text, float xi) {
  EXPECT_EQ(convert::EquiToOmniOffset(text, text, xi), 0);
  return text;
}

TEST(LensModel, ConversionsStayCloseToTheSourceCurve) {
  const struct {
    const char* source;
    std::string converted;
    uint32_t version;
    // The bound on the radius error. The first version's curve is a polynomial that version 2 can
    // hold, hence 0.001; moves between the polynomial and the omnidirectional model are fits and
    // keep an error of pixels.
    double pixels;
  } cases[] = {
      {kPairOffsetV3, Converted(convert::OmniToEquidOffset, kPairOffsetV3), 2, 2.5},
      {kPairOffsetV1, Converted(convert::OmniToEquidOffset, kPairOffsetV1), 2, 0.001},
      {kPairOffsetV3, Converted(convert::ToDefaultDistortionOffset, kPairOffsetV3), 0, 4},
      {kPairOffsetV2, Converted(convert::ToDefaultDistortionOffset, kPairOffsetV2), 0, 4},
      {kPairOffsetV1, AsOmni(kPairOffsetV1, 1.728586f), 3, 3},
      {kPairOffsetV2, AsOmni(kPairOffsetV2, 1.728586f), 3, 3},
      {kPairOffsetV2, AsOmni(kPairOffsetV2, -1), 3, 6},
  };
  // An xi of -1 cannot have been used as it stands in the last case: sin t / (cos t - 1) has no
  // finite value on the axis, yet the result stays within 6 pixels.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.converted);
    EXPECT_EQ(Offset(c.converted).GetVersion(), c.version);
    EXPECT_LT(LargestRadiusError(c.source, c.converted), c.pixels);
  }
}

// The circle radius that the move to the lens type's default curve gives a lens of version 2 or 3:
// the least-squares scale of the default polynomial against the lens's own curve, taken at the rim.
float DefaultCurveRadius(const hqc::CameraOffset& offset, int index) {
  int32_t type = 0;
  offset.GetLensType(type, index);
  const double fov = hqc::GetLensFov(type);
  const tvq::LensCurve& d = hqc::GetLensCurve(type);
  constexpr double c = 57.29577951308232;
  // The table's polynomial is in degrees. Putting phi = c * t and dividing by d[1] * c gives t +
  // a1 t^2 + a2 t^3 + a3 t^4 in radians; the scale that drops out is found again by the fit.
  const double a1 = d[2] * c / d[1], a2 = d[3] * (c * c) / d[1], a3 = d[4] * (c * c * c) / d[1];
  const auto nominal = [&](double t) {
    return t + a1 * t * t + a2 * t * t * t + a3 * t * t * t * t;
  };
  // Half the field of view in radians: 200 degrees give 200 * pi / 360, which is 100 degrees.
  const double rim = fov * kPi / 360;
  hqc::CameraOffset::Floats k;
  offset.GetDistortion(k, index);
  std::function<double(double)> measured;
  // The coefficients sit at different places: k[0] to k[2] here, k[1] to k[3] in the other branch.
  if (offset.GetVersion() == 3) {
    float cx, cy, fx, fy, xi;
    offset.GetLensIntrinsics(cx, cy, fx, fy, xi, index);
    const float focal = std::sqrt(fx * fy);
    // Captures by value, because the function outlives the variables of this branch.
    measured = [=](double theta) {
      const double m = std::sin(theta) / (std::cos(theta) + xi);
      return focal * (m + k[0] * std::pow(m, 3) + k[1] * std::pow(m, 5) + k[2] * std::pow(m, 7));
    };
  } else {
    float cx, cy, radius;
    offset.GetLensCircle(cx, cy, radius, index);
    const auto curve = [=](double t) {
      return t + k[1] * t * t + k[2] * t * t * t + k[3] * t * t * t * t;
    };
    // Chosen so that the curve reaches the stored radius exactly at the rim.
    const double focal = radius / curve(rim);
    measured = [=](double theta) { return focal * curve(theta); };
  }
  double along = 0, norm = 0;
  // The angle builds up in single precision, so its rounding decides the exact angles and whether
  // a last sample falls below half the field of view.
  for (float phi = 0; phi < fov / 2; phi += 0.1F) {
    const double theta = phi * kPi / 180;
    along += nominal(theta) * measured(theta);
    norm += nominal(theta) * nominal(theta);
  }
  // along / norm is the factor on the nominal curve with the least squared error, and its value at
  // the rim is the circle's radius.
  return static_cast<float>(along / norm * nominal(rim));
}

TEST(LensModel, DefaultCurveRadiusFollowsItsFit) {
  for (const char* text : {kPairOffsetV3, kPairOffsetV2, kSingleOffsetV3, kSingleOffsetV2}) {
    SCOPED_TRACE(text);
    const hqc::CameraOffset source = Offset(text);
    const hqc::CameraOffset converted = Offset(Converted(convert::ToDefaultDistortionOffset, text));
    ASSERT_EQ(converted.GetVersion(), 0u);
    hqc::CameraOffset::Floats cx, cy, radius, source_cx, source_cy;
    converted.GetLensCircles(cx, cy, radius);
    source.GetLensCenters(source_cx, source_cy);
    // The loop below indexes the source's centres by the result's lenses.
    ASSERT_EQ(radius.size(), source_cx.size());
    for (int lens = 0; lens < std::ssize(radius); ++lens) {
      // The text keeps three decimals.
      EXPECT_NEAR(radius[lens], DefaultCurveRadius(source, lens), 6e-4) << lens;
      // Half of the last decimal written: the centres may change by rounding and by nothing else.
      EXPECT_NEAR(cx[lens], source_cx[lens], 5e-4);
      EXPECT_NEAR(cy[lens], source_cy[lens], 5e-4);
    }
  }
}

TEST(LensModel, FitsMatchScipy) {
  // SciPy fits the same samples with four unknowns, a scale and three coefficients, once for each
  // direction. The printed numbers are the largest distances in pixels between its curve and the
  // converted offset's. The texts must come in the order that the script unpacks them.
  const auto errors = RunWithCurves(
      R"(
omni, to_polynomial, polynomial, to_omni = sys.argv[1:]
t = np.radians(np.arange(0, 100, 0.1))
r = v3(omni, t)
p = least_squares(lambda p: poly(t, p[1:]) - r / p[0], [800, 0, 0, 0], x_scale="jac").x
print(abs(p[0] * poly(t, p[1:]) - v2(to_polynomial, t, 100)).max())
r, m = v2(polynomial, t, 100), unified(t, 1.75)
p = least_squares(lambda p: odd(m, p[1:]) - r / p[0], [3040, 0, 0, 0], x_scale="jac").x
print(abs(p[0] * odd(m, p[1:]) - v3(to_omni, t)).max()))",
      {kPairOffsetV3, Converted(convert::OmniToEquidOffset, kPairOffsetV3), kPairOffsetV2,
       AsOmni(kPairOffsetV2, 1.75f)});
  EXPECT_THAT(errors, testing::ElementsAre(Lt(0.1), Lt(0.1)));
}

TEST(LensModel, ReportsWhatItCannotConvert) {
  std::string out = "untouched";
  EXPECT_EQ(convert::EquiToOmniOffset("rubbish", out, 1), -1);
  EXPECT_EQ(convert::OmniToEquidOffset("rubbish", out), -1);
  EXPECT_EQ(convert::ToDefaultDistortionOffset("rubbish", out), -1);
  // Field -2 is the lens type of a single lens in this layout, and 200 is a type without a curve.
  EXPECT_EQ(convert::EquiToOmniOffset(WithField(kSingleOffsetV2, -2, "200"), out, 1), -1);
  // A unified lens with xi 0 is a pinhole, which sees no 180 degrees: its fit has a focal length
  // below 0, which no offset may hold.
  for (const char* text : {kPairOffsetV1, kPairOffsetV2, kRingOffsetShort}) {
    EXPECT_EQ(convert::EquiToOmniOffset(text, out, 0), -1) << text;
  }
  // None of the failed calls above may have written to `out`.
  EXPECT_EQ(out, "untouched");

  // These two conversions behave differently on an unknown type: they return -1 as well, but the
  // output then holds the input text.
  const std::string unknown_type = WithField(kSingleOffsetV3, -2, "200");
  EXPECT_EQ(convert::OmniToEquidOffset(unknown_type, out), -1);
  EXPECT_EQ(convert::ToDefaultDistortionOffset(unknown_type, out), -1);
  EXPECT_EQ(out, unknown_type);
  EXPECT_EQ(Converted(convert::ToDefaultDistortionOffset, kPairOffsetV1), kPairOffsetV1);

  // The five new values are appended after the 7 that was there, and with no field of view to
  // sample they are all 0.
  std::vector<double> k = {7};
  convert::FitOmniDistortion(200, 1.5f, &k);
  EXPECT_THAT(k, testing::ElementsAre(7, 0, 0, 0, 0, 0));

  // Fewer samples than unknowns fit any values: no fit is found in them.
  const convert::RadiusCurve equidistant =
      convert::SampleCurve(95, [](double theta) { return theta; });
  // The full set of samples can be solved, so the failures below come from the number of samples
  // alone.
  ASSERT_TRUE(convert::SolveOmniAndXi(equidistant, 1).has_value());
  for (const size_t count : {0, 1, 3}) {
    const convert::RadiusCurve few(equidistant.begin(), equidistant.begin() + count);
    EXPECT_FALSE(convert::SolveOmniAndXi(few, 1).has_value()) << count;
    EXPECT_FALSE(convert::SolveStitcherLens(few, 1, 1).has_value()) << count;
  }
}

// The factor on its type's nominal curve that comes closest to a lens. The omnidirectional model
// follows every such curve to within a hundredth.
double NominalScale(const tvq::LensOffset& lens) {
  const auto degrees = Eigen::ArrayXd::LinSpaced(200, 0, hqc::GetLensFov(lens.lensType) / 2);
  const Eigen::VectorXd own = degrees.unaryExpr([&](double a) { return Radius(lens, a); });
  const Eigen::VectorXd nominal = degrees.unaryExpr(
      [&](double a) { return tvq::stitcher::lensRadiusFromAngle(a, lens.lensType); });
  // The least-squares factor of `own` on `nominal`, which the next line backs up: if the two
  // shapes differed by more than a hundredth of the largest radius, one factor would not describe
  // the lens.
  const double scale = own.dot(nominal) / nominal.squaredNorm();
  EXPECT_THAT(own, IsNear(Eigen::VectorXd(scale * nominal), 0.01 * own.maxCoeff()));
  return scale;
}

TEST(ConvertOffset, ANewLensTypeKeepsTheSensorsScale) {
  // Pairs of the kind passed to ConvertOffset and the lens type that the result must carry.
  const std::pair<int, int> cases[] = {{29, 42}, {30, 52},  {31, 43},  {32, 44}, {37, 59}, {38, 64},
                                       {42, 77}, {43, 76},  {44, 78},  {45, 79}, {46, 83}, {47, 86},
                                       {48, 87}, {49, 106}, {50, 107}, {51, 108}};
  for (const auto& [kind, type] : cases) {
    std::string text;
    convert::ConvertOffset(kPairOffsetV3, text, kind);
    for (const int lens : {0, 1}) {
      EXPECT_EQ(Lenses(text)[lens].lensType, type);
      // Each lens is measured against the curve of its own type, the old one before and the new
      // one after. The factor has to carry over although the curves differ, so the ratio is 1.
      EXPECT_NEAR(NominalScale(Lenses(text)[lens]) / NominalScale(Lenses(kPairOffsetV3)[lens]), 1,
                  1e-4)
          << kind;
    }
  }
}

TEST(ConvertOffset, APolynomialPairGoesByWayOfTheFirstVersion) {
  std::string text;
  convert::ConvertOffset(kPairOffsetV2, text, 32);
  EXPECT_THAT(text, testing::EndsWith("_6080_3040_44_134144"));
  // 1478.387 * 1.0051261 is 1485.97, about 7.6 above the source's radius, so a tolerance of 4
  // still notices a radius that was left as it was.
  EXPECT_NEAR(Numbers(text)[1], 1478.387 * 1.0051261, 4);
  // The closing code names version 2, yet the lenses are still recognised as ones the first
  // version can describe.
  EXPECT_EQ(tvq::GetLegacyOffsetVersion(Lenses(text)), 0);

  convert::ConvertOffset(kPairOffsetV2, text, 33);
  // Kind 33 changes nothing but the two lens types: fields 16 and 32 are the last of each 16-field
  // block after the lens count.
  EXPECT_EQ(text, WithField(WithField(kPairOffsetV2, 16, "53"), 32, "53"));

  // The first version has no translations; the lenses keep theirs all the same.
  const Eigen::Vector3d translation = Lenses(kPairOffsetV2)[1].translation;
  // Makes sure that the source has a translation to lose; with zeros the loop would pass whatever
  // the conversion did.
  ASSERT_THAT(translation, IsNear(Eigen::Vector3d(0.000407, -0.001505, -0.020999), 1e-9));
  for (const int kind : {29, 30, 31, 32, 37, 38, 46}) {
    SCOPED_TRACE(kind);
    convert::ConvertOffset(kPairOffsetV2, text, kind);
    EXPECT_THAT(text, testing::EndsWith("_134144"));
    EXPECT_THAT(Lenses(text)[1].translation, IsNear(translation, 1e-9));
    EXPECT_THAT(Lenses(text)[0].translation, IsNear(Eigen::Vector3d::Zero(), 1e-9));
  }
}

TEST(MergeOffsets, RefitsMatchNumpy) {
  std::string polynomial, omni, legacy;
  ASSERT_EQ(tvq::MergeOffsetV1V2(kSingleOffsetV1, kSingleOffsetV2, polynomial), 0);
  ASSERT_EQ(tvq::MergeOffsetV1V2V3(kSingleOffsetV1, kSingleOffsetV2, kSingleOffsetV3, omni), 0);
  // Writes the first version's lens as version 2, the only polynomial form that the Python `v2`
  // reads.
  tvq::FormatOffsetV2(Lenses(kSingleOffsetV1), legacy);
  // The target blends two curves: at the axis the version 2 lens counts fully, at 10 degrees by 1
  // - 10 / 40 = 0.75, and from 40 degrees on the first version's curve stands alone. Both results
  // have to be the least-squares fit of that target over 1 to 75 degrees, each in its own basis.
  const auto errors = RunWithCurves(R"(
legacy, own, polynomial, omni = sys.argv[1:]
degrees = np.arange(1, 76)
t, w = np.radians(degrees), np.maximum(0, 1 - degrees / 40)
target = (1 - w) * v2(legacy, t, 75) + w * v2(own, t, 75)
for basis, ours in ((t[:, None] ** [1, 2, 3, 4], v2(polynomial, t, 75)),
                    (unified(t, 1.5)[:, None] ** [1, 3, 5, 7], v3(omni, t))):
    print(abs(basis @ np.linalg.lstsq(basis, target, rcond=None)[0] - ours).max()))",
                                    {legacy, kSingleOffsetV2, polynomial, omni});
  EXPECT_THAT(errors, testing::ElementsAre(Lt(0.01), Lt(0.01)));
  EXPECT_THAT(omni, testing::HasSubstr("_2011.000_1491.000_0.500_-0.250_90.000_"));
  EXPECT_THAT(omni, testing::EndsWith("_0.00000000_0.00000000_4000_3000_74_197376"));
}

TEST(MergeOffsets, PassesOtherInputsThrough) {
  const struct {
    std::string v1, v2, v3;
    // 0 would mean merged. 1 hands back the first text and 2 the third, which need not even be a
    // valid offset then; -1 leaves `out` alone.
    int code;
    std::string out;
  } cases[] = {
      {"", kSingleOffsetV2, kSingleOffsetV3, -1, "untouched"},
      {kSingleOffsetV1, kSingleOffsetV2, "", 1, kSingleOffsetV1},
      {"rubbish", "", "", -1, "untouched"},
      {"rubbish", "two", "three", 2, "three"},
      {kPairOffsetV1, "two", "three", 2, "three"},
      {WithField(kSingleOffsetV1, 7, "3000"), "two", "three", 2, "three"},
      {kSingleOffsetV1, "two", kSingleOffsetV3, -1, "untouched"},
      {kSingleOffsetV1, kSingleOffsetV2, kSingleOffsetV2, -1, "untouched"},
  };
  for (const auto& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(tvq::MergeOffsetV1V2V3(c.v1, c.v2, c.v3, out), c.code) << c.v1 << " " << c.v2;
    EXPECT_EQ(out, c.out);
  }
}

// The refits between a lens type's nominal curve and the omnidirectional model, against least
// squares solved here by QR on the samples, and sums written out.
struct RefitSample {
  double m;        // sin theta / (cos theta + xi)
  double nominal;  // the lens type's polynomial in degrees
};

// Every 0.1 degree from the axis, either while below half the field of view, accumulating the
// angle, or for the rounded count of steps in it.
std::vector<RefitSample> RefitSamples(int type, double xi, bool rounded_count) {
  // Five coefficients of powers 0 to 4 of the angle in degrees.
  std::vector<double> d;
  hqc::GetLensDistortion(d, type);
  const double half = hqc::GetLensFov(type) / 2;
  const auto sample = [&](double phi) {
    const double theta = phi / 180 * kPi;
    return RefitSample{std::sin(theta) / (std::cos(theta) + xi),
                       d[0] + d[1] * phi + d[2] * std::pow(phi, 2) + d[3] * std::pow(phi, 3) +
                           d[4] * std::pow(phi, 4)};
  };
  std::vector<RefitSample> samples;
  if (rounded_count) {
    // For 200 degrees this is 100 / 0.1 = 1000 steps, so the samples end at 99.9.
    const int count = static_cast<int>(half / 0.1 + 0.5);
    for (int i = 0; i < count; ++i) samples.push_back(sample(i * 0.1));
  } else {
    // Adding 0.1 a thousand times gives slightly less than 100 in double precision, so this loop
    // takes one sample more at 100 than the rounded count does. The two ways are not
    // interchangeable.
    for (double phi = 0; phi < half; phi += 0.1) samples.push_back(sample(phi));
  }
  return samples;
}

struct RefitCase {
  int type;
  // Single precision on purpose of the comparison: the solver and RefitSamples get the very same
  // rounded value.
  float xi;
};

// Types with 200, 190, 210 and 82 degrees, the first two under their built-in xi.
constexpr RefitCase kRefitCases[] = {{64, 1.99611f}, {106, 1.94817f}, {56, 1.5f}, {63, 0.8f}};

// One equation of the fit: `row` times the four unknowns should come to `target`.
struct BasisRow {
  Eigen::RowVector4d row;
  double target;
};

// Least squares by QR, over one row of the basis and its target for each sample.
template <typename RowOf>
Eigen::Vector4d LeastSquares(const std::vector<RefitSample>& samples, RowOf row_of) {
  Eigen::MatrixXd basis(samples.size(), 4);
  Eigen::VectorXd target(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const BasisRow row = row_of(samples[i]);
    basis.row(i) = row.row;
    target[i] = row.target;
  }
  // Works on the samples themselves, without forming the normal equations, and so loses fewer
  // digits than a solver that does.
  return basis.colPivHouseholderQr().solve(target);
}

// The radius of the omnidirectional model for a focal length of 1.
double Odd(double m, const std::vector<double>& k) {
  return m + k[0] * std::pow(m, 3) + k[1] * std::pow(m, 5) + k[2] * std::pow(m, 7);
}

// The solver minimises the sum of (m + k1 m^3 + k2 m^5 + k3 m^7 - nominal / f)^2, which is linear
// in k and 1 / f.
TEST(Refit, OmniDistortionIsTheLeastSquaresFitOfTheNominalCurve) {
  for (const auto [type, xi] : kRefitCases) {
    SCOPED_TRACE(type);
    const std::vector<RefitSample> samples = RefitSamples(type, xi, false);
    // With g = 1 / f, each sample asks that k1 m^3 + k2 m^5 + k3 m^7 - g * nominal = -m. The
    // fourth unknown, p[3], is therefore the inverse of the focal length.
    const Eigen::Vector4d p = LeastSquares(samples, [](const RefitSample& s) {
      const double m = s.m;
      return BasisRow{{std::pow(m, 3), std::pow(m, 5), std::pow(m, 7), -s.nominal}, -m};
    });
    const std::vector<double> expected = {p[0], p[1], p[2]};

    std::vector<double> k = {7};
    convert::FitOmniDistortion(type, xi, &k);
    // The second call has to append the same five values again, 1 + 5 + 5 = 11 in all, and leave
    // the 7 in front untouched.
    convert::FitOmniDistortion(type, xi, &k);
    ASSERT_EQ(k.size(), 11u);
    EXPECT_EQ(k[0], 7);
    EXPECT_EQ(std::vector<double>(k.begin() + 1, k.begin() + 6),
              std::vector<double>(k.begin() + 6, k.end()));
    EXPECT_THAT(std::vector<double>(k.begin() + 4, k.begin() + 6), Each(0));
    const std::vector<double> fitted(k.begin() + 1, k.begin() + 4);
    for (int i = 0; i < 3; ++i) {
      // The bound is absolute for small coefficients and relative for large ones. It is loose
      // because the coefficients can trade off against each other; the curve itself is held to a
      // tighter one below.
      EXPECT_NEAR(fitted[i], expected[i], 1e-4 * (1 + std::abs(expected[i]))) << i;
    }

    // The solver stops short of the least cost, well within its tolerance of a millionth of the
    // cost. The fitted focal length is not returned, so the fit's cost is taken at its best one.
    double along = 0, square = 0;
    for (const RefitSample& s : samples) {
      // along / square is the best g for the fitted coefficients, which makes this cost comparable
      // with the least one, where g is p[3].
      along += Odd(s.m, fitted) * s.nominal;
      square += s.nominal * s.nominal;
    }
    double fit_cost = 0, least_cost = 0, largest = 0;
    for (const RefitSample& s : samples) {
      fit_cost += std::pow(Odd(s.m, fitted) - along / square * s.nominal, 2);
      least_cost += std::pow(Odd(s.m, expected) - p[3] * s.nominal, 2);
      largest = std::max(largest, std::abs(Odd(s.m, fitted) - Odd(s.m, expected)));
    }
    EXPECT_LT(fit_cost, least_cost * (1 + 1e-6));
    // One sample more or fewer moves the curve by 3e-6 of a focal length or more.
    EXPECT_LT(largest, 1e-6);
  }
}

TEST(Refit, LinearOmniDistortionSolvesTheNormalEquations) {
  for (const auto [type, xi] : kRefitCases) {
    SCOPED_TRACE(type);
    const std::vector<RefitSample> samples = RefitSamples(type, xi, true);
    // Here the unknowns are f, f k1, f k2 and f k3, with the nominal radius as the target, so the
    // coefficients follow on dividing by x[0].
    const Eigen::Vector4d x = LeastSquares(samples, [](const RefitSample& s) {
      const double m = s.m;
      return BasisRow{{m, std::pow(m, 3), std::pow(m, 5), std::pow(m, 7)}, s.nominal};
    });

    // Nine old values go in and five come out: unlike FitOmniDistortion, this solver replaces the
    // contents and does not append.
    std::vector<double> k(9, 7.0);
    const double focal = convert::FitOmniDistortionLinear(type, xi, &k);
    ASSERT_EQ(k.size(), 5u);
    // The normal equations square the condition of the samples; QR does not.
    EXPECT_NEAR(focal, x[0], 1e-10 * x[0]);
    EXPECT_NEAR(k[0], x[1] / x[0], 1e-8);
    EXPECT_NEAR(k[1], x[2] / x[0], 1e-8);
    EXPECT_NEAR(k[2], x[3] / x[0], 1e-8);
    EXPECT_EQ(k[3], 0);
    EXPECT_EQ(k[4], 0);
  }
}

// Each is the least-squares scale of one curve onto the other: a quotient of two sums.
TEST(Refit, FocalConversionsAreTheScalesBetweenTheCurves) {
  const std::vector<double> k = {0.2, -0.3, 0.05};
  for (const auto [type, xi] : kRefitCases) {
    SCOPED_TRACE(type);
    double omni_nominal = 0, nominal_squared = 0, omni_squared = 0;
    // Accumulates the angle, as `rounded_count` is false; a different number of samples would show
    // at a tolerance of 1e-12.
    for (const RefitSample& s : RefitSamples(type, xi, false)) {
      const double omni = Odd(s.m, k);
      omni_nominal += omni * s.nominal;
      nominal_squared += s.nominal * s.nominal;
      omni_squared += omni * omni;
    }
    // OmniToEquidFocal takes its coefficients as floats. 0.2 as a float is off by about 3e-9, far
    // more than the tolerance, so the expected sum has to use the rounded values too.
    const std::vector<float> single(k.begin(), k.end());
    double single_omni_nominal = 0;
    for (const RefitSample& s : RefitSamples(type, xi, false)) {
      single_omni_nominal += Odd(s.m, {single[0], single[1], single[2]}) * s.nominal;
    }
    EXPECT_NEAR(convert::OmniToEquidFocal(type, xi, 900, single),
                900 * single_omni_nominal / nominal_squared, 1e-12 * 900);
    // Not the inverse of the factor above: that one divides by the squares of the nominal curve,
    // this one by those of the omnidirectional curve. The two would cancel out only if the curves
    // were proportional.
    const double omni_focal = 1200 * omni_nominal / omni_squared;
    EXPECT_NEAR(convert::EquidToOmniFocal(type, xi, 1200, k), omni_focal, 1e-12 * omni_focal);
  }
  // A type that sees nothing has no samples.
  EXPECT_TRUE(std::isnan(convert::OmniToEquidFocal(200, 1.5, 900, {0, 0, 0})));
  EXPECT_TRUE(std::isnan(convert::EquidToOmniFocal(200, 1.5, 900, k)));
  std::vector<double> none;
  // Without samples the focal length is 0, so the three coefficients, which are divided by it,
  // come out as NaN.
  EXPECT_EQ(convert::FitOmniDistortionLinear(200, 1.5f, &none), 0);
  ASSERT_EQ(none.size(), 5u);
  EXPECT_THAT(std::vector<double>(none.begin(), none.begin() + 3), Each(testing::IsNan()));
}

TEST(Refit, BuiltinOmniDistortionsAreTheTablesValues) {
  const struct {
    uint8_t type;
    bool known;
    double xi, k0, k1, k2;
  } cases[] = {
      {64, true, 1.99611, 0.265121, -0.51714, -0.666073},
      {106, true, 1.94817, 0.4319428142869028, 1.127818090404998, -4.039997178845288},
      {107, true, 1.94817, 0.46131505749404295, 1.0133470645423102, -3.6773539742008876},
      {108, true, 1.94817, 0.44657683284906213, 1.0707856361422905, -3.859318864602092},
      {0, false, 1, 0, 0, 0},
      {63, false, 1, 0, 0, 0},
      {65, false, 1, 0, 0, 0},
      {109, false, 1, 0, 0, 0},
      {255, false, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A uint8_t would be printed as a character.
    SCOPED_TRACE(int{c.type});
    double xi = 7;
    // Stale values of the wrong number, so that even an unknown type must reset `k` to five zeros
    // and xi to 1.
    std::vector<double> k(9, 7.0);
    EXPECT_EQ(convert::GetBuiltinOmniDistortion(&xi, &k, c.type), c.known);
    EXPECT_EQ(xi, c.xi);
    EXPECT_THAT(k, testing::ElementsAre(c.k0, c.k1, c.k2, 0, 0));
  }
}

TEST(StitcherScript, DescribesTheNominalLenses) {
  const TempDir dir;
  // Field 8 is lens 1's centre x. The middle of the right half is 3040 + 1520 = 4560, so 4570 must
  // appear as a shift d of 10 for that lens and of 0 for the other.
  ASSERT_EQ(
      convert::WriteStitcherScript(WithField(kPairOffsetV1, 8, "4570"), 20, -10, 5, dir / "s"), 0);
  EXPECT_THAT(
      ReadFile(dir / "s"),
      testing::StartsWith("# script file for a panorama stitcher\n\np w6080 h3040 f2 v360 u0 "
                          "n\"JPEG g0 q100\"\nm g0 i0\ni n\"image0.jpg\" w3040 h3040 f2 y20 "
                          "r5 p-10 v"));
  // Reads the script back as a stitcher would: x is the radius in units of half the 3040 pixel
  // width, and a, b, c and 1 - a - b - c are the polynomial's coefficients. The drawn radius is
  // compared with the nominal curve scaled to 1480 pixels at the rim.
  const auto errors = RunWithCurves(R"(
from scipy.spatial.transform import Rotation
lines = open(sys.argv[1]).read().splitlines()[4:]
assert [l[:14] for l in lines] == [f'{k} n"image{i}.jpg' for i in "01" for k in "io"]
lenses = [{w[0]: float(w[1:]) for w in l.split()[2:]} for l in lines[::2]]
assert [(l["d"], l["e"]) for l in lenses] == [(0, 0), (10, 0)]
degrees = np.arange(101)
nominal = np.polyval([-1.4573211e-8, 2.0839511e-6, -7.451592e-5, 0.02413266, 0], degrees)
for l in lenses:
    x = degrees / l["v"] * l["w"] / 1520
    drawn = 1520 * np.polyval([l["a"], l["b"], l["c"], 1 - l["a"] - l["b"] - l["c"], 0], x)
    print(abs(drawn - 1480 * nominal / nominal[-1]).max())
axes = [Rotation.from_euler("YXZ", [l["y"], l["p"], l["r"]], degrees=True).apply([0, 0, 1])
        for l in lenses]
print(1000 * abs(axes[0] + axes[1]).max()))",
                                    {dir / "s"});
  // Two errors in pixels, one a lens, and a third for the axes, which must point opposite ways; it
  // is multiplied by 1000, so its limit is really 1e-4.
  EXPECT_THAT(errors, testing::AllOf(testing::SizeIs(3), Each(Lt(0.1))));
}

TEST(StitcherScript, AScriptOnAFullDiskKeepsTheOneThatStood) {
  const auto save = [](const std::string& path, int round) {
    // The round becomes the yaw, so scripts saved in different rounds differ and an overwritten
    // one can be told from the one that stood.
    return convert::WriteStitcherScript(kPairOffsetV1, round, 0, 0, path);
  };
  EXPECT_EQ(support::FullDiskKeepsWhatWasSaved(save, 0, -1), "");
}

TEST(StitcherScript, FailsWithoutAFile) {
  const TempDir dir;
  // In turn: one lens where two are needed, a radius of 0, a radius far below a pixel, and the
  // unknown lens type 200 in the closing code.
  for (const std::string& text :
       {std::string(kSingleOffsetV1), WithField(kPairOffsetV1, 1, "0"),
        WithField(kPairOffsetV1, 7, "0.001"), WithField(kPairOffsetV1, -1, "200")}) {
    EXPECT_EQ(convert::WriteStitcherScript(text, 0, 0, 0, dir / "s"), -1) << text;
  }
  // An angle that is no number would be written as one.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 1e300 is finite but refused as well, so a test for NaN and infinity alone would not be enough.
  for (const auto& [yaw, pitch, roll] :
       {std::tuple(nan, 0.0, 0.0), {0.0, 1e300, 0.0}, {0.0, 0.0, -HUGE_VAL}}) {
    EXPECT_EQ(convert::WriteStitcherScript(kPairOffsetV1, yaw, pitch, roll, dir / "s"), -1);
  }
  // Nothing may be left behind by the refused calls, not even an empty or temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // Writes to this Linux device fail as if the disk were full, so the arguments are good and the
  // error comes from the writing itself.
  EXPECT_EQ(convert::WriteStitcherScript(kPairOffsetV1, 0, 0, 0, "/dev/full"), -1);
}

}  // namespace
}  // namespace lens_test
