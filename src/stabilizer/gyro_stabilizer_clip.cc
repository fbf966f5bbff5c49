// Whole lists of samples.
#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

#include "geometry/gravity.h"
#include "geometry/gyro_type.h"
#include "stabilizer/gyro_stabilizer.h"
#include "stabilizer/imu/gyro_step.h"
#include "stabilizer/imu/sample_math.h"
#include "stabilizer/track/gravity_alignment.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

// The spike filter needs this many to release one.
constexpr size_t kFewestSamples = 3;

// A damaged reading would spoil every orientation after it, and every gravity estimate that holds
// it.
bool IsFinite(const ImuSample& sample) {
  return sample.accel.allFinite() && sample.gyro.allFinite() && std::isfinite(sample.time);
}

// `q` maps world to body, so a factor on its right turns the world before `q` applies. A factor on
// the left would turn the body axes instead.
Quaterniond Levelled(const Quaterniond& q, const Vector3d& direction = {-1, 0, 0}) {
  return q * ComputeGravityCorrection(q, direction);
}

}  // namespace

Quaterniond ComputeInitialOrientationRaw(const std::vector<RawImuSample>& records, int gyro_type,
                                         bool axes_remapped) {
  return Levelled(ComputeGravityQuaternion(records, gyro_type, axes_remapped));
}

namespace Stabilizer {

// Too short a list keeps the interval there is, and so does one whose interval is not usable unless
// `store_unusable`. Returns whether the interval now held is usable.
template <typename Record>
bool GyroStabilizer::UpdateMeanInterval(const std::vector<Record>& records, bool store_unusable) {
  // A NaN fails the first comparison, and an infinite interval the second test.
  const auto usable = [](double interval) { return interval > 0 && std::isfinite(interval); };
  if (records.size() >= kFewestSamples) {
    // n samples span n - 1 intervals: times 0, 0.002 and 0.004 give 0.004 / 2 = 0.002. Only the
    // two end times count, so a damaged time at either end makes the interval unusable.
    const double interval = (AsSample(records.back()).time - AsSample(records.front()).time) /
                            static_cast<double>(records.size() - 1);
    if (!usable(interval) && !store_unusable) return false;
    mean_interval_ = interval;
  }
  // For a short list this judges the interval held from before, which is 0.002 until a clip sets
  // another.
  return usable(mean_interval_);
}

template <typename Record>
int GyroStabilizer::FeedClip(const std::vector<Record>& records, bool backward_pass,
                             bool axes_remapped) {
  // Nothing is reset on this road: new entries join those the track already has, and the limit set
  // next counts both.
  if (!estimator_) return kFailed;
  track_.SetLimit(static_cast<int>(records.size()));
  for (const Record& record : records) {
    if constexpr (std::is_same_v<Record, RawImuSample>) {
      FeedRawSample(record, axes_remapped);
    } else {
      FeedSample(record, axes_remapped);
    }
  }
  if (backward_pass) {
    if (track_.times().empty()) return kFailed;
    // The spike filter still holds the end of the forward pass, which must not mix with the same
    // samples coming back in reverse.
    jitter_.Reset();
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
      FeedSampleBackward(AsSample(*record), axes_remapped);
    }
  }
  // Comes after the backward pass, because that pass moves the orientations that are averaged
  // here.
  UpdateMainOrientation();
  return 0;
}

// Resets, and fills the track from the gyroscope alone, passing over records that are not finite.
// Needs kFewestSamples records. Calls `on_step(orientation, accel, stored)` for each sample
// released.
template <typename Record>
void GyroStabilizer::Integrate(const std::vector<Record>& records, bool axes_remapped,
                               auto on_step) {
  constexpr size_t kBiasLearningSamples = 2000;
  constexpr double kStampDelay = 0.001;  // Half a step at 500 Hz.
  Reset();
  jitter_.Reset();
  // The first and last record yield no entry. With fewer than 3 records this would be zero or wrap
  // around, hence the size checks in the callers.
  track_.SetLimit(static_cast<int>(records.size() - 2));
  // The bias is learnt before the integration starts, so that the first step can already use it.
  // The readings are turned into the body frame because RemoveBias below gets its samples in those
  // axes.
  for (size_t i = 0; i < std::min(records.size(), kBiasLearningSamples); ++i) {
    if (IsFinite(AsSample(records[i])))
      bias_.Update(InBodyFrame(AsSample(records[i]), gyro_type_, axes_remapped).gyro);
  }

  Quaterniond q = Quaterniond::Identity();
  std::optional<ImuSample> previous;
  ImuSample sample;
  for (const Record& record : records) {
    // A damaged record never enters the spike filter. The next step then spans the gap, since it
    // uses the time between released samples: 0.002, a damaged one, then 0.006 gives a step of
    // 0.004.
    if (!IsFinite(AsSample(record)) || !jitter_.Process(AsSample(record), sample)) continue;
    if (!axes_remapped) RemapImuAxes(sample, gyro_type_);
    double stamp = sample.time;
    if (previous) {
      ++samples_since_reset_;
      RemoveBias(sample);
      // The newest turn goes on the left, since it acts on body axes that `q` has already reached.
      // Normalizing each time keeps rounding errors from building up in the length.
      q = (GyroStep(previous->gyro, sample.gyro, sample.time - previous->time) * q).normalized();
      // The step is stamped at its middle plus the delay: samples at 1.000 and 1.002 give 1.001 +
      // 0.001 = 1.002. The first sample has no step and keeps its own time.
      stamp = (previous->time + sample.time) * 0.5 + kStampDelay;
    }
    // The track may decline an entry, but `q` has taken in the step all the same, so decimation
    // costs no accuracy in the integration.
    on_step(q, sample.accel, track_.AddOrientation(q, stamp));
    previous = sample;
  }
}

template <typename Record>
IntegratedClip GyroStabilizer::IntegrateForAlignment(const std::vector<Record>& records,
                                                     bool axes_remapped) {
  IntegratedClip clip;
  // Callers run UpdateMeanInterval first, as the alignment works with the interval copied here.
  clip.interval = mean_interval_;
  clip.accelerations.reserve(records.size());
  clip.entry_steps.reserve(records.size());
  Integrate(records, axes_remapped,
            [&clip](const Quaterniond& q, const Vector3d& accel, bool stored) {
              // The index is taken before the acceleration is appended, so it points at the one
              // added next. If every second orientation is stored, the steps are 0, 2, 4 and so
              // on.
              if (stored) clip.entry_steps.push_back(clip.accelerations.size());
              // The conjugate turns the reading from the body into the world frame, where gravity
              // keeps its direction while the camera turns, apart from the drift of `q`.
              clip.accelerations.push_back(q.conjugate() * accel);
            });
  return clip;
}

// The road of the filter type; the estimator has no part in it.
template <typename Record>
int GyroStabilizer::IntegrateClip(const std::vector<Record>& records, bool axes_remapped) {
  constexpr auto kPrecision =
      std::is_same_v<Record, RawImuSample> ? GravityPrecision::kDouble : GravityPrecision::kSingle;
  if (records.size() < kFewestSamples) return kFailed;
  if (filter_type_ == kFilterGyroOnly) {
    Integrate(records, axes_remapped, [](auto&&...) {});
  } else if (filter_type_ != kFilterLowPassAligned) {
    AlignByDecimatedGravity(IntegrateForAlignment(records, axes_remapped), track_.orientations());
  } else if (!AlignByLowPass(IntegrateForAlignment(records, axes_remapped), kPrecision,
                             track_.orientations())) {
    // By now the track has been reset and filled again, while the main orientation is still the
    // old one.
    return kFailed;
  }
  UpdateMainOrientation();
  return 0;
}

int GyroStabilizer::Process(const std::vector<ImuSample>& samples, bool backward_pass,
                            bool axes_remapped) {
  if (samples.empty()) return kFailed;
  // This must precede the choice of road below, because the integration roads cannot work with so
  // few samples.
  if (samples.size() < kFewestSamples) {
    backward_pass = false;
    filter_type_ = kFilterForwardBackward;
  }
  // This form stores even the interval that it refuses.
  if (!UpdateMeanInterval(samples, /*store_unusable=*/true)) return kBadInterval;
  return filter_type_ == kFilterForwardBackward ? FeedClip(samples, backward_pass, axes_remapped)
                                                : IntegrateClip(samples, axes_remapped);
}

int GyroStabilizer::ProcessRaw(const std::vector<RawImuSample>& records, bool backward_pass,
                               bool axes_remapped) {
  if (records.empty()) return kFailed;
  const bool integrate = filter_type_ == kFilterLowPassAligned || filter_type_ == kFilterGyroOnly;
  // Only the integration road needs the interval, and it refuses a clip without one.
  if (!UpdateMeanInterval(records) && integrate) return kFailed;
  return integrate ? IntegrateClip(records, axes_remapped)
                   : FeedClip(records, backward_pass, axes_remapped);
}

int GyroStabilizer::ProcessWithGravityIir(const std::vector<ImuSample>& samples,
                                          bool axes_remapped) {
  // The size is tested separately because UpdateMeanInterval accepts a short list when the
  // interval held is usable.
  if (samples.size() < kFewestSamples || !UpdateMeanInterval(samples)) return kFailed;
  AlignByIir(IntegrateForAlignment(samples, axes_remapped), track_.orientations());
  UpdateMainOrientation();
  return 0;
}

std::vector<Vector3d> GyroStabilizer::GetGravityDirections(const std::vector<ImuSample>& samples,
                                                           bool /*backward_pass*/,
                                                           bool axes_remapped) {
  if (samples.size() < kFewestSamples || !UpdateMeanInterval(samples)) return {};
  const IntegratedClip clip = IntegrateForAlignment(samples, axes_remapped);
  // The integration filled the track only as a by-product. `clip` has its own accelerations and
  // steps, so emptying the track does not affect the directions computed next.
  track_.Restart();
  return LowPassGravityDirections(clip);
}

// Needs an estimator, which ProcessFrames checks. Unlike Reset it leaves the track alone, so the
// entries of earlier frames survive.
void GyroStabilizer::ResetEstimation() {
  estimator_->Reset();
  jitter_.Reset();
}

// A frame whose samples end early has its last estimate, and one without any has `previous`.
template <typename Record>
Quaterniond GyroStabilizer::EstimateFrame(std::span<const Record> records, double frame_time,
                                          Quaterniond previous, bool axes_remapped) {
  ResetEstimation();
  std::optional<double> previous_time;
  ImuSample sample;
  for (const Record& record : records) {
    if (!jitter_.Process(AsSample(record), sample)) continue;
    estimator_->ProcessSample(InBodyFrame(sample, gyro_type_, axes_remapped));
    const Quaterniond current = EstimatedOrientation();
    // A frame exactly at a sample's time goes on to the next sample, where its weight is 0, or
    // leaves the loop with that sample's estimate. Both give the same orientation.
    if (frame_time < sample.time) {
      // The frame lies before the first released sample, so there is nothing to blend with.
      if (!previous_time) return current;
      // Samples at 2.000 and 2.004 with a frame at 2.001 give 0.25. The frame is not before the
      // previous sample and is before this one, so the divisor is positive and the weight stays
      // below 1.
      const double weight = (frame_time - *previous_time) / (sample.time - *previous_time);
      return previous.slerp(weight, current).normalized();
    }
    previous = current;
    previous_time = sample.time;
  }
  return previous;
}

template <typename Record>
int GyroStabilizer::ProcessFrames(const std::vector<Record>& records,
                                  const std::vector<double>& frame_times, bool align,
                                  const Vector3d& direction, bool axes_remapped) {
  if (!estimator_) return kFailed;
  // Each entry takes a separator of its own, so this call cannot add more entries than there are
  // records.
  track_.SetLimit(static_cast<int>(records.size()));
  const auto is_separator = [](const Record& record) {
    return AsSample(record).IsFrameSeparator();
  };
  Quaterniond q = Quaterniond::Identity();
  // Records ahead of the first separator belong to no frame and are passed over.
  for (auto end = std::ranges::find_if(records, is_separator); end != records.end();) {
    const double frame = std::round(AsSample(*end).accel.x());
    const auto begin = end + 1;
    // `end` moves on before the number is checked, so that skipping a frame still advances the
    // loop.
    end = std::find_if(begin, records.end(), is_separator);
    // Written as a negation so that a NaN is skipped too. With 3 frame times the numbers 1 to 3
    // pass, while 0 and 4 do not.
    if (!(frame >= 1 && frame <= static_cast<double>(frame_times.size()))) continue;

    // The record type is spelled out because it cannot be deduced from a braced pair of iterators.
    // `q` goes in as the fallback, so a frame without samples repeats the one before it, or starts
    // from the identity.
    q = EstimateFrame<Record>({begin, end}, frame_times[static_cast<size_t>(frame) - 1], q,
                              axes_remapped);
    if (align) q = Levelled(q, direction);
    track_.AddOrientation(q, frame);
  }
  return 0;
}

int GyroStabilizer::ProcessSegments(const std::vector<ImuSample>& samples,
                                    const std::vector<double>& frame_times, bool align,
                                    const Vector3d& direction, bool axes_remapped) {
  return ProcessFrames(samples, frame_times, align, direction, axes_remapped);
}

int GyroStabilizer::ProcessSegmentsRaw(const std::vector<RawImuSample>& records,
                                       const std::vector<double>& frame_times, bool align,
                                       const Vector3d& direction, bool axes_remapped) {
  return ProcessFrames(records, frame_times, align, direction, axes_remapped);
}

void GyroStabilizer::PrepareSamples(std::vector<ImuSample>& samples) const {
  // The samples are in the body frame afterwards, so later calls need `axes_remapped` set, or the
  // axes would be turned twice.
  for (ImuSample& sample : samples) RemapImuAxes(sample, gyro_type_);
  SmoothAccelerationInFrame(samples, centred_.half_width());
}

int GyroStabilizer::SelectIncreasingSamples(const std::vector<ImuSample>& in,
                                            std::vector<ImuSample>& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    // The first sample goes in unconditionally, which also ensures that back() has an element.
    // After that back() is the latest time taken from `in`: times 1, 3, 2, 3, 4 leave 1, 3, 4.
    if (i == 0 || in[i].time > out.back().time) out.push_back(in[i]);
  }
  return 0;
}

int GyroStabilizer::TrimBeforeGap(std::vector<ImuSample>& samples, double time) {
  constexpr double kPause = 5;
  // The negation also refuses a NaN time. Past this check the last sample is not before `time`, so
  // the search below finds an element.
  if (samples.empty() || !(time >= samples.front().time && time <= samples.back().time)) return -1;
  auto later = std::ranges::find_if(samples, [time](const ImuSample& s) { return s.time >= time; });
  // Walking backwards finds the latest pause first, including one that contains `time`. For
  // samples at 0, 1, 7 and 8 and a time of 5 it starts at 7, sees a pause of 6, and erases 0 and
  // 1.
  for (; later != samples.begin(); --later) {
    if (later->time - (later - 1)->time >= kPause) {
      samples.erase(samples.begin(), later);
      return 1;
    }
  }
  return 0;
}

Quaterniond GyroStabilizer::GetLevelingOrientation(const std::vector<ImuSample>& samples,
                                                   int gyro_type) {
  return Levelled(ComputeGravityQuaternion(samples, gyro_type, /*axes_remapped=*/false));
}

}  // namespace Stabilizer
}  // namespace tvq
