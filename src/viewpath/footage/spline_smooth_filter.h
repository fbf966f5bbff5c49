// Plans the rotation of the virtual camera by a smoothing spline through the rotation vectors of
// the camera's orientations, lowering the smoothing where the view would leave the lens once a
// reference source tells the camera's orientation at any time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewpath/filter/footage_filter_base.h"
#include "viewpath/spline/regression_spline.h"

namespace tvq {

class SplineSmoothFilter : public FootageFilterBase_FIR {
 public:
  // Always 0.
  int32_t Filter(double t, Quaternion* out) override;
  void DumpToFile(const std::string& path) override;
  // Stored, though nothing reads it; the rate, or 0 for a period that is not positive.
  double SetSamplePeriod(double period) override;
  void SetReferenceVector(const double v[3]) override { referenceVector_ = {v[0], v[1], v[2]}; }
  // The first sample of a clip is also laid out ten times before it, so that the curve covers it.
  void Feed(const Quaternion& q, double t, double exposure_ms) override;
  // Pads the end as Feed padded the start, and fits. -1 when nothing was fed or the fit failed,
  // also for want of memory, which leaves no curve.
  int32_t Process() override;
  // Keeps the spline and the last rotation vector, against which the next clip unwraps.
  void Clear() override;
  // Ignored unless positive.
  virtual void SetKnotInterval(double seconds);

  // The spline's orientation at `t`; the identity before a fit.
  Quaternion GetSplineRotation(double t) const;
  // Whether the spline's view at `t` leaves the lens, as seen from the reference source; false
  // without a boundary or a reference source.
  bool IsOutOfBoundary(double t) const;
  // False when the solver fails or the knots would pass the budget.
  bool FitSpline();
  // The rotation vector of `q` nearest to `reference`; `reference` itself for a `q` that is not a
  // number.
  static Eigen::Vector3d RotationVectorNear(const Quaternion& q, const Eigen::Vector3d& reference);
  static void ToRotationVectors(const Quaternions& quaternions, std::vector<Eigen::Vector3d>& out);
  void DumpSplineSamples(const std::string& path) const;
  void DumpRotationVectors(const std::string& path) const;
  void SetSplineWeights(double a, double b, double value);
  // Refines the knots over the samples from the first to the last index and refits them there.
  void RefineRange(const std::vector<int>& indices, bool keep_ends);
  void RefitWithPredicate(const std::function<bool(double)>& reject);
  // The positions in `indices` of the samples whose view leaves the lens.
  void FindOutOfBoundarySamples(std::vector<int>& out, const std::vector<int>& indices) const;

  std::shared_ptr<RegressionSpline> spline_ = std::make_shared<RegressionSpline>();
  Eigen::Vector3d referenceVector_ = Eigen::Vector3d::UnitX();
  // One per time; once fitted, in the turning chart where the path comes near a whole turn.
  std::vector<Eigen::Vector3d> rotationVectors_;
  Eigen::Vector3d lastRotationVector_ = Eigen::Vector3d::Zero();
  double knotInterval_ = 0.066;
  // Knots stand every interval while they are no more than this and four for each sample, and
  // the intervals between samples no more than this or the samples; beyond, only near the samples
  // and spread over the gaps between them.
  double knotFloor_ = 200000;
  // No grid of more knots is fitted: Process refuses it, as it refuses a fit without a solution.
  // The most a sound recording lays is about 4.2 million, 20,000 captures an hour apart each
  // with its 12 s of samples; a damaged one's knots can reach 35 for each sample of its feed and
  // the floor more, where its path bends across the gaps.
  double knotBudget_ = 8388608;
  double samplePeriod_ = 0.0033;
  int32_t padCount_ = 10;

 private:
  bool CanTestBoundary() const;
  // The number of steps each sample stands for, which weighs it in the fit; none when the feed
  // left out no step.
  std::vector<double> StandsFor() const;
  // For each sample of a thinned grid, the knots of the gap before it: more where the path bends
  // across the gap.
  std::vector<int> GapKnots(double reach) const;
  // The spline's orientation, or within a gap of steps left out the camera's turn from it.
  Quaternion ViewRotation(double t) const;
  OrientationFunction SplineRotation() const;
  // Where the rotation vectors come near a whole turn, which no continuous rotation vector passes
  // once the path turns off its axis, rebuilds them in a chart that follows the turning: the
  // turned angle about the axis of the path's widest turn plus the rotation vector of what is
  // left, perpendicular to it, each orientation taken relative to a base.
  void ChartWholeTurns();

  // Zero while the rotation vectors are the orientations' own; else the axis of the turning chart.
  Eigen::Vector3d turnAxis_ = Eigen::Vector3d::Zero();
  Quaternion turnBase_ = Quaternion::Identity();
};

}  // namespace tvq
