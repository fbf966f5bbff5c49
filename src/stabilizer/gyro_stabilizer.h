#pragma once

#include <Eigen/Geometry>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "geometry/byte_archive.h"
#include "geometry/deque.h"
#include "geometry/imu_sample.h"
#include "stabilizer/estimator/gyro_filter_base.h"
#include "stabilizer/filter/fir.h"
#include "stabilizer/imu/acceleration_mean.h"
#include "stabilizer/imu/inertial_statistic.h"
#include "stabilizer/imu/jitter_filter.h"
#include "stabilizer/motion/periodic_motion.h"
#include "stabilizer/track/orientation_track.h"

namespace tvq::Stabilizer {

struct IntegratedClip;

// A sample that comes with the orientation a device computed for it, in that device's axes.
struct OrientedImuSample {
  ImuSample sample;
  Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
};

// Turns one IMU stream into a track of camera orientations, and answers for any time.
//
// Orientations are world-to-body unit quaternions, the world's gravity points along (0, 0, -1), and
// times are seconds. Samples are in the sensor's axes unless `axes_remapped` says that they are in
// the body frame already. The first and last sample of a stream only serve the spike filter, so n
// samples give n - 2 entries.
//
// The operations marked "locked" may run beside each other on any threads. Every other one needs
// the object to itself.
class GyroStabilizer {
 public:
  static constexpr int kFailed = -1;
  static constexpr int kBadInterval = -2;
  static constexpr int kHeldBack = 1;

  // The gyro type gives the sensor's mounting. The filter type selects how Process works, and with
  // the flag the estimator (see CreateGyroFilter). Without an estimator all that needs one fails.
  GyroStabilizer(int gyro_type, int filter_type, int filter_flag);
  virtual ~GyroStabilizer() = default;

  static std::string GetVersion() { return "V2.0.2"; }

  // Settings -------------------------------------------------------------------------------------

  int GetGyroType() const { return gyro_type_; }
  // Replaces the estimator; the track stays.
  void SetFilterType(int type);
  // Takes effect with the next SetFilterType.
  void SetFilterFlag(int flag) { filter_flag_ = flag; }
  int GetFilterFlag() const { return filter_flag_; }
  // Redesigns the low-pass that precedes the estimator and turns it on. Fails, changing nothing,
  // for arguments that give no filter.
  int SetFirFilter(double sample_rate, double cutoff, int taps);
  void EnableFirFilter(bool enable) { fir_enabled_ = enable; }
  // The flag is only kept; processing goes on regardless.
  int SetEnabled(bool enabled);
  void SetEstimatorNoiseScale(double scale);
  // How many samples to either side FeedSampleCentred and PrepareSamples average; 300 at first.
  void SetGravityWindow(int half_width) { centred_.SetHalfWidth(half_width); }

  // The most entries the track keeps, 50 at first. Processing a whole list sets it to fit.
  void SetCacheSize(int size) { track_.SetLimit(size); }
  int GetCacheSize() const { return track_.limit(); }
  // How many orientations are skipped after each one that is stored.
  void SetDecimation(int skipped) { track_.SetDecimation(skipped); }
  int GetDecimation() const { return track_.decimation(); }
  // Stores only the orientations within half an interval and 1 ms of these ascending times.
  void SetTargetTimes(std::vector<double> times) { track_.gate().SetTimes(std::move(times)); }
  void SetTargetInterval(double interval) { track_.gate().SetInterval(interval); }

  // Starts a new stream and turns the low-pass off. The other settings, the main orientation, the
  // learnt bias and the samples in the spike filter stay.
  void Reset();

  // Whole clips ----------------------------------------------------------------------------------

  // Fills the track and updates the main orientation. By filter type:
  //   kFilterForwardBackward  appends what the estimator gives; `backward_pass` then refines it
  //   kFilterGyroOnly         resets and integrates the gyroscope
  //   kFilterLowPassAligned   the same, levelled by a low-pass of gravity
  //   any other               the same, levelled by a robust estimate of gravity
  // One or two samples set the type to kFilterForwardBackward for good. Every road passes over a
  // sample with a value that is not finite. Returns 0, kFailed, or kBadInterval unless the last
  // sample is later than the first.
  int Process(const std::vector<ImuSample>& samples, bool backward_pass, bool axes_remapped);

  // The same, but only kFilterGyroOnly and kFilterLowPassAligned integrate; the other types feed
  // the estimator. Returns 0 or kFailed; a clip that the integration road refuses for its
  // interval changes nothing.
  int ProcessRaw(const std::vector<RawImuSample>& records, bool backward_pass, bool axes_remapped);

  // Resets, integrates, and levels by a causal low-pass of gravity. Returns 0 or kFailed; a clip
  // refused for its interval changes nothing.
  int ProcessWithGravityIir(const std::vector<ImuSample>& samples, bool axes_remapped);

  // The directions by which kFilterLowPassAligned would level each entry; empty on failure. Resets,
  // and leaves the track empty, unless the clip is refused for its interval, which changes nothing.
  // There is no backward pass to ask for.
  std::vector<Eigen::Vector3d> GetGravityDirections(const std::vector<ImuSample>& samples,
                                                    bool /*backward_pass*/, bool axes_remapped);

  // For a list with a separator before each frame's samples: estimates each frame afresh and
  // appends its orientation at frame_times[number - 1], stamped with the frame *number*. Frames
  // without a time are skipped. With `align`, each keeps `direction` ahead and the horizon level.
  int ProcessSegments(const std::vector<ImuSample>& samples, const std::vector<double>& frame_times,
                      bool align, const Eigen::Vector3d& direction = {-1, 0, 0},
                      bool axes_remapped = false);
  int ProcessSegmentsRaw(const std::vector<RawImuSample>& records,
                         const std::vector<double>& frame_times, bool align,
                         const Eigen::Vector3d& direction = {-1, 0, 0}, bool axes_remapped = false);

  // Live streams ---------------------------------------------------------------------------------

  // Locked. Returns 0; kHeldBack for the first two samples; kFailed for a reading beyond any
  // sensor's range and while the low-pass fills.
  int FeedSample(const ImuSample& sample, bool axes_remapped = false);
  int FeedRawSample(const RawImuSample& record, bool axes_remapped = false);

  // Locked. After a forward pass, takes the same samples from last to first and moves the track
  // towards that estimate, the more the nearer its start. Returns 0, or kFailed.
  int FeedSampleBackward(const ImuSample& sample, bool axes_remapped = false);

  // Feeds each sample half a gravity window late, with the mean acceleration of that window;
  // FlushCentred feeds the rest at the end. Both return 0.
  int FeedSampleCentred(const ImuSample& sample, bool axes_remapped);
  int FlushCentred();

  // Appends the record's own orientation. Returns 0 or kFailed.
  int AddOrientationRecord(const OrientedImuSample& record);

  double GetLastSampleTime() const { return last_sample_time_; }

  // Locked. The estimator's orientation `interval` seconds after its last sample.
  int GetEstimatorRotation(double interval, Eigen::Matrix3d& out);

  // The track ------------------------------------------------------------------------------------

  // Locked. Returns a TrackLookup.
  int GetQuaternion(double time, Eigen::Quaterniond& out);
  // Locked. Per time what GetQuaternion gives it, in any order of the times, in one walk along the
  // track for an ascending list. Returns 0, or kFailed with `out` empty for an empty track.
  int GetQuaternions(const std::vector<double>& times, std::vector<Eigen::Quaterniond>& out);
  // Locked. This and GetEstimatorRotation correct for the 30 degree mounting of TVQ_VARN_GYRO.
  int GetRotationMatrix(double time, Eigen::Matrix3d& out);
  int GetUncorrectedRotationMatrix(double time, Eigen::Matrix3d& out);
  // Locked. Appends a continuous roll curve, centred on its robust mean. Fails without times; an
  // empty track appends nothing and returns 0, so a caller compares the counts.
  int GetRollAngles(const std::vector<double>& times, std::vector<double>& angles);

  // 0 for an empty track.
  double GetStartTime() const;
  double GetEndTime() const;
  int GetQuaternionCount() const { return static_cast<int>(track_.orientations().size()); }
  // How many orientations were offered to the track since the last reset, stored or not.
  int GetOrientationCounter() const { return track_.offers(); }

  // The average of the track, as of the last update.
  Eigen::Quaterniond GetMainOrientation() const { return main_orientation_; }
  void UpdateMainOrientation();

  // Whoever changes these keeps them equally long.
  Deque<Eigen::Quaterniond>& GetQuaternionQueue() { return track_.orientations(); }
  Deque<double>& GetTimestampQueue() { return track_.times(); }
  void ClearTrack() { track_.Clear(); }
  void ResetTrackCursor() { track_.ResetCursor(); }

  // Both return true.
  bool ExportTrack(Deque<double>& times, Deque<Eigen::Quaterniond>& orientations,
                   Eigen::Quaterniond& main_orientation) const;
  bool RestoreTrack(const Deque<double>& times, const Deque<Eigen::Quaterniond>& orientations,
                    const Eigen::Quaterniond& main_orientation);

  // The cache ------------------------------------------------------------------------------------
  //
  // All forms hold the same bytes: the track, the main orientation and the three construction
  // values. Loading keeps the filter flag and the estimator, and changes nothing when it fails.

  bool Serialize(ByteArchiveWriter& writer) const;
  bool Deserialize(ByteArchiveReader& reader);
  bool SerializeToBuffer(std::vector<char>& out) const;
  bool DeserializeFromBuffer(std::vector<char> in);
  bool SaveToFile(const std::string& path) const;
  bool LoadFromFile(const std::string& path);

  // Motion analysis, on a track that is filled already
  // ---------------------------------------------

  // Locked. Adds a sample to the observation. Returns as FeedSample does, or a TrackLookup.
  int FeedSampleWithMotion(const ImuSample& sample, bool axes_remapped);
  // Starts a new observation, with windows to suit the track's sample rate.
  void ResetMotionStatistics();
  // Locked. See PeriodicMotionDetector::Detect.
  int DetectPeriodicMotion(double& mean_activity, double& frequency, double& amplitude);
  // The spans of time in which the vertical acceleration varies most. Returns 0; -1 for fewer than
  // 5000 samples; -2 for fewer than 5000 entries in the track.
  int DetectIntervals(const std::vector<ImuSample>& samples,
                      std::vector<std::pair<double, double>>& intervals);

  // Sample lists ---------------------------------------------------------------------------------

  // Remaps the axes, and replaces each acceleration by the mean of its gravity window.
  void PrepareSamples(std::vector<ImuSample>& samples) const;
  // Appends the samples that are later than all before them. Returns 0.
  static int SelectIncreasingSamples(const std::vector<ImuSample>& in, std::vector<ImuSample>& out);
  // Erases what precedes the last pause of 5 s or more up to `time`, and returns 1; 0 without such
  // a pause; -1 when the samples do not cover `time`.
  static int TrimBeforeGap(std::vector<ImuSample>& samples, double time);
  // The level orientation of a camera at rest that looks along (-1, 0, 0).
  static Eigen::Quaterniond GetLevelingOrientation(const std::vector<ImuSample>& samples,
                                                   int gyro_type);

 private:
  // `Record` is ImuSample or RawImuSample.
  template <typename Record>
  bool UpdateMeanInterval(const std::vector<Record>& records, bool store_unusable = false);
  template <typename Record>
  int FeedClip(const std::vector<Record>& records, bool backward_pass, bool axes_remapped);
  template <typename Record>
  void Integrate(const std::vector<Record>& records, bool axes_remapped, auto on_step);
  template <typename Record>
  IntegratedClip IntegrateForAlignment(const std::vector<Record>& records, bool axes_remapped);
  template <typename Record>
  int IntegrateClip(const std::vector<Record>& records, bool axes_remapped);
  template <typename Record>
  int ProcessFrames(const std::vector<Record>& records, const std::vector<double>& frame_times,
                    bool align, const Eigen::Vector3d& direction, bool axes_remapped);
  template <typename Record>
  Eigen::Quaterniond EstimateFrame(std::span<const Record> records, double frame_time,
                                   Eigen::Quaterniond previous, bool axes_remapped);

  // These expect the lock to be held, or the object not to be shared.
  int Feed(ImuSample sample, bool axes_remapped, double time_offset);
  void RemoveBias(ImuSample& sample);
  int PreFilter(ImuSample& sample);
  Eigen::Quaterniond EstimatedOrientation() const;
  void ResetEstimation();

  void CorrectMounting(Eigen::Matrix3d& rotation) const;

  int gyro_type_;
  int filter_type_;
  int filter_flag_;
  bool enabled_ = true;
  bool fir_enabled_ = false;

  std::mutex mutex_;
  InertialStatistic bias_;
  JitterFilter jitter_;
  GyroFilterFIR fir_;
  CentredWindow centred_;
  std::shared_ptr<IGyroFilterBase> estimator_;
  size_t samples_since_reset_ = 0;
  double last_sample_time_ = 0;
  double mean_interval_ = 0.002;

  OrientationTrack track_;
  Eigen::Quaterniond main_orientation_ = Eigen::Quaterniond::Identity();
  PeriodicMotionDetector motion_;
};

}  // namespace tvq::Stabilizer

namespace tvq {

// GyroStabilizer::GetLevelingOrientation for raw records.
Eigen::Quaterniond ComputeInitialOrientationRaw(const std::vector<RawImuSample>& records,
                                                int gyro_type, bool axes_remapped);

}  // namespace tvq
