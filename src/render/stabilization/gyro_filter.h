#pragma once

#include <Eigen/Geometry>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "geometry/deque.h"
#include "render/stabilization/stabilizer_util.h"

namespace tvq {
class FilterInterf;
class FootageFilterBase_FIR;
class SlidingWindowFilterBase;
class AdaptiveViewPortFilter;
class CameraSwingMotion;
struct ClipTime;
namespace Stabilizer {
class GyroStabilizer;
}
}  // namespace tvq

namespace qelrender {

class BaseTimeConverter;
class CircularQueue;

// A swing period in video milliseconds; direction 1 is clockwise, 2 counter-clockwise.
struct SwingMotionInfo {
  double start = 0;
  double end = 0;
  int direction = 0;
};

// Turns the raw camera orientation of a clip, as the gyro stabiliser reports it, into the smoothed
// viewing orientation shown at any moment, through one view-path filter: an offline footage filter
// (category 0) fed the whole clip once, an online sliding-window filter (category 1) fed from the
// gyro ring as playback advances, or none (category 10).
//
// Quaternions are world-to-body Eigen quaternions; times are seconds unless named Ms. The filter
// composes its output with the Z half turn (0, 0, 1, 0) on the right.
//
// Thread-safe through one recursive mutex. Operations taking `lock` need the caller to hold it and
// abort otherwise; those marked "unguarded" rely on the caller holding it too. Settings reach the
// view-path filter only at the next reload.
class GyroFilter {
 public:
  using Lock = std::unique_lock<std::recursive_mutex>;
  using Times = std::shared_ptr<tvq::Deque<double>>;
  using Orientations = std::shared_ptr<tvq::Deque<Eigen::Quaterniond>>;
  // One period of the swing analysis.
  using MotionPeriod = SwingPeriod;

  static constexpr int kFootageCategory = 0;
  static constexpr int kOnlineCategory = 1;
  static constexpr int kNoFilterCategory = 10;

  struct RenderParams {
    double sphereRadius = 0;
    double distance = 0;
    double xFov = 0;  // Horizontal, radians.
    double hwRatio = 0;
  };

  // Swing periods in gyro seconds.
  // `frameTimes` (seconds, ascending) is the time axis of the three per-frame tables; `exposures`
  // holds each frame's exposure in seconds. Any of them may be missing.
  GyroFilter(std::shared_ptr<tvq::Stabilizer::GyroStabilizer> gyroStabilizer,
             std::shared_ptr<BaseTimeConverter> timeConverter, Times frameTimes, Times exposures,
             Orientations swingOrientations, Orientations bulletOrientations, int category);
  ~GyroFilter();

  std::recursive_mutex& mutex() { return mutex_; }

  // Creates the view-path filter; only once: a second call is logged and keeps the first.
  void InitFilter();
  // Hands the settings to the filter, creating a new one (and replaying the last feed into it) when
  // a filter type changed.
  void ReloadFilter();
  // A window of a clip's feed reaches at most this far past the data it is fed from, in seconds:
  // the run-time stabiliser widens a window to recorded bounds less than that beyond its track.
  static constexpr double kFeedReachSeconds = 2;

  // Bounds a feed window [lo, hi] to the time a clip's data covers, [first, last] and `reach`
  // before and after it: a window no longer than that stays as it is; a longer one, which no clip
  // can have, is clamped to it, or where the two do not meet cut to its length from lo. Returns
  // whether it had to be bounded.
  static bool BoundFeedWindow(double first, double last, double reach, double& lo, double& hi);

  // One feed of the offline filter: a range sampled every feedStep, or a list of times. A list
  // fills the gyro ring of an online filter and may be repeated. A range is bounded to the track
  // of the gyro stabiliser and kFeedReachSeconds around it: every sample beyond would be a copy of
  // an end of the track, and a damaged time would make them unbounded in number. Logged and
  // skipped before InitFilter.
  //
  // A range costs what its data hold, not the seconds it spans. Its steps are taken within a reach
  // (DenseReachSteps) of an anchor, where views are asked, at the step nearest each of the
  // track's samples, and within that reach of each edge of a cluster of samples, the first or last
  // of them beside a longer stretch; of the rest of that stretch, where the track's orientation
  // turns along one arc, only kStretchSamples evenly spaced steps, which the filter counts as the
  // whole stretch and within which it answers as it would fed every step. An anchor with no
  // sample within that reach lies on such an arc itself: towards an anchor like it, with no sample
  // between, it takes only the step beside it. The footage
  // filters smooth a step from its neighbours, so that what lies further from it than that reach
  // moves its view by a small part of the tolerance of the renderer. The steps taken are at most
  // kFeedFloorSamples, kFeedStepsPerDatum for each anchor and each of the track's samples that
  // follows the one before within kStretchSamples steps, one for each other sample, which the
  // stretch before it costs no more, and the reach of the clusters' edges, up to as much again as
  // the samples among others: a time-lapse as trimming keeps it, 60 samples round each frame of a
  // record of 5 Hz or more, takes at most about eight a sample and frame with its whole reach, at
  // any spacing of its frames. A plan that would take more, as of many anchors far apart with few
  // samples between, which only a damaged cache has, counts an anchor with no sample within
  // kStretchSamples steps as one step, and takes every step within the widest reach of its anchors
  // that keeps it within that many, with a warning; one that takes more even with no reach is
  // bounded, with a message.
  void Feed(double start, double end);
  // The gyro times in ms at which views will be asked, such as a clip's frames: a range feed takes
  // every step around them.
  void SetFeedAnchorsMs(std::shared_ptr<const tvq::Deque<double>> gyroTimesMs) {
    feedAnchorsMs_ = std::move(gyroTimesMs);
  }
  static constexpr double kDenseFeedReachSeconds = 5;
  static constexpr int64_t kStretchSamples = 16;
  static constexpr int64_t kFeedFloorSamples = 200000;
  static constexpr int64_t kFeedStepsPerDatum = 5;
  void Feed(std::shared_ptr<std::vector<double>> times);
  // Builds a new filter and feeds it the list.
  void ReFeed(std::shared_ptr<std::vector<double>> times);
  Eigen::Quaterniond GetOrient(double timestampInS);
  // Lets the offline filter smooth what it was fed. Unguarded.
  void Commit();

  void SetStabType(int type, Lock& lock);
  int GetStabType(Lock& lock);
  // A type that names no filter of its kind is refused (logged) and the current one kept.
  void SetFootageFilterType(int type, Lock& lock);
  int GetFootageFilterType(Lock& lock);
  void SetOnlineFilterType(int type, Lock& lock);
  int GetOnlineFilterType(Lock& lock);
  void SetLensOffset(const std::string& offset, Lock& lock);
  std::string GetLensOffset(Lock& lock);
  void SetNightMode(bool value, Lock& lock);
  void SetAutoRoll(bool value, Lock& lock);
  void SetOpenGLMode(bool value, Lock& lock);
  void SetUseGravityCalib(bool value, Lock& lock);
  // The limits of the view-path smoothing, for the filter's boundary.
  void SetMaxSmoothFactor(double value, Lock& lock);
  void SetMinSmoothFactor(double value, Lock& lock);
  // Degrees; online filters only.
  void SetOnlineFilterMaxAngle(float degrees, Lock& lock);
  // `vFov` is vertical, radians; `hwRatio` height over width.
  void SetGyroFilterRenderFovAdjust(double sphereR, double distance, double vFov, double hwRatio,
                                    Lock& lock);
  void SetAutoFovRange(double range, Lock& lock);
  // Whether the view leaves the lens image over the sweep from `gyroS`.
  bool CheckIfOutofBoundry(double gyroS, double sweepS, bool vertical, Lock& lock);
  // The share of smoothed orientations that look within `angle` (radians) of `direction`; 0
  // without a footage filter (real-time or no filtering).
  double CheckLookUpRate(double angle, const Eigen::Vector3f& direction, Lock& lock);

  // Unguarded.
  void SetExposureTimeOffsetMs(float ms);
  float GetExposureTimeOffsetMs() const { return exposureTimeOffsetMs_; }
  // Radians, of the automatic field-of-view footage filter; 0 (logged) with another filter or
  // before the render parameters are set.
  double GetHorizontalFovRad(double timestampInS);
  // False and 0 before the filter is made.
  bool Is360GravityCalibAvailable();
  double GetMaxAvailableFovOf360GravityCalib();
  bool GetFootageFilterData(std::vector<double>& times, std::vector<Eigen::Quaterniond>& orients,
                            std::vector<double>& fovs, int* stabType, RenderParams* params);
  // Refused, with the filter's track and type kept, for a time that can be no sample's, as a feed
  // refuses it, and for a track that the footage filter refuses. A footage filter that keeps no
  // track takes nothing from the data; fed and not committed since, it is committed under the
  // data's type, as the filter that gave the data was.
  bool SetFootageFilterData(const std::vector<double>& times,
                            const std::vector<Eigen::Quaterniond>& orients,
                            const std::vector<double>& fovs, int stabType,
                            const RenderParams& params);
  void SetSpeedUpFlag(bool value);
  bool GetGyroFilterRenderFovAdjust(RenderParams* out) const;
  bool GetAutoFovRange(double* out) const;
  std::shared_ptr<tvq::FilterInterf> GetFilter() const { return filter_; }
  double ToGyroTimestampInS(const tvq::ClipTime& time);
  tvq::SlidingWindowFilterBase* ToOnlineFilter();
  tvq::FootageFilterBase_FIR* ToOfflineFilter();
  int GetCategory() const { return category_; }
  // Another category takes effect at the next reload, which builds a filter of its kind.
  void SetCategory(int category, Lock& lock);
  bool IsFed() const { return fed_; }

  // What the owning stabiliser sets up before InitFilter. Unguarded.
  void SetFeedExposure(bool value) { feedExposure_ = value; }
  bool GetFeedExposure() const { return feedExposure_; }
  void SetFilterTimeOffsetMs(double ms) { filterTimeOffsetMs_ = ms; }
  double GetFilterTimeOffsetMs() const { return filterTimeOffsetMs_; }
  // Both are refused, with a warning, for a size that no int counts.
  void SetSlidingWindow(std::optional<double> size, std::optional<double> frameRate);
  std::optional<double> GetSlidingWindowSize() const { return slidingWindowSize_; }
  std::optional<double> GetFrameRate() const { return frameRate_; }
  std::optional<bool> GetNightMode() const { return nightMode_; }
  void SetGyroQueue(std::shared_ptr<CircularQueue> queue) { gyroQueue_ = std::move(queue); }
  const std::shared_ptr<CircularQueue>& GetGyroQueue() const { return gyroQueue_; }
  void SetTimeConverter(std::shared_ptr<BaseTimeConverter> converter);
  const std::shared_ptr<BaseTimeConverter>& GetTimeConverter() const { return timeConverter_; }
  void SetFrameTables(Times frameTimes, Times exposures, Orientations swing, Orientations bullet);
  std::shared_ptr<std::vector<double>> GetFeedTimes() const { return feedTimes_; }

  // Bullet time, swing motion and the camera track.
  Eigen::Quaterniond BulletRotation(double t);
  Eigen::Quaterniond SwingMotionRotation(double t);
  void SetCameraSwingMotion(std::shared_ptr<tvq::CameraSwingMotion> motion, int maxPeriods,
                            Lock& lock);
  std::vector<SwingMotionInfo> GetSwingMotionInfo(Lock& lock);
  // 0 outside every swing period, 1 clockwise, 2 counter-clockwise. Unguarded.
  int GetMotionTrail(double t);
  bool SupportTrackCameraOrientation(Lock& lock);
  tvq::AdaptiveViewPortFilter* GetAdaptiveViewPortFilter(Lock& lock);
  void UpdateCameraTrackOrientation(double t, double a, double b, Lock& lock);
  bool GetCameraTrackOrientation(double t, double* first, double* second, Lock& lock);

 private:
  void Init();
  void ReloadFilterLocked();
  void FeedLocked(double start, double end);
  void FeedLocked(const std::shared_ptr<std::vector<double>>& times);
  void FeedSample(double t, bool useExposure);
  Eigen::Quaterniond SlidingWindowRotation(double t);
  Eigen::Quaterniond RawOrientation(double t) const;
  Eigen::Quaterniond TableRotation(const Orientations& table, double t, bool bullet) const;
  bool UsesExposure() const { return feedExposure_ && frameTimestamps_ && frameExposures_; }
  // The steps a range feed keeps round each anchor and each edge of a cluster of samples:
  // kDenseFeedReachSeconds, or as far as the rotation filter's smoothing of the type carries a
  // change of a step before it falls below rounding, where that is farther.
  int64_t DenseReachSteps() const;

  std::recursive_mutex mutex_;
  int category_;
  std::shared_ptr<tvq::Stabilizer::GyroStabilizer> gyroStabilizer_;
  std::shared_ptr<tvq::FilterInterf> filter_;
  Eigen::Quaterniond lensOrientation_ = Eigen::Quaterniond::Identity();
  bool needInit_ = true;
  std::shared_ptr<CircularQueue> gyroQueue_;
  std::shared_ptr<BaseTimeConverter> timeConverter_;
  int footageFilterType_ = 1;
  int onlineFilterType_ = 4;
  int stabType_ = -1;
  std::shared_ptr<tvq::CameraSwingMotion> cameraSwingMotion_;
  std::vector<MotionPeriod> motionTrail_;
  bool feedExposure_ = false;
  float exposureTimeOffsetMs_ = 0;
  Times frameTimestamps_;
  Times frameExposures_;
  Orientations swingOrientations_;
  Orientations bulletOrientations_;
  std::string lensOffset_;
  std::optional<bool> nightMode_;
  std::optional<bool> autoRoll_;
  std::optional<bool> openGLMode_;
  std::optional<bool> useGravityCalib_;
  double filterTimeOffsetMs_ = 0;
  std::optional<RenderParams> renderParams_;
  std::optional<double> autoFovRange_;
  std::optional<double> lastFedTimeMs_;
  int slidingBufferSize_ = 200;
  std::optional<double> slidingWindowSize_;
  std::optional<double> frameRate_;
  Eigen::Quaterniond lastOrientation_ = Eigen::Quaterniond::Identity();
  double feedStart_ = -1;
  double feedEnd_ = -1;
  std::shared_ptr<std::vector<double>> feedTimes_;
  std::shared_ptr<const tvq::Deque<double>> feedAnchorsMs_;
  bool fed_ = false;
  // Whether the footage filter was committed since it was last fed.
  bool committed_ = false;
  // The steps the last range feed kept round its anchors where it left steps out (the most an
  // int64_t holds where it left none out): a later type whose smoothing reaches farther feeds
  // again.
  int64_t feedKeptReach_ = std::numeric_limits<int64_t>::max();
  double feedStep_ = 0.05;
  bool speedUpFlag_ = false;
  std::optional<double> maxSmoothFactor_;
  std::optional<double> minSmoothFactor_;
};

// The weights of spherical interpolation from q0 (f = 0) to q1 (f = 1), applied as they are: no
// shorter arc, no normalisation.
Eigen::Quaterniond SlerpQuaternion(double f, const Eigen::Quaterniond& q0,
                                   const Eigen::Quaterniond& q1);

// q composed on the right with the half turn about Z.
Eigen::Quaterniond WithZHalfTurn(const Eigen::Quaterniond& q);

}  // namespace qelrender
