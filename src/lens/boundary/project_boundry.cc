/*
 * Describes the source lenses, measures the destination view against them and searches for the
 * widest view that a test lets pass. Setting a lens opens its model and stores its angles, valid
 * radius, fold and reference orientation; the camera face is then applied on top of that
 * reference. RecordDestination closes the setup of a view and reports success only with a lens in
 * place. The view's present angles come from the subclass's principal point and focal length, so
 * SearchFov can try views by changing the focal length alone.
 */
#include "lens/boundary/project_boundry.h"

#include <algorithm>
#include <cmath>

#include "geometry/rotation.h"
#include "geometry/view_plane.h"
#include "lens/boundary/bisect.h"
#include "lens/boundary/perspective_boundry.h"
#include "lens/boundary/stereoscopic_boundry.h"
#include "lens/curve/stabilizer_table.h"
#include "lens/model/lens_orientation.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector2d;
using Eigen::Vector3d;

constexpr double kThresholdSafety = 0.95;
constexpr double kToleranceOfMargin = 1e-4;
// A view stays this many degrees short of the angle at which its projection diverges.
constexpr double kDivergenceReserve = 5;

// The rims of these lenses are too poor to show.
double ValidRadiusFactor(int lens_type) {
  // Only the low eight bits count here, so 297 (256 + 41) also gets 0.93.
  switch (static_cast<uint8_t>(lens_type)) {
    case 41:
      return 0.93;
    case 78:
    case 79:
      return 0.95;
    default:
      return 1;
  }
}

int32_t LensRotationType(const Quaterniond& lens_orientation) {
  // The largest component of the turned y axis decides: an unturned lens gives (0, 1, 0) and so 1.
  // Between x and y a tie goes to x.
  const Vector3d u = lens_orientation * Vector3d::UnitY();
  if (std::abs(u.z()) > std::max(std::abs(u.x()), std::abs(u.y()))) return 4;
  if (std::abs(u.y()) > std::abs(u.x())) return u.y() > 0 ? 1 : 3;
  return u.x() > 0 ? 0 : 2;
}

// From the middle of the picture to the lens's centre, in quarters of the picture.
Eigen::Array2d CenterShift(const LensOffset& lens) {
  const Eigen::Array2d size(lens.width, lens.height);
  // A centre at x = 3000 in a width of 4000 gives (3000 - 2000) * 4 / 4000 = 1. SetLensOffset
  // takes the picture as split only above 1, so beyond a quarter from the middle.
  return (lens.center.array() - size / 2) * 4 / size;
}

struct LensExtent {
  double fov, horizontal_angle, vertical_angle, valid_radius;
  FoldAngle fold;
};

// Opens the model to every angle, and measures it.
LensExtent OpenAndMeasure(GeometryWrapperBase& model, int lens_type) {
  const double fov = tvq::GetLensFov(lens_type);
  model.SetFov(2 * kPi);
  return {fov, ToDegrees(model.GetHorizontalFov()), ToDegrees(model.GetVerticalFov()),
          model.GetImageRadiusAt(ToRadians(fov / 2)), FoldAngle::Of(model)};
}

}  // namespace

std::shared_ptr<ProjectBoundry> CreateProjectBoundry(int type) {
  if (type == kStereoscopicBoundry) return std::make_shared<StereoscopicProjectBoundry>();
  if (type == kPerspectiveBoundry) return std::make_shared<PerspectiveProjectBoundry>();
  return nullptr;
}

ProjectBoundry::ProjectBoundry(const std::shared_ptr<ProjectBoundry>& source)
    : ProjectBoundry(*source) {
  sourceCenter.setZero();
  destinationCenter.setZero();
}

bool ProjectBoundry::SetLensOffset(const std::string& offset, bool compute_rotation_type) {
  LensOffsets lenses;
  if (ParseOffsetString(offset, lenses) != kOffsetOk || !SetFirstLens(lenses[0])) return false;
  mode = (CenterShift(lenses[0]).abs() > 1).any() ? kBoundrySplitFrame : kBoundryOneLens;
  lensRotationType = compute_rotation_type ? LensRotationType(lensOrientation) : 0;
  // SetFirstLens has just written the full radius, so a repeated call does not shrink it twice.
  validRadius *= ValidRadiusFactor(lenses[0].lensType);
  secondModel.reset();
  // SetSecondLens replaces the reference orientation, so the face is applied after it.
  if (mode == kBoundrySplitFrame) return SetSecondLens(lenses) && SetCameraFace(cameraFace);

  SetCameraFace(cameraFace);
  if (lenses.size() > 1 && !IsBackToBackLensPair(lenses)) mode = kBoundryUnmatchedRig;
  return lenses.size() <= 2;
}

bool ProjectBoundry::SetLensOffset(const LensOffset& lens) {
  if (!SetFirstLens(lens)) return false;
  mode = kBoundryFromRecord;
  return SetCameraFace(cameraFace);
}

bool ProjectBoundry::SetFirstLens(const LensOffset& lens) {
  lensOrientation = lens.rotation;
  snappedLensOrientation = RoundedLensOrientation(lensOrientation);
  model = CreateGeometryWrapper(lens);
  // On this return the new orientations and the null model are already stored, while the measured
  // values keep their former state.
  if (!model) return false;
  const LensExtent extent = OpenAndMeasure(*model, lens.lensType);
  sourceFov = extent.fov;
  sourceHorizontalAngle = extent.horizontal_angle;
  sourceVerticalAngle = extent.vertical_angle;
  validRadius = extent.valid_radius;
  fold_ = extent.fold;
  referenceOrientation = ComputeLensCenterOrientation(model, lensOrientation);
  return true;
}

bool ProjectBoundry::SetSecondLens(const LensOffsets& lenses) {
  if (lenses.size() < 2) return false;
  secondLensOrientation = lenses[1].rotation * HalfTurnAboutZ().toRotationMatrix();
  secondModel = CreateGeometryWrapper(lenses[1]);
  if (!secondModel) return false;
  const LensExtent extent = OpenAndMeasure(*secondModel, lenses[1].lensType);
  secondSourceFov = extent.fov;
  secondSourceHorizontalAngle = extent.horizontal_angle;
  secondSourceVerticalAngle = extent.vertical_angle;
  secondValidRadius = extent.valid_radius * ValidRadiusFactor(lenses[0].lensType);
  secondFold_ = extent.fold;
  // The two part-pictures meet at a pole, and the view looks there.
  const double pole = CenterShift(lenses[0]).y() > 1 ? 1 : -1;
  referenceOrientation = QuaternionBetweenVectors(-Vector3d::UnitX(), {0, 0, pole});
  return true;
}

bool ProjectBoundry::SetCameraFace(int32_t face) {
  cameraFace = face;
  // Built from the reference, not from the present face, so repeated calls do not add up half
  // turns.
  faceOrientation = face == 0 ? referenceOrientation * HalfTurnAboutZ() : referenceOrientation;
  return true;
}

int32_t ProjectBoundry::ComputeLensRotationType(const std::string& offset) {
  LensOffsets lenses;
  if (ParseOffsetString(offset, lenses) != kOffsetOk) return 0;
  return LensRotationType(Quaterniond(lenses[0].rotation));
}

double ProjectBoundry::GetMinimalRotateThreshold() const {
  return kThresholdSafety * minimalRotateThreshold;
}

double ProjectBoundry::GetAdjustAngle() const {
  const Quaterniond& s = adjustOrientation;
  // For a negative x the sign of w flips, which gives the same rotation with x positive, so the
  // angle runs from 0 to a full turn: -90 degrees (w 0.707, x -0.707) becomes 2 * 135 = 270. With
  // x = 0 and w = 1 the result is a full turn, not 0.
  return 2 * std::atan2(std::abs(s.x()), s.x() > 0 ? s.w() : -s.w());
}

double ProjectBoundry::DestinationAngleAt(double radius) const {
  // The arctangent gives the angle at the centre of projection, which is then converted to the one
  // at the sphere's centre. A radius equal to the focal length is 90 degrees before the
  // conversion.
  return ViewAngleToSphereAngle(GetProjectionXi(), 2 * std::atan(std::abs(radius / FocalLength())),
                                1);
}

Vector2d ProjectBoundry::GetDestinationFov() const {
  return {ToDegrees(DestinationAngleAt(PrincipalPoint().y())),
          ToDegrees(DestinationAngleAt(PrincipalPoint().x()))};
}

double ProjectBoundry::GetDestinationDiagonalFov() const {
  return DestinationAngleAt(GetDestinationResolution().norm() / 2);
}

double ProjectBoundry::GetMaxDestinationFov() const {
  // The minimum keeps acos in its domain. Xi 0 gives 180 - 5 = 175 degrees, xi 0.5 gives 240 - 5 =
  // 235, and xi 1 or more gives 355.
  return ToDegrees(2 * std::acos(-std::min(GetProjectionXi(), 1.0))) - kDivergenceReserve;
}

bool ProjectBoundry::IsDiagonalInsideSource() const {
  constexpr double kSpare = 1.01;
  return std::min({sourceFov, sourceHorizontalAngle, sourceVerticalAngle}) >
         kSpare * ToDegrees(GetDestinationDiagonalFov());
}

double ProjectBoundry::SearchFov(double lo, double hi, int steps,
                                 const std::function<bool()>& is_out) {
  // The search runs on the half angle that the centre of projection sees.
  const auto half_angle = [this](double fov) {
    return SphereAngleToViewAngle(GetProjectionXi(), fov, 1) / 2;
  };
  const auto set_view = [this](double half) {
    SetFocalLength(PrincipalPoint().x() / std::tan(half));
  };
  const auto out_at = [&](double half) {
    set_view(half);
    return is_out();
  };
  // The bisection needs a low end that is inside and a high end that is out, so both are tested
  // first. Each early return leaves the focal length at the end it names.
  if (out_at(half_angle(lo))) return lo;
  if (!out_at(half_angle(hi))) return hi;
  // The last view tried may be one that is out, so the result is set once more before its angle is
  // read back.
  set_view(Bisect(half_angle(lo), half_angle(hi), steps, out_at));
  return DestinationAngleAt(PrincipalPoint().x());
}

double ProjectBoundry::GetMaxFovAtRotation(double angle) {
  return FindMaxFov(Quaterniond(Eigen::AngleAxisd(angle, ViewAxis(Vector3d::UnitZ()))), 0,
                    ToRadians(std::min(GetMaxDestinationFov(), sourceFov)));
}

void ProjectBoundry::RefreshIdentityMargin() {
  identityMargin = GetBorderMargin(Quaterniond::Identity());
  tolerance = kToleranceOfMargin * identityMargin.maxCoeff();
}

bool ProjectBoundry::RecordDestination() {
  RefreshIdentityMargin();
  destinationCenter = PrincipalPoint();
  if (model) sourceCenter = model->GetCenter();
  return model != nullptr;
}

bool ProjectBoundry::CanDeriveThresholds() {
  if (model && mode != kBoundryUnmatchedRig) return true;
  // Each refusal shrinks the stored value again: 0.2 becomes 0.19, then 0.1805.
  minimalRotateThreshold = GetMinimalRotateThreshold();
  return false;
}

}  // namespace tvq
