// Plans only where the virtual camera looks: the direction of a camera-frame vector is smoothed on
// the sphere, and the view looks along it without roll (and, for the Z-directional types, without
// pitch).
#pragma once

#include <vector>

#include "stabilizer/path/direction_smoothing.h"
#include "viewpath/filter/footage_filter_base.h"

namespace tvq {

class FootageViewportFilter_FIR : public FootageFilterBase_FIR {
 public:
  FootageViewportFilter_FIR();

  // Always 0. The identity while the directions do not match the times, as before any sample.
  int32_t Filter(double t, Quaternion* out) override;
  // 0, with nothing stored, for a period that is not positive; else the rate.
  double SetSamplePeriod(double period) override;
  // Drops the directions fed so far, which is why it belongs before the first Feed.
  void SetReferenceVector(const double v[3]) override;
  void Feed(const Quaternion& q, double t, double exposure_ms) override;
  int32_t Process() override;
  void Clear() override;

  // The directions and the members below, which the archive does not carry. Get returns the size,
  // Set the size it was given; Set throws as the archive reader does and then changes nothing.
  uint32_t GetMemorySize(std::vector<char>* out) override;
  int32_t SetMemoryData(const std::vector<char>& in) override;

  Eigen::Vector3d referenceVector_{-1, 0, 0};
  Quaternion referenceOrientation_ = Quaternion::Identity();
  double samplePeriod_ = 0.033;
  double viewAngle_ = 0.7853981633974483;
  double sampleRate_ = 30.3030303030303;
  // One per fed sample, beside the times.
  std::vector<Eigen::Vector3d> directions_;

 private:
  // The turns to the neighbours left out of each sample beside steps left out.
  std::vector<LeftOutNeighbours> LeftOutNeighbourTurns() const;
};

}  // namespace tvq
