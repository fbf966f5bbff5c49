/*
 * Replaces the measured angles of every lens with the nominal ones of the camera type, then
 * corrects the first two so that the rotation between them is kept. `Rebase` does the shared work:
 * it checks the lens count, records the measured pair, resets all angles and passes the first two
 * lenses to a callback. `BalanceLensRotations` runs two such passes, the second on the text that
 * the first one wrote.
 */
#include "lens/convert/rebase.h"

#include <Eigen/Geometry>
#include <tuple>

#include "lens/convert/calibration.h"

namespace tvq::OffsetConvert {
namespace {

using hqc::LensAngles;
using hqc::LensAnglesOf;
using hqc::LensMatrix;
using hqc::RotZ;

std::vector<LensAngles> Ring(int lenses, float x, int step_z) {
  std::vector<LensAngles> ring;
  for (int i = 0; i < lenses; ++i) ring.push_back({x, 0, static_cast<float>(i * step_z)});
  return ring;
}

std::vector<LensAngles> NominalAngles(int camera_type) {
  switch (camera_type) {
    case 0:
    case 1:
      return {{0, 0, 0}, {0, 0, 0}};
    case 2:
    case 3:
    case 9:
      return {{0, 0, 0}, {180, 0, 0}};
    case 4:
    case 5:
      return {{90, 0, 0}, {90, 0, 0}};
    case 6:
      return Ring(6, 180, -60);
    case 7:
    case 8:
      return Ring(6, 0, 60);
    case 10:
      return Ring(8, 0, 45);
    case 11:
      return {{90, 0, 0}, {-90, 0, 180}};
    case 12:
      return {{180, 0, 0}, {0, 0, 0}};
    default:
      return {};
  }
}

cv::Matx33f TurnedRound(const Lens& lens) { return LensMatrix(lens.angles) * RotZ(180); }

cv::Matx33f HalfOf(const cv::Matx33f& rotation) {
  using RowMajor = Eigen::Matrix<float, 3, 3, Eigen::RowMajor>;
  // Works on the axis and angle, so 2 degrees about some axis become 1 degree about the same axis.
  // The map names row-major order because `cv::Matx` stores rows, while Eigen assumes columns by
  // default.
  Eigen::AngleAxisf turn(RowMajor::Map(rotation.val));
  turn.angle() /= 2;
  cv::Matx33f half;
  RowMajor::Map(half.val) = turn.toRotationMatrix();
  return half;
}

// The pair as it was measured.
struct Measured {
  cv::Matx33f second;
  cv::Matx33f relative;  // From the first lens, turned round, to the second.
};

// Gives every lens its nominal angles, and lets `place` correct those of the first two.
template <typename Place>
void Rebase(const std::string& in, std::string& out, Place place) {
  Calibration calibration(in);
  std::vector<Lens>& lenses = calibration.lenses;
  const auto nominal = NominalAngles(static_cast<int>(calibration.camera_type));
  if (lenses.size() < 2 || lenses.size() != nominal.size()) return;

  const cv::Matx33f second = LensMatrix(lenses[1].angles);
  // Has to be taken before the loop below overwrites the angles.
  const Measured measured{second, second * TurnedRound(lenses[0]).t()};
  for (size_t i = 0; i < lenses.size(); ++i) lenses[i].angles = nominal[i];
  place(lenses[0], lenses[1], measured);
  std::ignore = calibration.Format(out);
}

}  // namespace

void GetDefaultLensAngles(std::vector<float>& x, std::vector<float>& y, std::vector<float>& z,
                          int camera_type) {
  x = y = z = {};
  for (const LensAngles& angles : NominalAngles(camera_type)) {
    x.push_back(angles.aX);
    y.push_back(angles.aY);
    z.push_back(angles.aZ);
  }
}

void RebaseLensRotations(const std::string& in, std::string& out, int nominal_lens) {
  Rebase(in, out, [nominal_lens](Lens& first, Lens& second, const Measured& measured) {
    if (nominal_lens == 0) second.angles = LensAnglesOf(measured.relative * TurnedRound(first));
    // The relation above solved for the first lens. `RotZ(180)` is its own inverse, so turning the
    // second lens round also undoes the turn of the first.
    if (nominal_lens == 1) first.angles = LensAnglesOf(measured.relative.t() * TurnedRound(second));
  });
}

void BalanceLensRotations(const std::string& in, std::string& out) {
  std::string rebased;
  // After this pass the first lens is nominal and the second carries the whole deviation, which
  // the next pass can then halve.
  RebaseLensRotations(in, rebased, 0);
  Rebase(rebased, out, [](Lens& first, Lens& second, const Measured& measured) {
    const cv::Matx33f nominal = LensMatrix(second.angles);
    // The deviation is what leads from the nominal second lens to the measured one. If that is 2
    // degrees, the second lens ends 1 degree off and the first takes up the rest through
    // `relative`.
    const cv::Matx33f halfway = HalfOf(measured.second * nominal.t()) * nominal;
    first.angles = LensAnglesOf(measured.relative.t() * halfway * RotZ(180));
    second.angles = LensAnglesOf(halfway);
  });
}

}  // namespace tvq::OffsetConvert
