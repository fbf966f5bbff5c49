// The base of the offline footage filters: a whole clip is fed one sample at a time, planned once
// by Process, and then asked for any time.
#pragma once

#include <Eigen/Geometry>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "viewpath/filter/filter_interf.h"

namespace tvq {

class FootageFilterBase_FIR : public FilterInterf {
 public:
  using Quaternions = std::vector<Quaternion>;

  static constexpr int32_t kNoFootageData = 1;

  // Restarts the transition and drops the clip.
  void Reset() override;
  // Where the planned view's border falls in the source, twelve points an edge for each sample.
  // Writes nothing without a boundary or a reference source.
  void DumpToFile(const std::string& path) override;

  // Reading also refuses lists whose lengths disagree.
  bool Serialize(ByteArchiveWriter& out) const override;
  bool Deserialize(ByteArchiveReader& in) override;
  bool DeserializeFields(ByteArchiveReader& in) override;

  // The pitch and yaw of the track at `t`; Filter's status.
  virtual int32_t GetCameraTrackAngles(double t, double out[2]);
  virtual void SetFilterFlag(int value) { filterFlag_ = static_cast<uint8_t>(value); }
  virtual double SetSamplePeriod(double period) = 0;
  virtual void SetReferenceVector(const double v[3]) = 0;
  // `exposure_ms` is the frame's exposure time, or -1 when unknown.
  virtual void Feed(const Quaternion& q, double t, double exposure_ms) = 0;
  virtual int32_t Process() = 0;
  virtual void Clear();

  // What the filters without fields of view, data exchange or a state export answer.
  virtual bool SetFovRange(double /*maximum*/, double /*range_degrees*/) { return false; }
  virtual bool SetAutoFovRange(double /*view_angle*/, double /*distance*/,
                               double /*range_degrees*/) {
    return false;
  }
  virtual bool SetFov(double /*fov*/, double /*aspect*/) { return false; }
  virtual bool SetViewFov(double /*view_angle*/, double /*distance*/, double /*aspect*/) {
    return false;
  }
  virtual double GetFovAt(double /*t*/) { return 0; }
  virtual double GetViewFovAt(double /*t*/, double /*distance*/) { return 0; }
  virtual double GetMaxFov() { return 0; }
  virtual double GetMaxViewFov(double /*distance*/) { return 0; }
  virtual double GetMinFov() { return 0; }
  virtual double GetMinViewFov(double /*distance*/) { return 0; }
  virtual double GetLookUpRate(double /*angle*/, const double /*direction*/[3]) { return 0; }
  virtual uint32_t GetMemorySize() { return 0; }
  virtual uint32_t GetMemorySize(std::vector<char>* /*out*/) { return 0; }
  virtual int32_t SetMemoryData(const std::vector<char>& /*in*/) { return 0; }
  // The smoothed track, which a cache keeps in place of a run of Process: its times and its
  // orientations. 0 on success. A filter whose answers come from no such track (directions, track
  // angles, a spline) has nothing to give or take: it gives empty lists, keeps itself as it is,
  // and answers 0, which the render library reads as success with no data and so still caches the
  // stabilisation type and render parameters. The filters that keep a track answer kNoFootageData
  // when they have no times or are handed none.
  virtual int32_t GetFootageFilterData(std::vector<double>* times, Quaternions* orients) {
    times->clear();
    orients->clear();
    return 0;
  }
  virtual int32_t SetFootageFilterData(const std::vector<double>& /*times*/,
                                       const Quaternions& /*orients*/) {
    return 0;
  }
  // Whether the filter answers from a track that it gives and takes.
  virtual bool KeepsTrack() const { return false; }
  // With a field of view per time for a filter that plans one. Without one, these are the forms
  // above: no field of view is given, and none that is handed in is kept.
  virtual int32_t GetFootageFilterData(std::vector<double>* times, Quaternions* orients,
                                       std::vector<double>* fovs) {
    fovs->clear();
    return GetFootageFilterData(times, orients);
  }
  virtual int32_t SetFootageFilterData(const std::vector<double>& times, const Quaternions& orients,
                                       const std::vector<double>& /*fovs*/) {
    return SetFootageFilterData(times, orients);
  }

  double GetThreshold() const { return boundry_->GetMinimalRotateThreshold(); }
  // The rotation allowed while a frame of that exposure is read: the longer, the less.
  double ExposureToLimit(double exposure_ms) const;
  // The samples that the fed times stand for: feedCount_, or the times when there are more.
  size_t SpacedCount() const { return std::max(feedCount_, times_.size()); }
  // The spacing of fed times beyond which steps were left out between them: infinite when the
  // feed left out none.
  double LeftOutAfter() const;
  // A mark for each fed time within `within` samples of steps left out (1: the two times either
  // side of them), or none when the feed left out none. Steps are left out only of a stretch where
  // the track is one arc between two samples far apart, and the feed takes every step of the
  // stretch beyond the reach of the samples' smoothing: fed every step, the arc there smooths as
  // the camera turns, so a filter that smooths sample by sample moves the marked samples as the
  // camera would carry them, and answers within a gap with the camera's own turn.
  std::vector<bool> BesideLeftOut(size_t within = 1) const;
  // GetPathGravityRoll of the fed path with every step the feed left out of it, each on the arc
  // between the two fed samples either side: fed every step, a long arc weighs in the mean by its
  // length, not by the two samples that end it.
  double GetEveryStepGravityRoll();
  // i with times[i] <= x < times[i + 1], searching lo ... n; -1 when lo is outside [0, n).
  static int FindInterval(const std::vector<double>& times, double x, int lo, int n);

  uint8_t filterFlag_ = 0;
  uint8_t speedUp_ = 0;
  // The camera's orientation at a time, for the dump and the spline filter's boundary refit.
  OrientationFunction referenceSource_;
  std::vector<double> exposureTable_ = {0.004363323129985824, 0.008726646259971648,
                                        0.017453292519943295, 0.05235987755982988,
                                        0.10471975511965977,  0.20943951023931953};
  Quaternions smoothOrients_;
  // The conjugates of the fed orientations.
  Quaternions rawOrients_;
  std::vector<double> times_;
  // Only for samples fed with an exposure time.
  std::vector<double> exposureLimits_;
  // A feed may leave out samples of a long stretch between two of its data, where every one would
  // lie on the same arc: the number of evenly spaced samples it stands for, or 0 when it leaves out
  // none. The windows and rates that a filter sizes by the mean spacing of its samples take their
  // spacing from this count, so that a feed that leaves samples out keeps them.
  size_t feedCount_ = 0;

 protected:
  // The base's TakeArchived, with the lists and the exposure table.
  void TakeArchived(FootageFilterBase_FIR& from);
  // Appends what every filter that keeps the raw path keeps of a sample.
  void AppendSample(const Quaternion& q, double t, double exposure_ms);
  // The smoothed path at `t`: its first entry up to the first time, its last from the last.
  Quaternion InterpolateSmoothedPath(double t) const {
    return InterpolatePath(times_, smoothOrients_, t);
  }
  // The same of any path and its times.
  static Quaternion InterpolatePath(const std::vector<double>& times, const Quaternions& path,
                                    double t);

 private:
  static constexpr std::string_view kTag = "FootageFilterBase_FIR";
};

}  // namespace tvq
