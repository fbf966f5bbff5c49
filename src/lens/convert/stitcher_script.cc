/*
 * Turns the calibration of a lens pair into a stitcher's project text. Each lens's nominal curve
 * is scaled to its image circle, sampled out to the picture's edge and fitted with the stitcher's
 * polynomial. Lens 0 takes the caller's orientation, and lens 1 follows from the rotation between
 * the two. The writer indexes both lists at 0 and 1, so it must stop when the computation fails.
 */
#include "lens/convert/stitcher_script.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/file.h"
#include "base/string_printf.h"
#include "lens/convert/calibration.h"
#include "lens/convert/curve_solver.h"
#include "lens/curve/vision_table.h"

namespace tvq::OffsetConvert {
namespace {

// No picture reaches further from the axis. This also bounds the number of samples.
constexpr double kMaxEdgeDegrees = 360;

std::optional<StitcherLensParams> FitLens(const Lens& lens) {
  const double width = lens.width;
  const double height = lens.height;
  const RadiusPolynomial nominal = ToRadiusPolynomial(hqc::GetLensCurve(lens.type));
  // The rim radius is in focal lengths, so the quotient is the focal length in pixels: a circle of
  // 1500 with its rim at 1.5 gives 1000.
  const double focal = lens.radius / RadiusAtRim(nominal, hqc::GetLensFov(lens.type));
  const double edge_degrees = ToDegrees(width / focal) / 2;
  // The condition is negated so that NaN fails as well. An unknown lens type sees 0 degrees, which
  // makes `focal` infinite and `edge_degrees` 0, and is turned away here.
  if (!(width > 0 && edge_degrees > 0 && edge_degrees <= kMaxEdgeDegrees)) return std::nullopt;

  const RadiusCurve curve =
      SampleCurve(edge_degrees, [&nominal](double theta) { return RadiusAt(nominal, theta); });
  const auto fit = SolveStitcherLens(curve, focal, std::max(width, height) / 2);
  if (!fit) return std::nullopt;
  return StitcherLensParams{.width = width,
                            .height = height,
                            .hfov = ToDegrees(width / fit->focal),
                            .a = fit->a,
                            .b = fit->b,
                            .c = fit->c,
                            .d = lens.cx - width / 2,
                            .e = lens.cy - height / 2};
}

// The inverse of Ry(yaw) Rx(pitch) Rz(roll).
StitcherLensAngles AnglesOf(const cv::Matx33f& m) {
  const auto degrees = [](float radians) { return static_cast<float>(radians * 180 / kPi); };
  // Rounding can push the matrix entry slightly past 1, where asin would give NaN; hence the
  // clamp.
  return {degrees(std::atan2(m(0, 2), m(2, 2))),
          degrees(std::asin(std::clamp(-m(1, 2), -1.0f, 1.0f))),
          degrees(std::atan2(m(1, 0), m(1, 1)))};
}

void AppendImageLines(std::string& script, int index, const StitcherLensParams& lens,
                      const StitcherLensAngles& angles) {
  // The lens is written twice with the same values, once as an `i` line and once as an `o` line.
  for (const char line_type : {'i', 'o'}) {
    StringAppendPrintf(&script,
                       "%c n\"image%d.jpg\" w%g h%g f2 y%g r%g p%g v%g a%g b%g c%g d%g e%g g0 t0\n",
                       line_type, index, lens.width, lens.height, angles.yaw, angles.roll,
                       angles.pitch, lens.hfov, lens.a, lens.b, lens.c, lens.d, lens.e);
  }
}

}  // namespace

int ComputeStitcherParams(const std::string& offset, double yaw, double pitch, double roll,
                          std::vector<StitcherLensParams>& params,
                          std::vector<StitcherLensAngles>& angles) {
  // The angles are turned in single precision, where a NaN or a value past its range is no angle.
  const auto is_angle = [](double degrees) {
    return std::abs(degrees) <= std::numeric_limits<float>::max();
  };
  if (!is_angle(yaw) || !is_angle(pitch) || !is_angle(roll)) return kNotConverted;
  Calibration pair(offset);
  if (!pair.IsPair() || !pair.IsFinite()) return kNotConverted;
  pair.SplitSideBySide();
  for (const Lens& lens : pair.lenses) {
    const auto fitted = FitLens(lens);
    if (!fitted) return kNotConverted;
    params.push_back(*fitted);
  }

  // Read from the right: the transpose undoes lens 1's rotation, then come the half turn about z
  // and lens 0's rotation. Multiplying `first` by this keeps the lenses fixed to each other
  // whatever angles the caller gives.
  const cv::Matx33f second_to_first = hqc::LensMatrix(pair.lenses[0].angles) * hqc::RotZ(180) *
                                      hqc::LensMatrix(pair.lenses[1].angles).t();
  const cv::Matx33f first = hqc::RotY(static_cast<float>(yaw)) *
                            hqc::RotX(static_cast<float>(pitch)) *
                            hqc::RotZ(static_cast<float>(roll));
  angles.push_back(AnglesOf(first));
  angles.push_back(AnglesOf(first * second_to_first));
  return kConverted;
}

int WriteStitcherScript(const std::string& offset, double yaw, double pitch, double roll,
                        const std::string& path) {
  std::vector<StitcherLensParams> params;
  std::vector<StitcherLensAngles> angles;
  if (ComputeStitcherParams(offset, yaw, pitch, roll, params, angles) != kConverted) {
    return kNotConverted;
  }
  // The canvas is two lens pictures wide and one high: lenses of 3000 by 3000 give 6000 by 3000.
  std::string script = StringPrintf(
      "# script file for a panorama stitcher\n\n"
      "p w%g h%g f2 v360 u0 n\"JPEG g0 q100\"\n"
      "m g0 i0\n",
      2 * params[0].width, params[0].height);
  for (const int lens : {0, 1}) AppendImageLines(script, lens, params[lens], angles[lens]);
  return chisel::WriteFile(path, script.data(), script.size()) ? kConverted : kNotConverted;
}

}  // namespace tvq::OffsetConvert
