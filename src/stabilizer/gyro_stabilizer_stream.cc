// Samples that arrive one at a time, and the analyses of motion.
#include "geometry/gyro_type.h"
#include "stabilizer/gyro_stabilizer.h"
#include "stabilizer/motion/busy_runs.h"

namespace tvq::Stabilizer {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;

// Within 35 rad/s and 20 g on each of three axes. NaN is not.
bool IsPlausible(const ImuSample& sample) {
  // Each limit is the length of a vector whose three axes all sit at the bound, 35 * sqrt(3) and
  // 20 * sqrt(3). Only the length is tested, so 50 rad/s about one axis alone still passes.
  constexpr double kRateLimit = 60.6217782649107;
  constexpr double kAccelLimit = 34.64101615137754;
  return sample.gyro.norm() < kRateLimit && sample.accel.norm() < kAccelLimit;
}

}  // namespace

int GyroStabilizer::FeedSample(const ImuSample& sample, bool axes_remapped) {
  if (!IsPlausible(sample)) return kFailed;
  const std::lock_guard lock(mutex_);
  return estimator_ ? Feed(sample, axes_remapped, estimator_->GetTimeOffset()) : kFailed;
}

// Unlike FeedSample, this applies no plausibility check and stamps the orientation with the
// sample's own time, without the estimator's offset.
int GyroStabilizer::FeedRawSample(const RawImuSample& record, bool axes_remapped) {
  const std::lock_guard lock(mutex_);
  return estimator_ ? Feed(record.ToImuSample(), axes_remapped, /*time_offset=*/0) : kFailed;
}

// The caller holds mutex_ and has checked that estimator_ exists. Bias removal and the filters
// rewrite the local copy, so the time stored below is that of the released sample. When PreFilter
// returns nonzero, the estimator, the track and last_sample_time_ stay as they were, though the
// bias and the count have moved on.
int GyroStabilizer::Feed(ImuSample sample, bool axes_remapped, double time_offset) {
  RemoveBias(sample);
  ++samples_since_reset_;
  if (const int result = PreFilter(sample); result != 0) return result;
  const int result = estimator_->ProcessSample(InBodyFrame(sample, gyro_type_, axes_remapped));
  last_sample_time_ = sample.time + time_offset;
  track_.AddOrientation(EstimatedOrientation(), last_sample_time_);
  return result;
}

int GyroStabilizer::FeedSampleBackward(const ImuSample& sample, bool axes_remapped) {
  if (!IsPlausible(sample)) return kFailed;
  const std::lock_guard lock(mutex_);
  if (!estimator_ || track_.times().empty()) return kFailed;
  ImuSample released = sample;
  RemoveBias(released);
  if (jitter_.Process(released, released)) {
    estimator_->ProcessSample(InBodyFrame(released, gyro_type_, axes_remapped));
    track_.BlendBackward(EstimatedOrientation(), released.time, sample.time);
  }
  last_sample_time_ = released.time;
  return 0;
}

int GyroStabilizer::FeedSampleCentred(const ImuSample& sample, bool axes_remapped) {
  // The window turns accelerations by the gyro rates, so both must be in the body frame first.
  // FeedSample is then told that the axes are already remapped, which keeps that from being done
  // twice.
  if (const auto middle = centred_.Push(InBodyFrame(sample, gyro_type_, axes_remapped))) {
    FeedSample(*middle, /*axes_remapped=*/true);
  }
  return 0;
}

int GyroStabilizer::FlushCentred() {
  while (const auto middle = centred_.Drain()) FeedSample(*middle, /*axes_remapped=*/true);
  return 0;
}

int GyroStabilizer::AddOrientationRecord(const OrientedImuSample& record) {
  if (!estimator_) return kFailed;
  const Matrix3d to_body{{0, -1, 0}, {0, 0, -1}, {-1, 0, 0}};
  const Matrix3d from_world{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  // The transpose inverts the recorded orientation, because the track holds world-to-body
  // rotations. Both axis matrices have determinant -1, so the whole product has +1, as a
  // quaternion needs; flipping a sign in just one of them would break that.
  const Matrix3d rotation =
      to_body * record.orientation.toRotationMatrix().transpose() * from_world;
  track_.AddOrientation(Quaterniond(rotation), record.sample.time);
  return 0;
}

void GyroStabilizer::RemoveBias(ImuSample& sample) {
  // The uncorrected rate goes in first. An update fed with corrected rates would learn only the
  // remainder and lose the bias.
  bias_.Update(sample.gyro);
  sample.gyro -= bias_.GetBias();
}

// Returns 0 when `sample` has been replaced by one that is ready for use.
int GyroStabilizer::PreFilter(ImuSample& sample) {
  if (!jitter_.Process(sample, sample)) return kHeldBack;
  if (!fir_enabled_) return 0;
  sample = fir_.Filter(sample);
  // With 5 taps, counts 1 to 4 are rejected while the filter fills. Feed raises the count before
  // this test, also for samples that the jitter stage holds back.
  return samples_since_reset_ < fir_.tap_count() ? kFailed : 0;
}

Quaterniond GyroStabilizer::EstimatedOrientation() const {
  return Quaterniond(estimator_->orientation());
}

int GyroStabilizer::FeedSampleWithMotion(const ImuSample& sample, bool axes_remapped) {
  if (!IsPlausible(sample)) return kFailed;
  const std::lock_guard lock(mutex_);
  if (!estimator_) return kFailed;
  ImuSample released = sample;
  if (const int result = PreFilter(released); result != 0) return result;
  released = InBodyFrame(released, gyro_type_, axes_remapped);
  Quaterniond q;
  // FeedSample stores track times with the offset included, so the lookup adds it too. The
  // conjugate then turns the acceleration into the world frame, whose z axis is the vertical.
  const int result = track_.Lookup(released.time + estimator_->GetTimeOffset(), q);
  motion_.Add(released.gyro.lpNorm<1>(), (q.conjugate() * released.accel).z());
  return result;
}

void GyroStabilizer::ResetMotionStatistics() {
  jitter_.Reset();
  motion_.Restart();
  if (const size_t count = track_.times().size(); count > 0) {
    motion_.SetSampleInterval((GetEndTime() - GetStartTime()) / static_cast<double>(count));
  }
}

int GyroStabilizer::DetectPeriodicMotion(double& mean_activity, double& frequency,
                                         double& amplitude) {
  const std::lock_guard lock(mutex_);
  return motion_.Detect(mean_activity, frequency, amplitude);
}

int GyroStabilizer::DetectIntervals(const std::vector<ImuSample>& samples,
                                    std::vector<std::pair<double, double>>& intervals) {
  constexpr size_t kFewest = 5000;
  constexpr double kDelay = 0.001;
  if (samples.size() < kFewest) return -1;
  if (track_.times().size() < kFewest) return -2;

  const auto inner = std::span(samples).subspan(1, samples.size() - 2);
  std::vector<double> upward;
  upward.reserve(inner.size());
  for (const ImuSample& sample : inner) {
    Quaterniond q;
    GetQuaternion(sample.time + kDelay, q);
    upward.push_back(-(q.conjugate() * InBodyFrame(sample, gyro_type_, false).accel).z());
  }
  intervals.clear();
  for (const auto& [begin, end] : FindBusyRuns(upward)) {
    // `end` is used as an index, so it must name a sample inside `inner`, not one past its last.
    // The delay matches the one used for the lookups above.
    intervals.emplace_back(inner[begin].time + kDelay, inner[end].time + kDelay);
  }
  return 0;
}

}  // namespace tvq::Stabilizer
