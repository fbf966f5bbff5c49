// The base of the online filters, which smooth a stream of camera orientations sample by sample
// and answer from a short history of smoothed results.
//
// Thresholds compare the |w| of a relative rotation with a cosine: a rotation by theta is within
// the angle a when |w| = cos(theta / 2) exceeds cos(a), so the limit on theta is twice a.
#pragma once

#include <Eigen/Geometry>
#include <cmath>
#include <functional>
#include <vector>

#include "geometry/deque.h"
#include "viewpath/filter/filter_interf.h"

namespace tvq {

class SlidingWindowFilterBase : public FilterInterf {
 public:
  enum Status : int32_t {
    kInterpolated = 0,
    kTooFewOutputs = 2,
    kAfterNewest = 3,
    kBeforeOldest = 5
  };
  static constexpr int32_t kNoCameraModel = -2;
  static constexpr int32_t kRefusedSample = -1;

  SlidingWindowFilterBase();

  // Both forms end with Reset.
  bool SetLensOffset(const std::string& offset, bool with_rotation_type) override;
  bool SetLensOffset(const LensOffset& offset) override;
  // The output history at `t`, times the boundary's reference orientation. A NaN time answers
  // kBeforeOldest, with the oldest output.
  int32_t Filter(double t, Quaternion* out) override;
  // Drops the window and the history, and restarts the transition.
  void Reset() override;
  void DumpToFile(const std::string& /*path*/) override {}

  // `q` at `t`; a `hint` above 0 is the frame's exposure in milliseconds. 0, or kNoCameraModel
  // before a lens offset, or kRefusedSample, changing nothing, for a time that is not finite or an
  // orientation that is not finite or has no length: one such sample would turn every later output
  // into NaN.
  virtual int32_t Feed(const Quaternion& q, double t, double hint) = 0;
  virtual void Flush() { flushed_ = true; }
  virtual void MarkComplete() { complete_ = true; }
  virtual bool IsComplete() const { return complete_; }

  Deque<Quaternion> windowQuats_;
  Deque<double> windowTimes_;
  Deque<Quaternion> outputQuats_;
  Deque<double> outputTimes_;
  std::vector<double> focalThresholdCos_;
  int32_t windowSize_ = 5;
  int32_t outputCapacity_ = 21;
  bool complete_ = false;
  bool flushed_ = false;
  double maxAngleCos_;
  double thresholdCos_;
  double levelBlendAngle_ = 0.6283185307179586;  // pi / 5
  std::function<bool(const Quaternion&)> outOfBoundary_;
  Quaternion flipFrom_ = Quaternion::Identity();
  Quaternion flipTo_ = Quaternion::Identity();

 protected:
  bool HasCameraModel() const { return boundry_ && boundry_->model; }
  static bool IsSample(const Quaternion& q, double t) {
    return std::isfinite(t) && q.coeffs().allFinite() && q.squaredNorm() > 0;
  }
  // Appends to the history, which keeps at most outputCapacity_ entries.
  void Emit(const Quaternion& q, double t);
  // Moves the working threshold towards the exposure's.
  void UpdateThreshold(double hint);
  // The first sample's roll: OpenGL's frame and, for free footage, the pose's roll.
  void SetUpFirstSample(const Quaternion& q);
  // The adjustment of a conjugated sample for the up-tracking and levelling types.
  Quaternion AdjustForType(const Quaternion& s);
  bool IsInside(const Quaternion& d) const { return std::abs(d.w()) > thresholdCos_; }

 private:
  Quaternion LevelBlend(const Quaternion& s) const;
  Quaternion TrackUp(const Quaternion& s);
};

// K(a, b, c): the smoothing kernel of the window filters.
Eigen::Quaterniond WindowKernel(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                const Eigen::Quaterniond& c);

// Of slerp(from, to, f), the candidate with the smallest f found in seven bisections that passes.
Eigen::Quaterniond PullToward(const Eigen::Quaterniond& from, const Eigen::Quaterniond& to,
                              const std::function<bool(const Eigen::Quaterniond&)>& passes);

// The extrapolation weight of a deviation: 0 when five times it still passes, else 1 over the
// largest power (between 1 and 5, by five bisections) that passes.
double ExtrapolationWeight(const Eigen::Quaterniond& d,
                           const std::function<bool(const Eigen::Quaterniond&)>& good);

}  // namespace tvq
