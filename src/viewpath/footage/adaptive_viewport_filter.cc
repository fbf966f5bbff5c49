#include "viewpath/footage/adaptive_viewport_filter.h"

#include <cmath>

#include "geometry/angles.h"
#include "geometry/look_at.h"
#include "stabilizer/path/bounded_smoothing.h"
#include "stabilizer/path/view_angles.h"

namespace tvq {
namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;

constexpr int kAverageWindow = 35;
constexpr int kSmoothingPasses = 200;

}  // namespace

FilterInterf::Quaternion AdaptiveViewPortFilter::AnglesToQuaternion(const Vector2d& pitch_yaw) {
  return Quaternion(Eigen::AngleAxisd(pitch_yaw.y(), Vector3d::UnitZ())) *
         Quaternion(Eigen::AngleAxisd(pitch_yaw.x(), Vector3d::UnitY()));
}

int32_t AdaptiveViewPortFilter::Process() {
  if (rawOrients_.empty() || !boundry_) return -1;
  smoothOrients_ = rawOrients_;
  // A quaternion arc is its own mean and its own smoothing, so a sample of the arc stays as fed,
  // and no mean of one that moves reaches past those kept to the steps left out.
  const std::vector<bool> pinned = rawOrients_.size() == times_.size()
                                       ? BesideLeftOut(kAverageWindow / 2 + 1)
                                       : std::vector<bool>();
  LimitQuaternionPath(smoothOrients_, rawOrients_, exposureLimits_, boundry_, kAverageWindow,
                      pinned);
  SmoothQuaternionPath(smoothOrients_, rawOrients_, exposureLimits_, boundry_, kSmoothingPasses,
                       pinned);

  const Vector3d axis = (smoothOrients_[0] * Vector3d::UnitX()).normalized();
  const Eigen::Matrix3d level = LookAtRotation(-axis, Vector3d::UnitZ());
  const Vector3d e = level.eulerAngles(2, 1, 0);
  const bool flipped = std::cos(e[2]) < -0.707;
  UpdateCameraTrackOrientation(times_[0], flipped ? kPi - e[1] : e[1], flipped ? e[0] + kPi : e[0]);
  return 0;
}

void AdaptiveViewPortFilter::UpdateCameraTrackOrientation(double t, double pitch, double yaw) {
  const int n = static_cast<int>(times_.size());
  if (n == 0 || static_cast<int>(smoothOrients_.size()) < n) return;
  // An angle that is no number would carry no number to every key of the track.
  if (!std::isfinite(pitch) || !std::isfinite(yaw)) return;
  const int key = std::max(FindInterval(times_, t, 0, n), 0);
  trackAngles_.resize(n, Vector2d::Zero());
  trackAngles_[key] = {pitch, yaw};
  const Quaternion corrected = AnglesToQuaternion(trackAngles_[key]);
  carry_ = smoothOrients_[key].conjugate() * corrected;
  const auto carried = [&](int i) { return smoothOrients_[i] * carry_; };
  for (int i = key + 1; i < n; ++i) {
    trackAngles_[i] = ChooseContinuousViewAngles(carried(i), trackAngles_[i - 1]);
  }
  for (int i = key - 1; i >= 0; --i) {
    trackAngles_[i] = ChooseContinuousViewAngles(carried(i), trackAngles_[i + 1]);
  }
}

int32_t AdaptiveViewPortFilter::Filter(double t, Quaternion* out) {
  const int n = static_cast<int>(times_.size());
  *out = Quaternion::Identity();
  if (n == 0 || static_cast<int>(trackAngles_.size()) < n) return kNoTrack;
  if (n == 1) {
    *out = AnglesToQuaternion(trackAngles_.back());
    return kSingleSample;
  }
  // A time that is no number has no place in the clip: it is answered as one before it.
  if (!(t >= times_[0])) {
    *out = AnglesToQuaternion(trackAngles_[0]);
    return kBeforeFirst;
  }
  const int i = std::max(FindInterval(times_, t, 0, n), 0);
  if (i >= n - 1) {
    *out = AnglesToQuaternion(trackAngles_[n - 1]);
    return kAfterLast;
  }
  if (times_[i + 1] - times_[i] > LeftOutAfter() && orientationSource_) {
    // Within a gap of steps left out, the path is the camera's own, carried as the samples are.
    const Quaternion carried = orientationSource_(t).conjugate() * carry_;
    *out = AnglesToQuaternion(ChooseContinuousViewAngles(carried, trackAngles_[i]));
    return kInterpolated;
  }
  const double w = (t - times_[i]) / (times_[i + 1] - times_[i]);
  *out = AnglesToQuaternion(trackAngles_[i]).slerp(w, AnglesToQuaternion(trackAngles_[i + 1]));
  return kInterpolated;
}

void AdaptiveViewPortFilter::Clear() {
  trackAngles_.clear();
  carry_ = Quaternion::Identity();
  FootageFilterBase_FIR::Clear();
}

}  // namespace tvq
