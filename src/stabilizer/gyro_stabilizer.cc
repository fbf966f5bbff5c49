// Settings, and queries of the track.
#include "stabilizer/gyro_stabilizer.h"

#include <algorithm>
#include <cmath>

#include "geometry/gyro_type.h"
#include "geometry/look_at.h"
#include "geometry/rotation.h"
#include "stabilizer/filter/sequences.h"
#include "stabilizer/track/roll_angles.h"

namespace tvq::Stabilizer {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;

constexpr int kBiasWindow = 501;
constexpr int kBiasHalfSpan = 50;

constexpr double kDefaultFirRate = 300;
constexpr double kDefaultFirCutoff = 20;
constexpr int kDefaultFirTaps = 13;

std::vector<double> FirTaps(double sample_rate, double cutoff, int count) {
  std::vector<double> taps;
  DesignLowPassFir(taps, cutoff, sample_rate, count);
  return taps;
}

}  // namespace

// The low-pass has a design from the start although it is off, so EnableFirFilter(true) works
// without an earlier SetFirFilter.
GyroStabilizer::GyroStabilizer(int gyro_type, int filter_type, int filter_flag)
    : gyro_type_(gyro_type),
      filter_type_(filter_type),
      filter_flag_(filter_flag),
      bias_(kBiasWindow, kBiasHalfSpan),
      fir_(FirTaps(kDefaultFirRate, kDefaultFirCutoff, kDefaultFirTaps)),
      estimator_(CreateGyroFilter(filter_type, filter_flag)) {}

void GyroStabilizer::SetFilterType(int type) {
  filter_type_ = type;
  estimator_ = CreateGyroFilter(type, filter_flag_);
}

int GyroStabilizer::SetFirFilter(double sample_rate, double cutoff, int taps) {
  std::vector<double> design = FirTaps(sample_rate, cutoff, taps);
  // An empty design has no last tap, so emptiness is tested first. Both tests come before the
  // assignment, which leaves the old filter in place after a refusal.
  if (design.empty() || !std::isfinite(design.back())) return kFailed;
  fir_ = GyroFilterFIR(std::move(design));
  fir_enabled_ = true;
  return 0;
}

int GyroStabilizer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  return 0;
}

// The scale goes to the present estimator and is not kept here, so SetFilterType does not hand it
// on to the one it creates. Without an estimator the call does nothing.
void GyroStabilizer::SetEstimatorNoiseScale(double scale) {
  if (estimator_) estimator_->SetProcessNoiseScale(scale);
}

// The spike filter is not touched, which is why Integrate and ResetEstimation reset `jitter_`
// themselves.
void GyroStabilizer::Reset() {
  if (estimator_) estimator_->Reset();
  track_.Restart();
  centred_.Clear();
  bias_.ClearWindow();
  samples_since_reset_ = 0;
  enabled_ = true;
  // Only the switch goes off. The taps stay in `fir_`, and EnableFirFilter(true) brings the same
  // design back.
  fir_enabled_ = false;
}

int GyroStabilizer::GetEstimatorRotation(double interval, Matrix3d& out) {
  const std::lock_guard lock(mutex_);
  if (!estimator_) return kFailed;
  const int result = estimator_->ExtrapolateOrientation(interval, out);
  CorrectMounting(out);
  return result;
}

// The mutex is not recursive, so code that holds the lock must ask `track_` directly instead of
// calling this.
int GyroStabilizer::GetQuaternion(double time, Quaterniond& out) {
  const std::lock_guard lock(mutex_);
  return track_.Lookup(time, out);
}

int GyroStabilizer::GetQuaternions(const std::vector<double>& times,
                                   std::vector<Quaterniond>& out) {
  // One lock covers the whole list, so a running feed cannot change the track between two of the
  // times.
  const std::lock_guard lock(mutex_);
  out.clear();
  if (track_.times().empty()) return kFailed;
  track_.LookupEach(times, out);
  return 0;
}

int GyroStabilizer::GetRotationMatrix(double time, Matrix3d& out) {
  const int result = GetUncorrectedRotationMatrix(time, out);
  // The lock is free again by now. The correction reads `gyro_type_` and otherwise works on the
  // caller's matrix alone.
  CorrectMounting(out);
  return result;
}

int GyroStabilizer::GetUncorrectedRotationMatrix(double time, Matrix3d& out) {
  Quaterniond q;
  const int result = GetQuaternion(time, q);
  out = q.toRotationMatrix();
  return result;
}

void GyroStabilizer::CorrectMounting(Matrix3d& rotation) const {
  constexpr double kMountingDegrees = -30;
  if (gyro_type_ == TVQ_VARN_GYRO) RotateMatrixAboutZ(kMountingDegrees, rotation);
}

int GyroStabilizer::GetRollAngles(const std::vector<double>& times, std::vector<double>& angles) {
  if (times.empty()) return kFailed;
  std::vector<Quaterniond> orientations;
  // The result is not needed: `orientations` is left empty when the track is.
  GetQuaternions(times, orientations);
  AppendSequence(angles, CentredRollAngles(orientations));
  return 0;
}

double GyroStabilizer::GetStartTime() const {
  return track_.times().empty() ? 0 : track_.times().front();
}

double GyroStabilizer::GetEndTime() const {
  return track_.times().empty() ? 0 : track_.times().back();
}

void GyroStabilizer::UpdateMainOrientation() {
  // An empty track leaves the previous value, which is the identity at first.
  if (!track_.orientations().empty())
    main_orientation_ = AverageQuaternionsInDeque(track_.orientations());
}

bool GyroStabilizer::ExportTrack(Deque<double>& times, Deque<Quaterniond>& orientations,
                                 Quaterniond& main_orientation) const {
  times = track_.times();
  orientations = track_.orientations();
  main_orientation = main_orientation_;
  return true;
}

bool GyroStabilizer::RestoreTrack(const Deque<double>& times,
                                  const Deque<Quaterniond>& orientations,
                                  const Quaterniond& main_orientation) {
  // Only the two queues and the average are replaced; the limit, the decimation and the offer
  // count stay. The lengths are not compared, so the caller passes lists that match.
  track_.times() = times;
  track_.orientations() = orientations;
  main_orientation_ = main_orientation;
  return true;
}

}  // namespace tvq::Stabilizer
