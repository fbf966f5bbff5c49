/*
 * Derives rotations, focal lengths, camera matrices, distortion and lens masks from the per-lens
 * lists of a CameraOffset. The getters of one lens's derived values ask CanDerive whether the
 * lists hold what the result needs, and return with the output untouched if they do not. CanDerive
 * therefore repeats the choice of source that those getters make, and the two must change
 * together. Stored calibration is preferred, and the nominal values of the lens type stand in for
 * it. RotateOffset is the one method here that changes the lists.
 */
#include <tbb/parallel_for.h>

#include <cmath>
#include <iostream>
#include <opencv2/core.hpp>

#include "lens/curve/even_distortion.h"
#include "lens/curve/vision_table.h"
#include "lens/offset/camera_offset.h"
#include "lens/offset/lens_rotation.h"

namespace hqc {
namespace {

constexpr float kLoneLensMaskFactor = 0.7f;

// Makes no check itself: the callers have already made sure that the lens has all three angles.
cv::Matx33f RotationOf(const CameraOffset& offset, int index) {
  LensAngles angles;
  offset.GetLensRotation(angles.aX, angles.aY, angles.aZ, index);
  return LensMatrix(angles);
}

cv::Mat CameraMatrix(float fx, float fy, float cx, float cy) {
  // cv::Mat copies a Matx by default, so the result does not point into the temporary.
  return cv::Mat(cv::Matx33f(fx, 0, cx, 0, fy, cy, 0, 0, 1));
}

}  // namespace

bool CameraOffset::CanDerive(Derived what, int index) const {
  const bool lens = HasLens(index);
  // The same three cases, in the same order, as the branches of GetFocalLength: stored focal
  // lengths, then type and radius, then type, radius and distortion.
  const bool focal = !fx_.empty() && !fy_.empty() ? HasLens(index, fx_, fy_)
                     : distortion_.empty()        ? HasLens(index, lensType_, radius_)
                                                  : HasLens(index, lensType_, distortion_, radius_);
  // Leaves distortion out, because GetFocalLengthPair falls back to the default focal length even
  // when distortion is stored.
  const bool pair =
      !fx_.empty() && !fy_.empty() ? HasLens(index, fx_, fy_) : HasLens(index, lensType_, radius_);
  const bool distortion = OnePerLens(distortion_) ? lens : HasLens(index, lensType_);
  switch (what) {
    case Derived::kRotation:
      return HasLens(index, aX_, aY_, aZ_);
    case Derived::kRelativeRotation:
      // Lens 0 relative to itself is the identity and needs no angles. Another lens needs its own
      // and those of lens 0.
      return index == 0 ? lens : HasLens(index, aX_, aY_, aZ_) && HasLens(0, aX_, aY_, aZ_);
    case Derived::kFocal:
      return focal;
    case Derived::kFocalPair:
      return pair;
    case Derived::kCameraMatrix:
      return (version_ == tvq::kOmniOffset ? pair : focal) && HasLens(index, cx_, cy_);
    case Derived::kDistortion:
      return distortion;
    case Derived::kPolynomial:
      return OnePerLens(polynomial_) ? lens : HasLens(index, lensType_);
    case Derived::kEvenPolynomial:
      // The lens type is needed even with stored distortion, since the fit also takes the type's
      // field of view.
      return distortion && HasLens(index, lensType_);
    case Derived::kPrint:
      return focal && distortion && HasLens(index, lensType_, cx_, cy_) &&
             CanDerive(Derived::kRelativeRotation, index);
  }
  return false;
}

void CameraOffset::GetRotationMatrix(cv::Mat& rotation, int index) const {
  if (!CanDerive(Derived::kRotation, index)) return;
  rotation = cv::Mat(RotationOf(*this, index));
}

void CameraOffset::GetRotationMatrices(std::vector<cv::Mat>& rotations) const {
  Collect(Derived::kRotation, &CameraOffset::GetRotationMatrix, rotations);
}

void CameraOffset::GetRelativeRotationMatrix(cv::Mat& rotation, int index) const {
  if (!CanDerive(Derived::kRelativeRotation, index)) return;
  // The transpose of a rotation is its inverse, so the product undoes the rotation of lens 0 and
  // then applies that of lens `index`.
  rotation = cv::Mat(index == 0 ? cv::Matx33f::eye()
                                : RotationOf(*this, index) * RotationOf(*this, 0).t());
}

void CameraOffset::GetRelativeRotationMatrices(std::vector<cv::Mat>& rotations) const {
  Collect(Derived::kRelativeRotation, &CameraOffset::GetRelativeRotationMatrix, rotations);
}

void CameraOffset::RotateOffset(float x, float y, float z) {
  // Applied to a vector, this turns about x first, then z, then y. It multiplies each lens's
  // rotation from the right, so relative rotations survive: (A * T) * (B * T).t() is A * B.t().
  const cv::Matx33f turn = RotY(y) * RotZ(z) * RotX(x);
  for (int i = 0; HasLens(i, aX_, aY_, aZ_); ++i) {
    const LensAngles angles = LensAnglesOf(RotationOf(*this, i) * turn);
    aX_[i] = angles.aX;
    aY_[i] = angles.aY;
    aZ_[i] = angles.aZ;
  }
}

void CameraOffset::GetFocalLength(float& focal, int index) const {
  if (!CanDerive(Derived::kFocal, index)) return;
  if (!fx_.empty() && !fy_.empty()) {
    // The geometric mean gives one value for both axes: 800 and 1250 give 1000.
    focal = std::sqrt(fx_[index] * fy_[index]);
  } else if (distortion_.empty()) {
    focal = DefaultFocalLength(lensType_[index], radius_[index]);
  } else {
    // The focal length is the circle's radius in pixels over the radius that the polynomial gives
    // at the rim for a focal length of 1. With a field of view of 200 degrees the rim is at 1.745
    // radians; a single coefficient of 1 gives a unit radius of 1.745, so a circle of 1745 pixels
    // has a focal length of 1000. `power` is multiplied before use, so the first coefficient goes
    // with the first power.
    const double rim = tvq::ToRadians(hqc::GetLensFov(lensType_[index]) / 2);
    double unit_radius = 0;
    double power = 1;
    for (const float coefficient : distortion_[index]) unit_radius += coefficient * (power *= rim);
    focal = radius_[index] / static_cast<float>(unit_radius);
  }
  focal *= ScaleOf(index);
}

void CameraOffset::GetFocalLengths(Floats& focals) const {
  Collect(Derived::kFocal, &CameraOffset::GetFocalLength, focals);
}

void CameraOffset::GetFocalLengthPair(float& fx, float& fy, int index) const {
  if (!CanDerive(Derived::kFocalPair, index)) return;
  if (!fx_.empty() && !fy_.empty()) {
    fx = fx_[index] * ScaleOf(index);
    fy = fy_[index] * ScaleOf(index);
  } else {
    fx = fy = DefaultFocalLength(lensType_[index], radius_[index]) * ScaleOf(index);
  }
}

void CameraOffset::GetFocalLengthPairs(Floats& fx, Floats& fy) const {
  fx.clear();
  fy.clear();
  for (int i = 0; CanDerive(Derived::kFocalPair, i); ++i) {
    // The loop condition has passed the same check that GetFocalLengthPair makes, so the two new
    // elements are sure to be filled and the lists stay equally long.
    GetFocalLengthPair(fx.emplace_back(), fy.emplace_back(), i);
  }
}

void CameraOffset::GetCameraMatrix(cv::Mat& matrix, int index) const {
  if (!CanDerive(Derived::kCameraMatrix, index)) return;
  float fx = 0;
  float fy = 0;
  if (version_ == tvq::kOmniOffset) {
    GetFocalLengthPair(fx, fy, index);
  } else {
    GetFocalLength(fx, index);
    fy = fx;
  }
  // The focal lengths come already scaled from their getters; the centre is read from the lists
  // and has to be scaled here.
  matrix = CameraMatrix(fx, fy, cx_[index] * ScaleOf(index), cy_[index] * ScaleOf(index));
}

void CameraOffset::GetCameraMatrices(std::vector<cv::Mat>& matrices) const {
  Collect(Derived::kCameraMatrix, &CameraOffset::GetCameraMatrix, matrices);
}

void CameraOffset::GetDistortion(Floats& coefficients, int index) const {
  if (!CanDerive(Derived::kDistortion, index)) return;
  if (OnePerLens(distortion_)) {
    coefficients = distortion_[index];
  } else {
    const auto nominal = tvq::ToRadiusPolynomial(GetLensCurve(lensType_[index]));
    coefficients.assign(nominal.begin(), nominal.end());
  }
}

void CameraOffset::GetDistortions(std::vector<Floats>& lists) const {
  Collect(Derived::kDistortion, &CameraOffset::GetDistortion, lists);
}

void CameraOffset::GetPolynomial(std::vector<double>& coefficients, int index) const {
  // An omnidirectional offset has no such polynomial, even though its lens type could supply one.
  // GetPolynomials makes the same test, and then leaves its list as it was, not cleared.
  if (version_ == tvq::kOmniOffset || !CanDerive(Derived::kPolynomial, index)) return;
  if (OnePerLens(polynomial_)) {
    coefficients = polynomial_[index];
  } else {
    hqc::GetLensDistortion(coefficients, lensType_[index]);
  }
}

void CameraOffset::GetPolynomials(std::vector<std::vector<double>>& lists) const {
  if (version_ != tvq::kOmniOffset)
    Collect(Derived::kPolynomial, &CameraOffset::GetPolynomial, lists);
}

void CameraOffset::GetEvenPolynomial(Floats& coefficients, int index) const {
  if (!CanDerive(Derived::kEvenPolynomial, index)) return;
  Floats odd;
  GetDistortion(odd, index);
  // The whole field of view goes in as degrees, unlike the half angle in radians that
  // GetFocalLength works with.
  FitEvenDistortion(odd, coefficients, static_cast<float>(hqc::GetLensFov(lensType_[index])));
}

void CameraOffset::GetEvenPolynomials(std::vector<Floats>& lists) const {
  Collect(Derived::kEvenPolynomial, &CameraOffset::GetEvenPolynomial, lists);
}

float CameraOffset::GetLensMask(cv::Mat& mask) const {
  // The circle of a lone lens is drawn smaller, for example 700 pixels for a radius of 1000, and
  // the factor is returned to the caller.
  const float factor = lensCount_ == 1 ? kLoneLensMaskFactor : 1;
  DrawCircles(mask, 0, lensCount_, factor);
  return factor;
}

void CameraOffset::GetSingleLensMask(cv::Mat& mask, int lens) const {
  DrawCircles(mask, lens, lens + 1, 1);
}

void CameraOffset::DrawCircles(cv::Mat& mask, int first_lens, int end_lens, float factor) const {
  int width = 0;
  int height = 0;
  GetImageSize(width, height, 0);
  // A negative size would make OpenCV throw, so it becomes 0 and the mask comes out empty.
  mask = cv::Mat::zeros(std::max(height, 0), std::max(width, 0), CV_8UC1);
  if (mask.empty()) return;
  // Each task writes its own row and otherwise just reads, so the rows need no lock.
  tbb::parallel_for(0, height, [&](int y) {
    uint8_t* row = mask.ptr(y);
    // Stops at the first lens without a centre or radius, and does not go on to later ones.
    for (int lens = first_lens; lens < end_lens && HasLens(lens, cx_, cy_, radius_); ++lens) {
      const float radius = radius_[lens] * factor;
      const float dy = cy_[lens] - static_cast<float>(y);
      for (int x = 0; x < width; ++x) {
        const float dx = cx_[lens] - static_cast<float>(x);
        // The mask holds 0 and 1, not 255. The OR keeps a pixel set once one lens covers it, and a
        // pixel exactly on the circle stays outside.
        row[x] |= radius > std::sqrt(dx * dx + dy * dy);
      }
    }
  });
}

void CameraOffset::PrintCameraParams() const {
  for (int i = 0; CanDerive(Derived::kPrint, i); ++i) {
    float focal = 0;
    cv::Mat rotation;
    Floats odd;
    Floats a;
    GetFocalLength(focal, i);
    GetRelativeRotationMatrix(rotation, i);
    GetDistortion(odd, i);
    GetEvenPolynomial(a, i);
    const auto k = tvq::LeadingCoefficients<4>(odd);

    std::cout << "Cam" << i << "\nK:\n"
              << CameraMatrix(focal, focal, cx_[i] * ScaleOf(i), cy_[i] * ScaleOf(i)) << "\n\nR:\n"
              << rotation << "\n\n";
    std::cout << "distortion:\r\nradius = theta*(1 + " << k[1] << " * theta + " << k[2]
              << " * theta^2 +" << k[3] << " * theta^3)\n\n";
    std::cout << "distortion:\r\nradius = theta*(1 + " << a[1] << " * theta^2 + " << a[2]
              << " * theta^4 + " << a[3] << " * theta^6 + " << a[4] << " * theta^8)\n"
              << std::endl;
  }
}

}  // namespace hqc
