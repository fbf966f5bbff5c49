/*
 * Keeps the state that view-path filters share: the view boundary, the camera pose detector, the
 * up-vector transition and the readout settings. A lens offset goes to both the detector and the
 * boundary, and the gravity roll later combines the pose from the one with the lens orientation
 * and resolutions from the other. AttachBoundaryCheck turns the boundary and the orientation
 * source into a test that can be called at any time. The archive functions write and read the same
 * members in one fixed order, and TakeArchived moves that same set between two filters.
 */
#include "viewpath/filter/filter_interf.h"

#include <cmath>

#include "geometry/angles.h"
#include "geometry/rotation.h"
#include "lens/model/lens_orientation.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr double kFilterSidePoseAngle = 0.17453292519943295;  // 10 degrees

// The bytes of a stereographic boundary without a lens model, which reads back false after
// reading all of its form.
size_t ModellessBoundarySize() {
  // Measured once, on the first call, by writing such a boundary, so the size follows the
  // boundary's format without a constant to maintain.
  static const size_t size = [] {
    ByteArchiveWriter writer;
    CreateProjectBoundry(kStereoscopicBoundry)->Serialize(writer);
    return writer.bytes().size();
  }();
  return size;
}

Quaterniond AboutX(double angle) {
  return Quaterniond(Eigen::AngleAxisd(angle, Vector3d::UnitX()));
}

// The quarter turns of the pose, and of the lens in OpenGL's frame.
double QuarterTurns(int count) { return count > 0 && count < 4 ? count * kPi / 2 : 0; }

}  // namespace

// Until AttachBoundaryCheck succeeds, the placeholder test answers that no orientation leaves the
// picture, so calling it is valid from the start.
FilterInterf::FilterInterf()
    : boundry_(CreateProjectBoundry(kStereoscopicBoundry)),
      boundaryCheck_([](Quaternion&, Quaternion&, double) { return false; }) {
  boundry_->SetCameraFace(0);
  poseDetector_.SetSidePoseAngle(kFilterSidePoseAngle);
}

bool FilterInterf::SetLensOffset(const std::string& offset, bool with_rotation_type) {
  if (!poseDetector_.SetLensOffset(offset)) return false;
  return boundry_->SetLensOffset(offset, with_rotation_type);
}

bool FilterInterf::SetLensOffset(const LensOffset& offset) {
  poseDetector_.SetLensOffset(offset);
  return boundry_->SetLensOffset(offset);
}

// The band and the step count also go back to their defaults, so other values have to be set after
// a Reset. The boundary, the flags and the readout stay as configured.
void FilterInterf::Reset() {
  upVector_ = Vector3d::UnitZ();
  flipBand_ = kFlipBand;
  flipSteps_ = kFlipSteps;
  flipStartUp_ = Vector3d::UnitZ();
  flipSide_ = false;
  flipStep_ = 0;
  firstSample_ = true;
}

void FilterInterf::DumpToFile(const std::string& /*path*/) {}

// The test captures this filter and reads its members at each call, so a later change of boundary,
// readout or orientation source takes effect without attaching again. A copy of the test must not
// outlive the filter.
bool FilterInterf::AttachBoundaryCheck() {
  if (!boundry_ || !orientationSource_) return false;
  boundaryCheck_ = [this](Quaternion& a, Quaternion& b, double t) {
    return boundry_->CheckIfOutofBoundryStrict(a, b, t, readoutTime_, readoutAlongRows_,
                                               orientationSource_);
  };
  return true;
}

// The order and widths here are the format, and DeserializeFields has to change in step with them.
// The readout direction takes a 32-bit integer where the other flags take a byte.
bool FilterInterf::Serialize(ByteArchiveWriter& out) const {
  out.WriteString(kTag);
  boundry_->Serialize(out);
  out.WriteVec3(upVector_).WriteByte(useGravityCalib_).WriteByte(autoRoll_);
  out.WriteU64(flipBand_).WriteInt32(flipSteps_).WriteVec3(flipStartUp_);
  out.WriteU64(lastHorizontal_).WriteU64(lastSide_).WriteByte(flipSide_).WriteInt32(flipStep_);
  out.WriteByte(firstSample_).WriteByte(nightMode_).WriteU64(readoutTime_);
  out.WriteInt32(readoutAlongRows_ ? 1 : 0).WriteInt32(stabType_);
  poseDetector_.Serialize(out);
  out.WriteQuaternion(outputRotation_).WriteByte(openGLMode_);
  return true;
}

// The qualified call keeps virtual dispatch out: a derived DeserializeFields calls this function
// for the base's block, and an unqualified call would land back in the derived one.
bool FilterInterf::Deserialize(ByteArchiveReader& in) {
  return in.ReadTag() == kTag && FilterInterf::DeserializeFields(in);
}

bool FilterInterf::DeserializeFields(ByteArchiveReader& in) {
  boundry_ = CreateProjectBoundry(kStereoscopicBoundry);
  const size_t start = in.cursor();
  if (!boundry_->Deserialize(in)) {
    // A failed read is accepted only when the boundary has no lens model and the cursor moved by
    // exactly the full size of such a boundary; the fields after it then start at the right byte.
    const bool modelless = !boundry_->model && in.cursor() - start == ModellessBoundarySize();
    if (!modelless) return false;
  }
  const auto read_bool = [&in](bool& value) {
    uint8_t byte = 0;
    in.ReadByte(byte);
    value = byte != 0;
  };
  in.ReadVec3(upVector_);
  read_bool(useGravityCalib_);
  read_bool(autoRoll_);
  in.ReadU64(flipBand_).ReadInt32(flipSteps_).ReadVec3(flipStartUp_);
  in.ReadU64(lastHorizontal_).ReadU64(lastSide_);
  read_bool(flipSide_);
  in.ReadInt32(flipStep_);
  read_bool(firstSample_);
  read_bool(nightMode_);
  in.ReadU64(readoutTime_);
  int32_t along_rows = 0;
  in.ReadInt32(along_rows).ReadInt32(stabType_);
  // Only the low byte counts: 1 reads as true, while 256 (0x100) reads as false.
  readoutAlongRows_ = (along_rows & 0xff) != 0;
  if (!poseDetector_.Deserialize(in)) return false;
  in.ReadQuaternion(outputRotation_);
  read_bool(openGLMode_);
  return true;
}

// Covers the members that Serialize writes, so a new archived member belongs here too. Afterwards
// `from` has no boundary and must not be used as a filter.
void FilterInterf::TakeArchived(FilterInterf& from) {
  boundry_ = std::move(from.boundry_);
  upVector_ = from.upVector_;
  useGravityCalib_ = from.useGravityCalib_;
  autoRoll_ = from.autoRoll_;
  flipBand_ = from.flipBand_;
  flipSteps_ = from.flipSteps_;
  flipStartUp_ = from.flipStartUp_;
  lastHorizontal_ = from.lastHorizontal_;
  lastSide_ = from.lastSide_;
  flipSide_ = from.flipSide_;
  flipStep_ = from.flipStep_;
  firstSample_ = from.firstSample_;
  nightMode_ = from.nightMode_;
  readoutTime_ = from.readoutTime_;
  readoutAlongRows_ = from.readoutAlongRows_;
  stabType_ = from.stabType_;
  poseDetector_ = std::move(from.poseDetector_);
  outputRotation_ = from.outputRotation_;
  openGLMode_ = from.openGLMode_;
}

// Classes 1 to 3 give that many quarter turns and anything else gives 0. The sum is not reduced:
// class 3 with a lens rotation type of 2 in OpenGL mode gives 5π/2, the same turn as π/2. Without
// gravity calibration the roll starts at 0, but autoRoll_ may still add a quarter turn.
double FilterInterf::GetGravityRoll(const Quaternion& q) {
  double roll = 0;
  if (useGravityCalib_) {
    roll = QuarterTurns(poseDetector_.Classify(q));
    if (openGLMode_) roll += QuarterTurns(boundry_->GetLensRotationType());
  }
  return autoRoll_ ? AdjustAutoRoll(roll) : roll;
}

// A square source has no long side, so its roll stays. Otherwise 1920x1080 into 1080x1920 counts
// as crossed, and a quarter turn about z enters the comparison of the two lens orientations.
double FilterInterf::AdjustAutoRoll(double roll) const {
  const ProjectBoundry::Point source = boundry_->GetSourceResolution();
  const ProjectBoundry::Point destination = boundry_->GetDestinationResolution();
  if (source.x() == source.y()) return roll;
  const Quaterniond snapped = RoundedLensOrientation(boundry_->lensOrientation);
  const bool crossed = (source.x() > source.y()) != (destination.x() > destination.y());
  const Quaterniond quarter(Eigen::AngleAxisd(crossed ? kPi / 2 : 0, Vector3d::UnitZ()));
  Quaterniond e = (snapped * AboutX(roll)).conjugate() * quarter * boundry_->snappedLensOrientation;
  // Negating x and w together moves phi by π and leaves sin(2 phi) as it was.
  if (e.x() <= 0) {
    e.x() = -e.x();
    e.w() = -e.w();
  }
  // phi is half the turn about x, so the test below asks whether that turn is between about 45 and
  // 135 degrees, either way. A 90 degree turn has x = w = 0.707, phi = π/4 and a sine of 1, which
  // adds the quarter; a 180 degree turn gives 0 and adds nothing.
  const double phi = std::atan2(e.x(), e.w());
  return std::abs(std::sin(2 * phi)) > 0.707 ? roll + kPi / 2 : roll;
}

// The mean is body to world, and the conjugate turns it into the world-to-body form that
// GetGravityRoll takes. Without gravity calibration the answer is 0 even when autoRoll_ is set.
double FilterInterf::GetPathGravityRoll(const std::vector<Quaternion>& orientations) {
  if (!useGravityCalib_) return 0;
  return GetGravityRoll(AverageQuaternions(orientations).conjugate());
}

bool SetProjectBoundryRoll(ProjectBoundry& boundary, double angle) {
  const Quaterniond roll = AboutX(angle);
  boundary.adjustOrientation = roll;
  const bool result = boundary.SetCameraFace(boundary.cameraFace);
  const Quaterniond half_turn(0, 0, 0, 1);  // w, x, y, z: half a turn about z
  // The roll goes onto the orientation that SetCameraFace leaves. For faces other than 1, the half
  // turns about z on both sides reverse it: a roll of 90 degrees acts as one of -90.
  boundary.faceOrientation = boundary.cameraFace == 1
                                 ? boundary.faceOrientation * roll
                                 : boundary.faceOrientation * half_turn * roll * half_turn;
  return result;
}

}  // namespace tvq
