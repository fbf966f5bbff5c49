/*
 * Turns an orientation, or IMU samples reduced to one, into a pose number, and derives display
 * turns and roll angles from it. Classify is the core: it brings the world's z axis into the lens
 * frame, keeps the pose in pose_ while it still fits and otherwise picks a new one.
 * MainRotationIndex and RollCorrectionAngle go through it, so they too change what the next call
 * is held against. A lens has to be set first.
 */
#include "viewpath/pose/camera_pose_detector.h"

#include <cmath>

#include "geometry/angles.h"
#include "geometry/byte_archive.h"
#include "geometry/gravity.h"
#include "lens/model/lens_orientation.h"
#include "viewpath/pose/main_rotation.h"

namespace tvq {
namespace {

using Eigen::AngleAxisd;
using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector2i;
using Eigen::Vector3d;

// A picture whose optical centre lies in its top or bottom quarter looks out sideways.
Matrix3d CenterPlacement(const LensOffset& lens) {
  const double height = lens.height;
  const double below_middle = lens.center.y() - height / 2;
  // With a height of 1000 and a centre at y = 800, below_middle is 300 and 1200 exceeds 1000, so
  // the axis (0, 0, 1) goes to (0, 1, 0); a centre at exactly 750 still gives the identity.
  if (below_middle * 4 > height) return Matrix3d{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  if (-below_middle * 4 > height) return Matrix3d{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  return Matrix3d::Identity();
}

Quaterniond GravityOf(const std::vector<ImuSample>& samples, int gyro_type) {
  return ComputeGravityQuaternion(samples, gyro_type, false);
}

}  // namespace

bool CameraPoseDetector::SetLensOffset(const std::string& offset) {
  LensOffsets lenses;
  if (ParseOffsetString(offset, lenses) == kOffsetInvalid || lenses.empty()) return false;
  lens_ = lenses[0];
  // The half turn multiplies from the right, so it acts on the body's axes before the lens
  // rotation does.
  if (lenses.size() == 2) lens_.rotation *= HalfTurnAboutZ().toRotationMatrix();
  return true;
}

int CameraPoseDetector::Classify(const Quaterniond& q) {
  // A NaN axis would be taken for the last pose and held against the next orientation.
  if (!HasLens() || !q.coeffs().allFinite() || q.squaredNorm() == 0) return kNoPose;
  // Read from the right: world to body, body to lens, then the placement.
  const Matrix3d rotation = CenterPlacement(lens_) * lens_.rotation * q.toRotationMatrix();
  if (!PoseHoldsFor(pose_, hysteresisAngle_, rotation)) pose_ = PoseDominantClass(rotation);
  const bool vertical = pose_ == kPoseUp || pose_ == kPoseDown;
  // This overrides the hysteresis: by default an axis 40 degrees off the vertical has a z of 0.77,
  // below cos(30 degrees) = 0.87, and goes to the nearest horizontal pose even if up still held.
  if (vertical && std::cos(sidePoseAngle_) > std::abs(rotation(2, 2))) {
    pose_ = HorizontalPoseClass(rotation);
  }
  return pose_;
}

int CameraPoseDetector::ClassifyFromImu(const Samples& samples, int gyro_type) {
  if (samples.empty()) return kNoPose;
  return Classify(GravityOf(samples, gyro_type));
}

int CameraPoseDetector::ClassifyUpDown(const Quaterniond& q) const {
  if (!HasLens()) return kNoPose;
  return (lens_.rotation * q)(2, 2) > 0 ? kPoseUp : kPoseDown;
}

int CameraPoseDetector::DominantPose(const Matrix3d& rotation) const {
  return PoseDominantClass(lens_.rotation * rotation);
}

bool CameraPoseDetector::PoseHolds(int pose, const Matrix3d& rotation) const {
  return PoseHoldsFor(pose, hysteresisAngle_, lens_.rotation * rotation);
}

int CameraPoseDetector::MainRotationIndex(const Quaterniond& q, const Vector2i& render_scale,
                                          bool add_lens_roll, bool fit_render_scale) {
  double angle = PoseAngle(Classify(q));
  if (add_lens_roll) angle += PoseAngle(LensRollIndex(lens_));
  if (fit_render_scale) angle = FitRenderScale(render_scale, angle, add_lens_roll);
  // Each term is a whole number of quarter turns, so -1 cannot come out: a pose of 3 and a lens
  // roll of 2 make 5 pi / 2, which is index 1.
  return AngleToQuarterIndex(angle);
}

int CameraPoseDetector::MainRotationIndexFromImu(const Samples& samples, int gyro_type,
                                                 const Vector2i& render_scale, bool add_lens_roll,
                                                 bool fit_render_scale) {
  return MainRotationIndex(GravityOf(samples, gyro_type), render_scale, add_lens_roll,
                           fit_render_scale);
}

double CameraPoseDetector::FitRenderScale(const Vector2i& render_scale, double angle,
                                          bool add_lens_roll) const {
  if (lens_.width == lens_.height) return angle;
  const Quaterniond snapped = SnappedLensOrientation();
  const bool crossed = (lens_.width <= lens_.height) != (render_scale.x() <= render_scale.y());
  const Quaterniond rest =
      snapped.conjugate() * AngleAxisd(crossed ? kPi / 2 : 0, Vector3d::UnitZ()) *
      (add_lens_roll ? OpenGLViewOrientation() : snapped) * AngleAxisd(-angle, Vector3d::UnitX());
  // Only the turn about x counts. Uncrossed and without the lens roll, the snapped orientations
  // cancel and the roll is -angle: pi / 2 has a sine of size 1 and becomes pi, while pi stays.
  const double roll = 2 * std::atan2(rest.x(), rest.w());
  return std::abs(std::sin(roll)) > 0.5 ? angle + kPi / 2 : angle;
}

double CameraPoseDetector::RollCorrectionAngle(const Quaterniond& q, const Quaterniond& view) {
  if (!HasLens()) return 0;
  const Matrix3d rest = (view * SnappedLensOrientation().conjugate()).toRotationMatrix();
  // Classify takes world-to-body orientations, hence the conjugate.
  return PoseAngle(Classify(q.conjugate())) - std::atan2(rest(1, 0), rest(0, 0));
}

double CameraPoseDetector::RollCorrectionAngleFromImu(const Samples& samples, int gyro_type,
                                                      const Quaterniond& view) {
  return RollCorrectionAngle(GravityOf(samples, gyro_type), view);
}

Quaterniond CameraPoseDetector::LensGravityAlignment(const Samples& samples, int gyro_type) const {
  return RobustGravityAlignment(samples, gyro_type) * Quaterniond(lens_.rotation).conjugate();
}

double CameraPoseDetector::LensRollAngleFromImu(const Samples& samples, int gyro_type) const {
  constexpr double kNearVertical = ToRadians(15);
  const Vector3d up = LensGravityAlignment(samples, gyro_type).conjugate() * Vector3d::UnitZ();
  if (std::abs(up.z()) > std::cos(kNearVertical)) return 0;
  // The sum lies in [0, 2 pi] and fmod folds the upper end to 0: an up of (0, 1, 0) gives pi, and
  // (0, -1, 0) gives 0.
  return std::fmod(kPi + std::atan2(up.x(), up.y()), 2 * kPi);
}

bool CameraPoseDetector::Serialize(ByteArchiveWriter& writer) const {
  // Deserialize reads the fields in this same order; with pose_ among them, the hysteresis carries
  // on after loading.
  WriteLensOffset(writer.WriteInt32(pose_), lens_);
  writer.WriteU64(hysteresisAngle_).WriteU64(sidePoseAngle_);
  return true;
}

bool CameraPoseDetector::Deserialize(ByteArchiveReader& reader) {
  ReadLensOffset(reader.ReadInt32(pose_), lens_);
  reader.ReadU64(hysteresisAngle_).ReadU64(sidePoseAngle_);
  return true;
}

Quaterniond CameraPoseDetector::SnappedLensOrientation() const {
  return RoundedLensOrientation(Quaterniond(lens_.rotation));
}

}  // namespace tvq
