/*
 * Rewrites an offset for a picture that has been turned or whose two lenses have traded places.
 * Each function gives `Rewrite` an edit that returns false for input it does not handle.
 * `TurnPicture` moves a circle's centre and the picture size, while the callers work out the lens
 * angles as rotation matrices.
 */
#include "lens/convert/rotate.h"

#include <cmath>
#include <utility>

#include "lens/convert/calibration.h"

namespace tvq::OffsetConvert {
namespace {

using hqc::LensAnglesOf;
using hqc::LensMatrix;
using hqc::RotY;
using hqc::RotZ;

constexpr uint32_t kTurnedCameraType = 5;

// The callers cut the angle to whole degrees first, so 90.7 counts as 90. Equivalent forms such as
// -180 and 270 are not accepted.
bool IsRightAngle(float degrees) {
  return degrees == 0 || degrees == 90 || degrees == 180 || degrees == -90;
}

cv::Matx33f PictureTurn(float degrees) { return RotZ(degrees).t(); }

void TurnPicture(Lens& lens, float degrees) {
  // Evaluated once before the size swap and once after, so the centre is measured from the old
  // middle and put back around the new one. At 180 degrees in a 3040x3040 picture, (100, 50) goes
  // to (2940, 2990).
  const auto middle = [&lens] {
    return cv::Vec3f(static_cast<float>(lens.width / 2), static_cast<float>(lens.height / 2), 0);
  };
  const cv::Vec3f turned = PictureTurn(degrees) * (cv::Vec3f(lens.cx, lens.cy, 0) - middle());
  if (std::abs(degrees) == 90) std::swap(lens.width, lens.height);
  lens.cx = turned[0] + middle()[0];
  lens.cy = turned[1] + middle()[1];
}

// Gives each circle of a side-by-side pair the same place in the other half.
void MoveToOtherHalf(Lens& first, Lens& second) {
  first.cx += static_cast<float>(second.width / 2);
  second.cx -= static_cast<float>(first.width / 2);
}

}  // namespace

void RotateSingleLensOffset(const std::string& in, std::string& out, float angle,
                            bool set_camera_type, bool update_angles) {
  const float degrees = std::trunc(angle);
  Rewrite(in, out, [&](Calibration& calibration) {
    if (!IsRightAngle(degrees) || calibration.lenses.size() != 1) return false;
    Lens& lens = calibration.lenses[0];
    if (update_angles) lens.angles = LensAnglesOf(PictureTurn(degrees) * LensMatrix(lens.angles));
    TurnPicture(lens, degrees);
    if (set_camera_type) calibration.camera_type = kTurnedCameraType;
    return true;
  });
}

void RotateDualLensOffset(const std::string& in, std::string& out, float angle, bool exchange) {
  const float degrees = std::trunc(angle);
  const auto turn = [exchange](Lens& lens, float by) {
    cv::Matx33f orientation = LensMatrix(lens.angles);
    if (exchange) orientation = orientation * RotZ(180) * RotY(180);
    lens.angles = LensAnglesOf(PictureTurn(by) * orientation);
    TurnPicture(lens, by);
  };
  Rewrite(in, out, [&](Calibration& pair) {
    if (!IsRightAngle(degrees) || !pair.IsPair()) return false;
    Lens& first = pair.lenses[0];
    Lens& second = pair.lenses[1];
    pair.SplitSideBySide();
    turn(first, degrees);
    turn(second, -degrees);
    pair.JoinSideBySide();
    if (exchange) {
      // Works on the joined width, so it follows `JoinSideBySide`. In a picture 6080 wide, columns
      // 1520 and 4560 become 4560 and 1520, and the swaps below hand each circle to the other
      // lens. Type and distortion stay where they were.
      MoveToOtherHalf(first, second);
      std::swap(first.angles, second.angles);
      for (const auto value : {&Lens::cx, &Lens::cy, &Lens::radius}) {
        std::swap(first.*value, second.*value);
      }
    }
    return true;
  });
}

void ConvertSelfieOffset(const std::string& in, std::string& out) {
  Rewrite(in, out, [](Calibration& pair) {
    if (!pair.IsPair()) return false;
    Lens& first = pair.lenses[0];
    Lens& second = pair.lenses[1];
    // Both frames are read before the lenses trade places below.
    const cv::Matx33f first_frame = LensMatrix(first.angles) * RotZ(180);
    const cv::Matx33f second_frame = LensMatrix(second.angles);
    const cv::Matx33f relative = second_frame * first_frame.t();

    MoveToOtherHalf(first, second);
    std::swap(first, second);
    // The whole lenses were swapped, so this gives the types back to their old positions.
    std::swap(first.type, second.type);
    // Lens 0 stays the origin, from which lens 1 now lies the other way.
    std::swap(first.translation, second.translation);
    // Inverts the step x' = R x + t, whose way back has the translation -R^T t.
    second.translation = -relative.t() * second.translation;
    // With these two sets of angles, the rotation from the first lens, turned round, to the second
    // is the transpose of `relative`, which matches the inverted translation.
    first.angles = LensAnglesOf(second_frame * RotY(180) * RotZ(180).t());
    second.angles = LensAnglesOf(first_frame * RotY(180));
    return true;
  });
}

}  // namespace tvq::OffsetConvert
