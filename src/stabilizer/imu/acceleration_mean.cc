/*
 * Averages accelerations over a centred window after turning each into the body frame of the
 * centre sample by integrating the gyro. MeanAround walks outwards from one centre.
 * MeanAccelerationsInFrame instead chains all samples to the frame of the first, so that sums can
 * be shared between windows, and falls back to the walk where the chain gives no finite mean.
 * CentredWindow applies the walk to a live stream and keeps one step between each pair of
 * neighbouring samples.
 */
#include "stabilizer/imu/acceleration_mean.h"

#include <algorithm>
#include <stdexcept>

#include "stabilizer/filter/moving_average.h"
#include "stabilizer/imu/gyro_step.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

// The rotation from sample k to the next, at the rate of sample k.
Quaterniond StepAfter(const std::vector<ImuSample>& samples, size_t k) {
  return RotationVectorToQuaternion(-samples[k].gyro * (samples[k + 1].time - samples[k].time));
}

// Needs `reach` samples on both sides of `centre`, and reads the steps from centre - reach to
// centre + reach - 1. The two products grow at opposite ends: from two samples back it is step(c -
// 1) * step(c - 2), and to two ahead it is step(c + 1) * step(c), whose conjugate leads back to
// the centre.
template <typename Samples, typename Step>
Vector3d MeanAround(const Samples& samples, size_t centre, size_t reach, Step step_after) {
  Vector3d sum = samples[centre].accel;
  Quaterniond from_earlier = Quaterniond::Identity();
  Quaterniond to_later = Quaterniond::Identity();
  for (size_t distance = 1; distance <= reach; ++distance) {
    from_earlier *= step_after(centre - distance);
    to_later = step_after(centre + distance - 1) * to_later;
    sum += from_earlier * samples[centre - distance].accel +
           to_later.conjugate() * samples[centre + distance].accel;
  }
  return sum / static_cast<double>(2 * reach + 1);
}

}  // namespace

bool MeanAccelerationInFrame(const std::vector<ImuSample>& samples, Vector3d& mean, int half_width,
                             size_t centre) {
  if (centre >= samples.size()) return false;
  const size_t widest = std::max(half_width, 0);
  mean = MeanAround(samples, centre, std::min({widest, centre, samples.size() - 1 - centre}),
                    [&](size_t k) { return StepAfter(samples, k); });
  return true;
}

void MeanAccelerationsInFrame(const std::vector<ImuSample>& samples, std::vector<Vector3d>& means,
                              unsigned half_width) {
  // In the frame of the first sample this is a plain moving average.
  std::vector<Quaterniond> frames(samples.size(), Quaterniond::Identity());
  for (size_t k = 1; k < samples.size(); ++k) {
    frames[k] = (StepAfter(samples, k - 1) * frames[k - 1]).normalized();
  }
  const auto widest = static_cast<int>(std::min<size_t>(half_width, samples.size()));
  means.resize(samples.size());
  ForEachCentredSum<Vector3d>(
      samples.size(), widest, Vector3d::Zero(),
      [&](size_t k) { return frames[k].conjugate() * samples[k].accel; },
      [&](size_t k, const Vector3d& sum, double count) {
        means[k] = frames[k] * sum / count;
        // A damaged gyro reading leaves every later frame non-finite, though a window beyond it
        // has a finite chain of its own.
        if (count == 1 || !means[k].allFinite())
          MeanAccelerationInFrame(samples, means[k], widest, k);
      });
}

void SmoothAccelerationInFrame(std::vector<ImuSample>& samples, unsigned half_width) {
  std::vector<Vector3d> means;
  MeanAccelerationsInFrame(samples, means, half_width);
  // All means exist before the first write, so no window sees an acceleration that is already
  // smoothed.
  for (size_t k = 0; k < samples.size(); ++k) samples[k].accel = means[k];
}

bool MeanVectorInMiddleFrame(const std::deque<ImuSample>& samples,
                             const std::deque<Quaterniond>& steps, Vector3d& mean) {
  if (samples.empty()) throw std::length_error("no samples to average");
  const size_t centre = (samples.size() - 1) / 2;
  if (steps.size() < 2 * centre) return false;
  mean = MeanAround(samples, centre, centre, [&](size_t k) { return steps[k]; });
  return true;
}

void CentredWindow::SetHalfWidth(int half_width) { half_width_ = std::max(half_width, 0); }

std::optional<ImuSample> CentredWindow::Push(const ImuSample& sample) {
  if (!samples_.empty()) {
    const ImuSample& previous = samples_.back();
    steps_.push_back(GyroStep(previous.gyro, sample.gyro, sample.time - previous.time));
  }
  samples_.push_back(sample);
  if (samples_.size() > 2 * size_t{half_width_} + 1) DropOldest();
  // Only an odd window has a middle sample. With a half width of 2, pushes 1, 3, 5 and 6 return
  // samples 0, 1, 2 and 3, while pushes 2 and 4 return nothing.
  if (samples_.size() % 2 == 0) return std::nullopt;
  return Middle();
}

std::optional<ImuSample> CentredWindow::Drain() {
  if (samples_.size() < 2) return std::nullopt;
  DropOldest();
  // Dropping two samples moves the middle on by one: samples 1 to 5 have middle 3, and samples 3
  // to 5 have middle 4. A window that was even needs just one drop.
  if (samples_.size() % 2 == 0) DropOldest();
  return Middle();
}

void CentredWindow::Clear() {
  samples_.clear();
  steps_.clear();
}

// Needs at least two samples, so that there is a step to drop along with the oldest; both callers
// see to that.
void CentredWindow::DropOldest() {
  samples_.pop_front();
  steps_.pop_front();
}

ImuSample CentredWindow::Middle() const {
  ImuSample middle = samples_[samples_.size() / 2];
  MeanVectorInMiddleFrame(samples_, steps_, middle.accel);
  return middle;
}

}  // namespace tvq
