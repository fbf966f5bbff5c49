// The mean acceleration over a centred window, with every reading first turned into the body frame
// of the centre sample. What is left of it is mostly gravity. Windows shrink symmetrically towards
// the ends of a series.
#pragma once

#include <Eigen/Geometry>
#include <deque>
#include <optional>
#include <vector>

#include "geometry/imu_sample.h"

namespace tvq {

// False, with `mean` untouched, when `centre` lies beyond the series.
bool MeanAccelerationInFrame(const std::vector<ImuSample>& samples, Eigen::Vector3d& mean,
                             int half_width, size_t centre);

// The mean for every sample, in a time that does not depend on the window.
void MeanAccelerationsInFrame(const std::vector<ImuSample>& samples,
                              std::vector<Eigen::Vector3d>& means, unsigned half_width);
void SmoothAccelerationInFrame(std::vector<ImuSample>& samples, unsigned half_width);

// The mean of a whole window, given the rotation from each sample to the next; an even window
// leaves its newest sample out. Returns true; false, with `mean` untouched, when there are fewer
// steps than that needs; and throws std::length_error for an empty window.
bool MeanVectorInMiddleFrame(const std::deque<ImuSample>& samples,
                             const std::deque<Eigen::Quaterniond>& steps, Eigen::Vector3d& mean);

// Hands on each sample of a live stream once, in order, with the mean of its window as its
// acceleration. Not thread-safe.
class CentredWindow {
 public:
  void SetHalfWidth(int half_width);
  unsigned half_width() const { return half_width_; }

  // The sample that has become the middle of a window, if any.
  std::optional<ImuSample> Push(const ImuSample& sample);
  // At the end of the stream, the next sample that is still held back.
  std::optional<ImuSample> Drain();
  void Clear();

 private:
  void DropOldest();
  ImuSample Middle() const;

  unsigned half_width_ = 300;
  std::deque<ImuSample> samples_;
  std::deque<Eigen::Quaterniond> steps_;
};

}  // namespace tvq
