// Plans the full rotation of the virtual camera over a clip: the orientation path is smoothed as a
// whole, each smoothed orientation kept near enough to the raw one that the view stays inside the
// lens, and answered by interpolation. By stabilisation type it also levels the horizon, looks
// along a horizontal or full direction with a tracked up vector, or along a main swing axis.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "viewpath/filter/footage_filter_base.h"

namespace tvq {

class FootageRotation3dFilter_FIR : public FootageFilterBase_FIR {
 public:
  enum Status : int32_t { kFiltered = 0, kNotSmoothed = 2 };
  enum MainAxisStatus : int32_t { kNotAnalysed = -1, kMainAxisFound = 0, kTooFewSteepSamples = 1 };

  int32_t Filter(double t, Quaternion* out) override;
  bool Serialize(ByteArchiveWriter& out) const override;
  // A read that fails, by returning false or by the reader's throw, leaves the filter unchanged.
  bool Deserialize(ByteArchiveReader& in) override;
  bool DeserializeFields(ByteArchiveReader& in) override;
  double SetSamplePeriod(double period) override;
  // Kept as given, unnormalised.
  void SetReferenceVector(const double v[3]) override { referenceVector_ = {v[0], v[1], v[2]}; }
  void Feed(const Quaternion& q, double t, double exposure_ms) override {
    AppendSample(q, t, exposure_ms);
  }
  // -1 without a boundary.
  int32_t Process() override;
  void Clear() override;

  // The share of smoothed views that turn `direction` to within `angle` of the vertical, of every
  // step that a feed which left steps out stands for; NaN without any.
  double GetLookUpRate(double angle, const double direction[3]) override;
  // An estimate of the bytes that the filter holds.
  uint32_t GetMemorySize() override;
  // The times and the smoothed path; kNoFootageData without times.
  int32_t GetFootageFilterData(std::vector<double>* times, Quaternions* orients) override;
  // Replaces them, leaving the raw path, and derives from them and the feed what Process derives
  // beside the path, so that the filter answers as the one that gave them, under its stabilisation
  // type: the boundary's turn and roll, the tracked ups and the main axis. A path of the times
  // that the filter was fed keeps what the feed stands for, the steps it left out; a path of other
  // times stands for itself. What only Process makes of the steps left out, it makes again, and
  // keeps where it gives the path handed in. kNoFootageData, changing nothing, for no times, lists
  // that differ in length, or a time or orientation that is no number.
  int32_t SetFootageFilterData(const std::vector<double>& times,
                               const Quaternions& orients) override;
  bool KeepsTrack() const override { return true; }
  // The forms with fields of view serve the cache through these two.
  using FootageFilterBase_FIR::GetFootageFilterData;
  using FootageFilterBase_FIR::SetFootageFilterData;

  // The smoothed path at `t`, before the boundary's reference and the output rotation: the view
  // that Filter composes.
  Quaternion InterpolateSmoothed(double t) const { return SmoothedAt(t); }
  // In radians a second, from the smoothed path 0.05 s either side.
  Eigen::Vector3d GetAngularVelocity(double t) const;

  // How many steps `step` seconds apart the path loops of `stabType` carry a change of the path
  // before its weight on a view falls below a float's rounding: the windowed mean's window (a
  // sample beside steps left out is held as fed within half of it, and each mean reaches half of
  // it), one step, and the reach of the passes. A feed that leaves steps out keeps this many round
  // each time where views are asked.
  static int64_t SmoothingReachSteps(int stabType, double step);
  // The horizon-levelling types level and smooth the left-out steps that they feed as a feed of
  // every step does; the views of the others they answer within this, in radians, of its views.
  static constexpr double kBendTolerance = 1e-6;

  Eigen::Vector3d referenceVector_ = Eigen::Vector3d::UnitZ();
  // Kept in the archive only.
  Quaternion spareRotation_ = Quaternion::Identity();
  double spareAngle_ = 1.0471975511965976;
  double spareCosine_ = 0.7071067811865476;
  int32_t spareCount_ = 10;
  Eigen::Vector3d spareDirection_ = Eigen::Vector3d::UnitZ();
  Eigen::Vector3d mainAxisUp_ = Eigen::Vector3d::UnitZ();
  Eigen::Vector3d mainAxis_ = Eigen::Vector3d::UnitY();
  int32_t mainAxisStatus_ = kNotAnalysed;
  double samplePeriod_ = 0.033;
  double sampleRate_ = 30.3030303030303;
  // One per sample after the up-vector tracking of the full-directional type.
  std::vector<Eigen::Vector3d> upVectors_;

 protected:
  // The averaging window for the clip's sample interval.
  int PathWindow(int least, double span_seconds) const;
  // Whether `times` and `orients` can be a smoothed track: as many of each, some, all numbers.
  static bool IsTrack(const std::vector<double>& times, const Quaternions& orients);
  // Whether two lists hold the same values bit for bit.
  template <typename T>
  static bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
  }
  // Whether `times` are those the filter was fed, sample for sample.
  bool AreFedTimes(const std::vector<double>& times) const {
    return rawOrients_.size() == times.size() && SameBits(times, times_);
  }
  // Takes a track handed back in place of the smoothed path, as SetFootageFilterData does; true
  // where it is the path of the fed times that the filter holds, whose steps fed beside the samples
  // it then keeps.
  bool TakeTrack(const std::vector<double>& times, const Quaternions& orients);
  // Whether Process keeps, for a feed that left steps out, what the filter answers between its
  // samples from, which no track holds: the views of the steps that the horizon-levelling types
  // feed beside the samples.
  virtual bool KeepsLeftOutSteps() const;
  // Where it does and a track handed back is not the one the filter holds, Process again: when
  // `made` says that Process made the track handed back, the filter keeps what it made beside
  // it; otherwise `take` takes the track as it stands. Process finding no memory is the latter.
  void ProcessForLeftOutSteps(const std::function<bool()>& made, const std::function<void()>& take);
  // What Process derives beside the smoothed path, from the path the filter holds and its feed:
  // the boundary turned for OpenGL and rolled upright by the pose of the fed path where the type
  // rolls it, the tracked ups and the main axis.
  virtual void DeriveBesideThePath();
  // The samples that the path loops of `window` hold as fed beside the steps a feed left out.
  std::vector<bool> PinnedBesideLeftOut(int window) const;
  // The path loops of the free-footage type, after the roll of the pose.
  void SmoothFreeFootage(int window, bool level_horizon);
  // The levelling path of the absolute-horizon type.
  void SmoothAbsoluteHorizon(int window);
  // Its first stage: from the raw path, the levelled path in the smoothed list, and each sample's
  // correction (raw ⊗ correction is levelled, except inside a short run that is re-set).
  Quaternions LevelAbsoluteHorizon();
  // For each stretch of left-out steps after a fed sample, runs [first, last] of its steps
  // (1 ... count - 1 of count).
  using StepRuns = std::vector<std::vector<std::pair<int64_t, int64_t>>>;
  // How many steps the windowed mean of `window` and the passes of a horizon-levelling type carry
  // a change of its levelled path, and as far again under the relative horizon, whose level the
  // lens limits.
  int64_t LevelledReachSteps(int window) const;
  // Levels and smooths the path again as the horizon-levelling type did, with the steps `also`
  // fed beside those it fed, as far as the budget of its fill holds them; false, changing nothing,
  // where it fed all of them already, feeds none, or has none of its budget left for them.
  bool LevelAgainFeeding(int window, const StepRuns& also);
  // Whether the last levelling of a horizon-levelling type left room in the budget of its fill to
  // level again with more steps fed.
  bool MayLevelAgain() const;
  // The smoothed path at `t`.
  Quaternion SmoothedAt(double t) const;
  // Forgets the steps that the last levelling fed beside the samples.
  void ForgetFedSteps();
  // Where the shortest turns from each view to the next carry `v` over `steps` steps of a camera
  // that turns about one axis at an even rate, as the full-directional up is carried near the
  // vertical: `before`, `first` and `last` are its raw orientations at the step before, the first
  // and the last step, and `view` its view at the step before (`before` applied to `reference`).
  // In closed form, at the cost of one step: each step is the camera's own turn and the same twist
  // about the view it starts from.
  static Eigen::Vector3d CarriedAlongArc(const Quaternion& before, const Quaternion& first,
                                         const Quaternion& last, int64_t steps,
                                         const Eigen::Vector3d& reference,
                                         const Eigen::Vector3d& view, const Eigen::Vector3d& v);

 private:
  static constexpr std::string_view kTag = "FootageRotation3dFilter_FIR";

  // DeserializeFields on this filter, which may be left half read.
  bool ReadFields(ByteArchiveReader& in);
  Eigen::Vector3d TypeReferenceVector() const;
  void TrackUpVectors();
  // The absolute horizon's level view of a raw orientation; none for a steep one.
  std::optional<Quaternion> LevelledView(const Quaternion& raw) const;
  // The up at `t`, within the gap of steps left out after sample i, of a view that `between`
  // interpolates.
  Eigen::Vector3d UpWithinLeftOut(double t, int i, const Eigen::Vector3d& between);
  void AnalyseMainAxis();
  Quaternion MainAxisLook(const Quaternion& q) const;

  // The horizon-levelling types' levelled view of a raw orientation; none where it keeps the raw
  // one (the relative horizon) or holds a correction (the absolute horizon's steep views).
  std::optional<Quaternion> LevelledOf(const Quaternion& raw) const;
  // The path loops of the free-footage type, and the levelling and path loops of the two
  // horizon-levelling types, over the path as it is fed.
  void FreeFootageLoops(int window);
  void RelativeHorizonLoops(int window);
  void AbsoluteHorizonLoops(int window);
  // Runs `smooth`, the levelling and path loops of a horizon-levelling type, over the fed path
  // with the steps left out fed too wherever the levelled path bends or changes its rule; the fed
  // samples take their views from that run, and SmoothedAt answers from it.
  void SmoothWithBentStepsFed(int window, const std::function<void()>& smooth);
  // The same with the left-out steps `runs` fed.
  void SmoothWithStepsFed(StepRuns runs, const std::function<void()>& smooth);
  // Whether the horizon-levelling types may feed left-out steps: a feed that left some out, with
  // the camera to look them up, and no exposure limit of a sample to keep.
  bool MayFeedLeftOutSteps() const;
  // The most left-out steps they feed.
  int64_t FillBudget() const;
  // The steps left out of each stretch that SmoothWithBentStepsFed feeds; empty where it feeds
  // none.
  StepRuns BentSteps(int window) const;

  // The last levelling's steps, fed and left out, where it fed any of those left out: their
  // times, raw path and smoothed views, as a feed of every step has them there.
  std::vector<double> stepTimes_;
  Quaternions stepRaws_, stepViews_;
  // The raw orientation at step k of the `steps` that the gap after sample i stands for.
  Quaternion RawWithinLeftOut(size_t i, int64_t k, int64_t steps) const;
  // The up of step k of the gap after sample i as the tracking stepped it, or none where the
  // tracking did not step the gaps.
  std::optional<Eigen::Vector3d> UpOfLeftOutStep(size_t i, int64_t k, int64_t steps) const;
  void ForgetLeftOutUps();

  // A run of the steps left out of a gap whose ups are not level with their views: one step as the
  // tracking visited it, or steps whose up is carried along the camera's arc from the step before
  // the run, whose camera, camera one step on, view and up the run keeps.
  struct LeftOutRun {
    bool carried;
    int64_t first, last;
    Quaternion before, next;
    Eigen::Vector3d view, up;
  };
  // Whether the full-directional tracking stepped the gaps of the path; derived from the path, so
  // neither archived nor kept past a change of it.
  bool leftOutStepped_ = false;
  // The runs of the gaps, gap after gap, each gap's in order; the other steps of a gap look level.
  std::vector<LeftOutRun> leftOutRuns_;
  // For each gap with runs, the sample before it and the position of its first run.
  std::vector<std::pair<size_t, size_t>> leftOutGaps_;
};

}  // namespace tvq
