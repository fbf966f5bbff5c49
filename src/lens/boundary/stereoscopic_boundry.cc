/*
 * Holds the destination view as UnifiedIntrinsics and derives from it how far that view may rotate
 * inside the source. A setter first checks its input, then computes the focal lengths, then the
 * thresholds, which read the new intrinsics. The room left between source and view is measured
 * differently for square and oblong sources. Saving and loading put the view after the base
 * class's fields.
 */
#include "lens/boundary/stereoscopic_boundry.h"

#include <algorithm>
#include <cmath>

#include "geometry/byte_archive.h"

namespace tvq {
namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;

constexpr std::string_view kOwnTag = "StereoscopicProjectBoundry";
constexpr int kFovBisections = 8;
constexpr double kMaxTurn = kPi / 4;
constexpr double kSplitFrameThreshold = 1e-6;
constexpr double kUsableFov = 0.985;

// A view of the sphere sees less than a whole turn, and a view of no angle is none.
bool IsSphereFov(double fov) { return fov > 0 && fov < 2 * kPi; }

}  // namespace

StereoscopicProjectBoundry::StereoscopicProjectBoundry(
    const std::shared_ptr<ProjectBoundry>& source)
    : ProjectBoundry(source) {
  // A source of another class leaves the default intrinsics in place.
  if (const auto* same = dynamic_cast<const StereoscopicProjectBoundry*>(source.get())) {
    intrinsics = same->intrinsics;
  }
}

bool StereoscopicProjectBoundry::SetDestinationCamera(const Eigen::VectorXd& params) {
  enum { kXi, kFov, kWidth, kHeight, kCount };
  // The count is tested first because the other tests index into `params`. Nothing is stored until
  // every value has passed.
  if (params.size() < kCount || !std::isfinite(params[kXi]) || !IsSphereFov(params[kFov])) {
    return false;
  }
  // The sizes are truncated: each must keep a pixel.
  for (const int side : {kWidth, kHeight}) {
    if (!(params[side] >= 1 && std::isfinite(params[side]))) return false;
  }
  intrinsics.xi = params[kXi];
  // The midpoint between the outermost pixel centres: a width of 1920 gives 959.5, halfway from 0
  // to 1919. Both this and `xi` must be set before the focal length, which is computed from them.
  intrinsics.center = {std::trunc(params[kWidth]) / 2 - 0.5, std::trunc(params[kHeight]) / 2 - 0.5};
  ComputeDestinationFocal(params[kFov]);
  const bool updated = UpdateThresholds();
  // RecordDestination comes first in the condition so that it runs even when the thresholds could
  // not be derived.
  return RecordDestination() && updated;
}

bool StereoscopicProjectBoundry::SetDestinationFov(double fov) {
  if (!IsSphereFov(fov)) return false;
  ComputeDestinationFocal(fov);
  const bool updated = UpdateThresholds();
  RefreshIdentityMargin();
  return updated;
}

double StereoscopicProjectBoundry::ComputeDestinationFocal(double fov) {
  const Vector2d& center = intrinsics.center;
  // The vertical field of view is chosen to make fy equal fx, so pixels stay square.
  return intrinsics.SetFromFov(
      fov, UnifiedIntrinsics::VerticalFovForEqualFocal(intrinsics.xi, fov, center.x(), center.y()));
}

void StereoscopicProjectBoundry::SetFocalLength(double focal) {
  intrinsics.fx = intrinsics.fy = focal;
  // Unproject multiplies by the inverses, so they must change together with the focal lengths.
  intrinsics.invFx = intrinsics.invFy = 1 / focal;
}

bool StereoscopicProjectBoundry::UpdateThresholds() {
  if (!CanDeriveThresholds()) return false;
  if (mode == kBoundrySplitFrame) {
    minimalRotateThreshold = kSplitFrameThreshold;
  } else {
    const Vector2d source = GetSourceResolution();
    // Room is the total for both sides, and a centred view can use half of it each way: a source
    // of 180 degrees and a view of 120 leave 60, hence 30.
    minimalRotateThreshold =
        (source.x() == source.y() ? RoomInSquareSource() : RoomInOblongSource()) / 2;
  }
  rotateThreshold = kMaxTurn;
  return true;
}

double StereoscopicProjectBoundry::RoomInOblongSource() const {
  const auto oblongness = [](const Vector2d& size) { return size.x() - size.y(); };
  // The product is negative when one size is wider than high and the other higher than wide. A
  // square size makes it 0 and nothing is swapped.
  Vector2d view(intrinsics.HorizontalFov(), intrinsics.VerticalFov());
  // An upright view of a lying source, or the reverse, is shown turned by a quarter.
  if (oblongness(GetSourceResolution()) * oblongness(GetDestinationResolution()) < 0) {
    view.reverseInPlace();
  }
  return std::min(model->GetHorizontalFov() - view.x(), model->GetVerticalFov() - view.y());
}

double StereoscopicProjectBoundry::RoomInSquareSource() const {
  const Vector2d& center = intrinsics.center;
  // Compares width, height and diagonal. The diagonal's radius is given as a ratio to half the
  // width, about 1.147 for a centre of (959.5, 539.5). `sourceFov` is in degrees, and 98.5% of it
  // counts.
  double room = std::min({model->GetHorizontalFov() - intrinsics.HorizontalFov(),
                          model->GetVerticalFov() - intrinsics.VerticalFov(),
                          ToRadians(sourceFov) * kUsableFov -
                              intrinsics.FovAtRadiusRatio(center.norm() / center.x())});
  for (const Vector3d& axis : {ViewAxis(Vector3d::UnitX()), ViewAxis(Vector3d::UnitY())}) {
    // These are turns to one side, so they are doubled to compare with the room for both sides.
    // Both signs of both axes are tried because the least of the four decides.
    room = std::min({room, 2 * GetMaxRotateAngle(axis, 0, kMaxTurn),
                     2 * GetMaxRotateAngle(-axis, 0, kMaxTurn)});
  }
  return room;
}

double StereoscopicProjectBoundry::FindMaxFov(const Quaternion& q, double lo, double hi) {
  // The test takes no field of view: it reads the view as it stands at that moment.
  return SearchFov(lo, hi, kFovBisections, [&] { return IsOutOfBoundry(q); });
}

double StereoscopicProjectBoundry::GetMaxAvailableFovOf360GravityCalib() {
  return SearchFov(0, ToRadians(sourceHorizontalAngle), kFovBisections,
                   [this] { return !Is360GravityCalibAvailable(); });
}

bool StereoscopicProjectBoundry::Serialize(ByteArchiveWriter& writer) const {
  writer.WriteString(kOwnTag);
  ProjectBoundry::Serialize(writer);
  intrinsics.Write(writer);
  return true;
}

bool StereoscopicProjectBoundry::Deserialize(ByteArchiveReader& reader) {
  return reader.ReadTag() == kOwnTag && DeserializeFields(reader);
}

// Starts after the class's own tag, which Deserialize has consumed. The second tag is read here
// and handed to ReadFields, since it may belong either to the base fields or to the view.
bool StereoscopicProjectBoundry::DeserializeFields(ByteArchiveReader& reader) {
  if (reader.ReadTag() != kTag) return false;
  const std::string tag = reader.ReadTag();
  if (ReadFields(tag, reader)) return intrinsics.Read(reader);
  // Without a model the view follows at once. Reading it keeps the owner's later fields in step.
  if (tag == UnifiedIntrinsics::kTag) intrinsics.ReadValues(reader);
  return false;
}

}  // namespace tvq
