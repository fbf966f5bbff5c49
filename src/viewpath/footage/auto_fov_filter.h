// The rotation filter with a field of view that changes along the clip: for a little-planet view
// it plans, sample by sample, the widest view that keeps the smoothed path inside the lens within
// the caller's range, and then limits and smooths that plan so that the zoom is slow and steady.
//
// Fields of view are sphere angles in radians, measured at the centre of the unit view sphere;
// view angles are seen from the viewer's distance behind it. The boundary must be stereographic.
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "lens/boundary/stereoscopic_boundry.h"
#include "viewpath/footage/rotation_filter.h"

namespace tvq {

class FootageFilterAutoFov : public FootageRotation3dFilter_FIR {
 public:
  using Ladder = std::vector<std::shared_ptr<ProjectBoundry>>;

  // -1 without a stereographic boundary, before a range is set, with times that a cache gave
  // and no fed sample for each, or without the orientation source (and, for a densely sampled
  // free-footage clip, the stabiliser) that planning needs.
  int32_t Process() override;
  // Keeps the range.
  void Clear() override;

  // The minimum is `range_degrees` below the maximum; false, with the minimum at 1e-6, when that
  // would be less, and false, changing nothing, for a maximum of a whole turn or more or of no
  // number, and for a range below zero, which would put the minimum above the maximum.
  bool SetFovRange(double maximum, double range_degrees) override;
  bool SetAutoFovRange(double view_angle, double distance, double range_degrees) override;
  // A range around `fov` that fits the aspect both ways; false for an aspect that is not
  // positive, and when the range is wider than the planner can cross within its window. False,
  // changing nothing, for a field of view that is no number.
  bool SetFov(double fov, double aspect) override;
  bool SetViewFov(double view_angle, double distance, double aspect) override;
  // The plan at the sample nearest to `t`, or at the nearest step of those that a feed left out;
  // the maximum before any plan.
  double GetFovAt(double t) override;
  double GetViewFovAt(double t, double distance) override;
  double GetMaxFov() override { return maximum_; }
  double GetMaxViewFov(double distance) override;
  double GetMinFov() override { return minimum_; }
  double GetMinViewFov(double distance) override;
  int32_t GetFootageFilterData(std::vector<double>* times, Quaternions* orients,
                               std::vector<double>* fovs) override;
  // kNoFootageData, changing nothing, for no times, lists that differ in length, or a value that
  // is no number.
  int32_t SetFootageFilterData(const std::vector<double>& times, const Quaternions& orients,
                               const std::vector<double>& fovs) override;
  using FootageRotation3dFilter_FIR::GetFootageFilterData;
  using FootageRotation3dFilter_FIR::SetFootageFilterData;

  bool rangeSet_ = false;
  double upperBound_ = 3.141592653589793;
  double lowerBound_ = 0.5235987755982988;
  double maximum_ = 0;
  double minimum_ = 0;
  double current_ = 0;
  // One planned field of view per sample, and the widest found to keep each inside.
  std::vector<double> plannedFovs_;
  std::vector<double> feasibleFovs_;
  // Where the feed left steps out: the step of the evenly spaced grid at each fed time, and the
  // plan at every step it keeps. The planner counts its windows, rates and holds in steps, so it
  // plans the grid as a feed of every step would, with the views of the left-out steps from the
  // camera's own turn and the smoothed path there. Empty when the feed left out none, or when the
  // steps whose views it searches or whose plan it keeps would outgrow what was fed (beyond a
  // floor, sixteen steps a fed sample, or two million steps in all), and for a plan that a cache
  // handed in.
  std::vector<int64_t> spacedSteps_;
  std::vector<double> spacedPlan_;
  // The steps of the grid whose plan is kept, in order, where the plan leaves out the insides of
  // long stretches of one feasible value, in which it settles: a step left out has the plan of the
  // last kept one before it. Empty when every step is kept.
  std::vector<int64_t> spacedKept_;
  bool aspectAdjusted_ = false;
  // Of the last planning run: the window and lead in samples, the rate per sample, and the lead
  // and count of a hold.
  int32_t planWindow_ = 0;
  int32_t planLead_ = 0;
  double planRate_ = 0;
  int32_t holdLead_ = 0;
  int32_t holdCount_ = 0;
  // Of the free-footage ladder's grid of 50 ms steps over a densely sampled clip: the points within
  // this many steps of a sample of the track are worked out; the others lie on the arc between two
  // samples far apart, where the smoothed grid is the camera's own path. Infinite works out every
  // point. And the grid points that the last ladder kept, and the rung of each sample that the
  // ladder chose for the first smoothing.
  double gridSampleReach_ = 12;
  size_t gridPointsKept_ = 0;
  std::vector<int> firstRungs_;
  // When asked, the views that chose the level of each grid point worked out: its point's and the
  // one halfway to the next point's (the identity at the last point), each as twice its deviation
  // from the smoothed grid, by point.
  struct GridView {
    int64_t point;
    Quaternion at_point, at_middle;
  };
  bool keepGridViews_ = false;
  std::vector<GridView> gridViews_;
  // Whether the feasibility search looks at the views read at once side by side, each handed the
  // camera at its time; false looks at one view after another, the border test asking the
  // orientation source itself.
  bool searchSideBySide_ = true;
  // At most this many steps of the grid are planned, a test's bound below the one that the feed
  // sets. And whether the grid's plan leaves out the insides of long stretches where it settles;
  // false keeps every step.
  size_t spacedStepLimit_ = std::numeric_limits<size_t>::max();
  bool leaveOutSettled_ = true;

 protected:
  // The boundary turned and rolled as Process leaves it; this filter tracks no ups.
  void DeriveBesideThePath() override;
  // The horizon-levelling types' steps, and the grid's plan of every step of a feed that left
  // steps out.
  bool KeepsLeftOutSteps() const override;

 private:
  std::shared_ptr<ProjectBoundry> CopyAt(double fov) const;
  // Whether the smoothed view of sample i leaves the image in `boundary`, read line by line.
  bool IsOutAt(const std::shared_ptr<ProjectBoundry>& boundary, size_t i) const;
  // The ladder of fields of view for the first and second smoothing, with each sample's rung.
  bool BuildLadder(Ladder& ladder, std::vector<int>& rungs, double top);
  void RungsFromSamples(const Ladder& ladder, std::vector<int>& rungs, double rate);
  bool RungsFromGrid(Ladder& ladder, std::vector<int>& rungs, double top);
  void SmoothAlongLadder(const Ladder& ladder, const std::vector<int>& rungs, int window,
                         int passes);
  // The widest field of view of the search ladders at which `is_out` finds the view inside; and,
  // given `sure`, whether the tests that chose it give the same with each field of view moved by
  // the margin of a view that a thinned levelling leaves within its tolerance.
  struct SearchLadders;
  double SearchFeasible(SearchLadders& ladders,
                        const std::function<bool(const std::shared_ptr<ProjectBoundry>&)>& is_out,
                        bool* sure = nullptr) const;
  // Plans the zoom. Under a type that levels the horizon, where the grid's search is unsure of a
  // step, `level_again` is handed those steps to level the path again with the steps round them
  // fed, and says whether it did, in which case the grid is searched again.
  void PlanFov(const std::function<bool(const std::vector<int64_t>&)>& level_again = {});
  // The left-out steps within `reach` steps of each of the grid steps `steps`, by stretch.
  StepRuns LeftOutStepsRound(const std::vector<int64_t>& steps, int64_t reach) const;
  // The step of each fed time on the grid it stands for, or none.
  std::vector<int64_t> SpacedSteps() const;
  // The time of grid step `step`, which lies between fed samples i and i + 1.
  double SpacedTime(size_t i, int64_t step) const;
  // The feasible value of every sample, and of every step of the grid when there is one; given
  // `unsure`, the steps of the grid whose values the search is unsure of, in order.
  std::vector<double> FindFeasibleFovs(std::vector<int64_t>* unsure = nullptr);
  // The most steps of the grid that are planned.
  size_t SpacedLimit() const;
  // Whether the views that the grid searches may stay within its limit, where it has more steps:
  // a stretch of left-out steps whose first two views differ is taken to differ at every step.
  bool LeftOutViewsMayFit() const;
  // The grid's plan at `step`.
  double SpacedPlanAt(int64_t step) const;
  // The window, lead, rate and hold of the planner, counted in the steps of the clip.
  void SetPlannerSteps(double span);
  // How far the planner looks ahead, in steps, over a range of fields of view.
  int PlannerHorizon(double range) const;
  // The steps of the grid whose plan is kept, with their feasible values.
  std::vector<int64_t> KeptSteps(const std::vector<double>& grid, double span,
                                 std::vector<double>& values);
  // The plan of each value of `feasible`, which stand for the steps `kept` of the grid when there
  // are any; none when the plan had not settled where steps are left out.
  std::optional<std::vector<double>> RunPlanner(const std::vector<double>& feasible, double span,
                                                const std::vector<int64_t>& kept);
  void SmoothPlanAdaptively(const std::vector<double>& feasible, std::vector<double>& plan,
                            const std::vector<int64_t>& kept) const;
};

}  // namespace tvq
