/*
 * Ties the gyro, exposure, timelapse and time-map data of one clip to the stabilisers that turn
 * them into rotations over time. Inputs and options are stored first, by the constructor, the Init
 * methods and the setters; Calculate then does the heavy work, and the time queries, Trim and the
 * cache writer draw on its result. The inline setters store a value and do nothing more, so they
 * belong before Calculate. The two stabiliser pointers, the time converter and the load flags are
 * the state these stages share.
 */
#pragma once

#include <Eigen/Geometry>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include "geometry/imu_sample.h"
#include "render/stabilization/cache/runtime_stab_res.h"
#include "render/stabilization/dynamic_config_param.h"
#include "render/stabilization/gyro_filter.h"
#include "render/stabilization/resolve_gyro_options.h"
#include "render/stabilization/stabilizer_util.h"
#include "viewpath/pose/camera_pose_detector.h"

namespace tvq {
// Forward declarations are enough for these types, because the header holds them only through
// shared_ptr. Code that dereferences such a pointer must include the full definition.
class BulletViewportAlys;
class CameraSwingMotion;
namespace Stabilizer {
class GyroStabilizer;
}
}  // namespace tvq

namespace qelrender {

class Asset;
class ExposureRawData;
class GyroRawData;
class GyroTimeConverter;
class TimelapseRawData;
class TimeMapRawData;

// The offline stabiliser of a whole recorded clip: reads its gyro records (one or two IMUs) and
// processes them into orientation tracks, or restores a serialized state, and cuts time windows out
// of the result for replay. Times are gyro milliseconds where a name says Ms, else seconds.
//
// One loading thread; QuitLoading may come from another. Trim and the queries must not run while
// Calculate does.
class PrecomputeStabilization {
 public:
  using ByteBuffer = std::shared_ptr<std::vector<char>>;
  using GyroStabilizerPtr = std::shared_ptr<tvq::Stabilizer::GyroStabilizer>;
  using LoadProgress = std::function<void(uint64_t processed, uint64_t total)>;

  // Results of Calculate.
  static constexpr int kReady = 0;
  static constexpr int kAlreadyLoaded = 1;
  static constexpr int kOutOfMemory = 2;
  static constexpr int kStopped = 3;
  static constexpr int kImplausibleSpan = 4;
  // The codes travel as plain int, so each value must stay distinct, including kNotLoaded, which
  // takes the free 4 between the two ranges. Success is 0: test against kReady, not for truth.
  static constexpr int kNoGyroData = 10;
  static constexpr int kPrimaryRestoreFailed = 11;
  static constexpr int kSecondaryRestoreFailed = 12;
  static constexpr int kBulletTimeRestoreFailed = 13;
  // SaveStabilizationCache before the track is ready.
  static constexpr int kNotLoaded = 4;

  PrecomputeStabilization();
  // Failures are logged and leave GetGyroStabilizer() empty.
  PrecomputeStabilization(const Asset* asset, const ResolveGyroOptions& options);
  // The mutex, the atomic and the const member already make objects of this class impossible to
  // copy or move. Share one through a pointer.
  ~PrecomputeStabilization();

  void InitStabilizers(std::shared_ptr<GyroRawData> gyro, std::shared_ptr<GyroRawData> secondary,
                       int stabType, int filterType);
  void InitTimeConverter(const std::vector<double>& segmentStartsMs, double timeOffsetMs,
                         std::shared_ptr<ExposureRawData> exposure,
                         std::shared_ptr<ExposureRawData> secondaryExposure,
                         std::shared_ptr<TimelapseRawData> timelapse);

  int Calculate();

  // A window of video time packed for replay; null before Calculate, for an empty window, or for
  // one or a clip of more frames than any recording has (some 33 million).
  std::shared_ptr<RuntimeStabRes> Trim(const tvq::ClipTime& start, const tvq::ClipTime& end);
  // The limits of the setters do not by themselves keep a clip within the frame limit given above.
  // A week at 50 frames a second is about 30.2 million frames and fits; a week at 60 is about 36.3
  // million, which gives null.
  std::shared_ptr<RuntimeStabRes> TrimWholeClip();
  // 0 saved, 1 failed, kNotLoaded before Calculate.
  int SaveStabilizationCache(const std::string& path, double marginMs);
  // Static, so a cache file can be examined without building a stabiliser or loading a clip.
  static std::shared_ptr<CacheMeta> ReadCacheMeta(const std::string& path);

  // Settings.
  void SetGyroData(std::shared_ptr<GyroRawData> data) { gyroData_ = std::move(data); }
  // Shares ownership and only swaps the pointer. It does not clear isStabilizerLoadedData_ or
  // touch a track that was already computed.
  void SetSecondaryGyroData(std::shared_ptr<GyroRawData> data) {
    secondaryGyroData_ = std::move(data);
  }
  void SetBatchConsumeCount(uint64_t count) { batchConsumeCount_ = count; }
  uint64_t GetBatchConsumeCount() const { return batchConsumeCount_; }
  void SetBidirectionOptimize(bool value) { bidirectionOptimize_ = value; }
  bool GetBidirectionOptimize() const { return bidirectionOptimize_; }
  void EnableRawGyroFormat(bool value) { rawGyroFormat_ = value; }
  void EnableLoopVideo(bool value) { loopVideo_ = value; }
  void EnableMultiIMU(bool value) { multiImu_ = value; }
  // Keeps the map in this object only; the converter is not told here. SetTimeMapDataOfConverter
  // is the separate call for that.
  void SetTimeMapData(std::shared_ptr<TimeMapRawData> data) { timeMapData_ = std::move(data); }
  void SetSweepTimeMs(double ms) { sweepTimeMs_ = ms; }
  double GetSweepTimeMs() const { return sweepTimeMs_; }
  void SetSlidingWindowParam(int size, double frameRate);
  void GetSlidingWindowParam(int* size, double* frameRate) const;
  void SetSubMediaType(int type) { subMediaType_ = type; }
  int GetSubMediaType() const { return subMediaType_; }
  // Refused with a warning when longer than a week or not a number; 0 or less is no duration.
  void SetVideoDurationS(double seconds);
  // Refused with a warning unless the rate is above 0 and at most 1000 frames a second.
  void SetFrameRate(double rate);
  // Refused with a warning unless the time is a number.
  void SetfirstFramePtsMs(double ms);
  int GetGyroType() const { return gyroType_; }
  int GetFilterType() const { return filterType_; }
  int GetStabType() const { return stabType_; }
  // Changes the recorded number alone. A stabiliser that already exists is not rebuilt by this
  // call.
  void SetStabType(int type) { stabType_ = type; }
  int GetFootageFilterType() const { return footageFilterType_; }
  // Refused with a warning unless the type names a footage filter.
  void SetFootageFilterType(int type);
  // Returns a reference to the member: it is valid only while this object lives, and its text
  // changes with the next SetLensOffset. Copy the string to keep it.
  const std::string& GetLensOffset() const { return lensOffset_; }
  void SetLensOffset(const std::string& offset) { lensOffset_ = offset; }
  const std::shared_ptr<GyroTimeConverter>& GetTimeConverter() const { return timeConverter_; }
  // Stores a copy and marks the optional as filled, so later changes to the caller's object have
  // no effect here.
  void UpdateDynamicConfigParam(const DynamicConfigParam& param) { dynamicConfigParam_ = param; }
  double ToGyroTimeMs(const tvq::ClipTime& time);
  double GetGyroDelayTimeMs();
  void ClearFixedGyroTime();
  void SetGyroTimestampCalculateMethod(int method);
  void SetTimeMapDataOfConverter(std::shared_ptr<TimeMapRawData> data);
  double GetFirstSegmentStartTime() const;
  void SetFisheyeModelRotation(const glm::mat4& rotation);
  void SetFeedTimeList(const std::vector<tvq::ClipTime>& times);
  void SetFixedCacheSize(int size);
  // The function object, with whatever it captures by value, lives as long as it is stored here;
  // things captured by reference must outlive the loading. No handle is set by default, and
  // calling an empty std::function throws, so it has to be tested first.
  void SetLoadProgressHandle(LoadProgress handle) { loadProgressHandle_ = std::move(handle); }
  // Stops a running Calculate at its next chunk; any thread.
  void QuitLoading();
  void SetLoadSwingMotion(bool load, int periodCount);
  void SetBullettimePitch(double pitch);
  void SetMultiTvqStabilizerAligned(bool aligned);
  void SetMultiBatch(bool multiBatch);
  bool GetMultiBatch() const { return multiBatch_; }
  void SetRenderScale(int first, int second);
  // Reads a plain bool, not an atomic. Ask from the loading thread, or after synchronising with
  // it.
  bool IsLoaded() const { return isStabilizerLoadedData_; }
  bool GetDarklightOptimize() const { return darklightOptimize_; }
  void SetDarklightOptimize(bool value) { darklightOptimize_ = value; }
  void SetAutoRoll(bool value) { autoRoll_ = value; }
  void SetOpenGLMode(bool value) { openGLMode_ = value; }
  void SetNightMode(bool value) { nightMode_ = value; }
  void SetUseGravityCalib(bool value) { useGravityCalib_ = value; }
  void SetAutoFovRange(double range) { autoFovRange_ = range; }
  void SetGyroFilterRenderFovAdjust(const GyroFilterRenderFovAdjust& adjust) {
    gyroFilterRenderFovAdjust_ = adjust;
  }
  bool IsUseMainRotation() const { return useMainRotation_; }
  void SetUseMainRotation(bool value) { useMainRotation_ = value; }
  bool GetNightMode() const { return nightMode_; }
  std::shared_ptr<GyroRawData> GetGyroData() const { return gyroData_; }
  std::shared_ptr<GyroRawData> GetSecondaryGyroData() const { return secondaryGyroData_; }
  std::shared_ptr<ExposureRawData> GetExposureData() const { return exposureData_; }
  std::shared_ptr<ExposureRawData> GetSecondaryExposureData() const {
    return secondaryExposureData_;
  }
  void SetAccelerationRange(int range) { accelerationRange_ = range; }
  void SetGyroRange(int range) { gyroRange_ = range; }
  bool IsLoadedFromSerializedStabilizerFile() const { return loadedFromFile_; }
  // The two flags do not belong to the secondary stabiliser alone, so its existence is tested
  // first. With one IMU and a restored file the answer is therefore false.
  bool IsLoadedFromSerializedSecondaryStabilizer() const {
    return secondaryStabilizer_ && (loadedFromBuffer_ || loadedFromFile_);
  }
  double GetVideoDurationS() const { return videoDurationS_; }

  // Queries.
  std::vector<glm::quat> GetMultipleStabilizerQuaternions(const std::vector<double>& timesMs);
  glm::quat GetStabilizerQuaternion(double timeMs);
  // The caller must allocate the vector: the pointer arrives as a const reference, so the method
  // can fill the vector but cannot supply one.
  bool GetRollAngles(const std::vector<double>& timesMs,
                     const std::shared_ptr<std::vector<double>>& out);
  std::shared_ptr<TimelapseRawData> GetTimelapseData() const { return timelapseData_; }
  GyroStabilizerPtr GetGyroStabilizer() const { return stabilizer_; }
  // Always two slots, primary first. Either may be null, so test the pointers and not the size of
  // the array.
  std::array<GyroStabilizerPtr, 2> GetGyroStabilizers() const {
    return {stabilizer_, secondaryStabilizer_};
  }
  // The field is signed, so a negative setting would wrap in the cast: -1 comes back as
  // 4294967295.
  uint32_t GetAccelerationRange() const { return static_cast<uint32_t>(accelerationRange_); }
  uint32_t GetGyroRange() const { return static_cast<uint32_t>(gyroRange_); }
  std::array<int, 2> GetRenderScale() const { return renderScale_; }
  double GetGyroTimestampScale() const { return gyroTimestampScale_; }
  // Hands out the shared vector itself, not a copy, so writing through it changes this object's
  // data. It is null until the vector has been created. The values are seconds, not milliseconds.
  std::shared_ptr<std::vector<double>> GetGyroTimestamps() const { return realTimeSampleTimesS_; }
  bool GetMultiTvqStabilizerAligned();
  void PrintInfo();

  // Serialized state.
  void SetSerializedStabilizerFile(const std::string& path, bool force);
  void SetSerializedStabilizerSecFile(const std::string& path);
  // Primary, secondary and bullet-time state arrive in separate buffers, and each has its own
  // restore failure code, 11, 12 and 13. The bytes are shared with the caller, so leave them
  // unchanged until they have been restored.
  void SetSerializedStabilizerBuffer(const ByteBuffer& buffer);
  void SetSerializedStabilizerSecBuffer(const ByteBuffer& buffer);
  void SetSerializedBulletTimeBuffer(const ByteBuffer& buffer);
  bool GetSerializedStabilizerFile(const std::string& path);
  bool GetSerializedStabilizerSecFile(const std::string& path);
  // As with GetRollAngles, the const reference means the caller provides the vector that receives
  // the bytes.
  bool GetSerializedStabilizerBuffer(const ByteBuffer& buffer);
  bool GetSerializedStabilizerSecBuffer(const ByteBuffer& buffer);
  bool GetSerializedBulletTimeBuffer(const ByteBuffer& buffer);
  bool IsLoadedFromSerializedStabilizerBuffer() const { return loadedFromBuffer_; }

  // Bullet time, swing motion and camera pose.
  void CalculateSwingMotion(const std::vector<tvq::ImuSample>& samples);
  void SetCameraSwingMotion(std::shared_ptr<tvq::CameraSwingMotion> motion);
  std::vector<SwingMotionInfo> GetSwingMotionInfo();
  // Here t is in seconds, while GetStabilizerQuaternion takes milliseconds: a time of 2.5 here is
  // written 2500 there. The types are the same, so the compiler will not catch a mix-up.
  int GetMotionTrail(double t);
  Eigen::Quaterniond SwingMotionRotation(double t);
  Eigen::Quaterniond BulletRotation(double t);
  double GetBullettimePitch();
  int CalcCameraPoseStatus(const tvq::ClipTime& time);
  int CalcCameraPoseUpDown(const tvq::ClipTime& time);
  void CalcMainRotationByPoseDetector();

 private:
  int CalculateFromRecords(bool realtime);
  int RestoreSerializedState(bool realtime);
  // The void pointer drops the record type, so nothing checks the layout. The caller must pass
  // records in the format that the current settings describe, and count is in records, not bytes.
  void ConvertRecords(const void* records, uint64_t count, std::vector<tvq::ImuSample>& samples);
  // Being const, it can judge a sample but not record it; members such as lastSampleTime_ have to
  // be advanced elsewhere.
  bool AcceptSample(const tvq::ImuSample& sample) const;
  std::vector<double> BatchTimesS() const;
  Eigen::Quaterniond PrimaryAt(double seconds) const;

  int32_t stabType_ = 0;
  int32_t gyroType_ = -1;
  int32_t filterType_ = -1;
  int32_t footageFilterType_ = 1;
  std::string lensOffset_;
  // Eigen may require this type to be over-aligned. Under C++17, which std::optional already
  // demands, ordinary new respects that; a custom allocator or a raw buffer must do so itself.
  const Eigen::Quaterniond identityRotation_ = Eigen::Quaterniond::Identity();
  std::shared_ptr<GyroRawData> gyroData_;
  std::shared_ptr<GyroRawData> secondaryGyroData_;
  std::shared_ptr<ExposureRawData> exposureData_;
  std::shared_ptr<ExposureRawData> secondaryExposureData_;
  std::shared_ptr<TimelapseRawData> timelapseData_;
  std::shared_ptr<TimeMapRawData> timeMapData_;
  // Holds lengths, whereas InitTimeConverter receives start times. Starts of 0, 4000 and 9000
  // bound segments of 4000 and 5000 ms, and the last segment has no following start to close it.
  std::vector<double> segmentDurationsMs_;
  GyroStabilizerPtr stabilizer_;
  GyroStabilizerPtr secondaryStabilizer_;
  tvq::CameraPoseDetector cameraPoseDetector_;
  std::shared_ptr<tvq::BulletViewportAlys> bulletViewportAlys_;
  std::shared_ptr<GyroTimeConverter> timeConverter_;
  bool loadedFromBuffer_ = false;
  bool bulletTimeLoadedFromBuffer_ = false;
  ByteBuffer serializedStabilizerBuffer_;
  ByteBuffer serializedStabilizerSecBuffer_;
  ByteBuffer serializedBulletTimeBuffer_;
  bool loadedFromFile_ = false;
  std::string serializedStabilizerFile_;
  std::string serializedStabilizerSecFile_;
  int32_t fixedCacheSize_ = -1;
  // Until the setters replace them, these defaults describe a clip of 60 s at 25 frames a second,
  // or 1500 frames.
  double videoDurationS_ = 60.0;
  double frameRate_ = 25.0;
  double firstFramePtsMs_ = 0.0;
  bool rawGyroFormat_ = false;
  bool multiImu_ = false;
  bool multiTvqStabilizerAligned_ = false;
  bool loopVideo_ = false;
  int32_t accelerationRange_ = 8;
  int32_t gyroRange_ = 2000;
  int32_t subMediaType_ = -1;
  double gyroTimestampScale_ = 1000.0;
  uint64_t batchConsumeCount_ = 0;
  bool bidirectionOptimize_ = true;
  // The inline setters and getters do not take this lock, so it gives no protection to the
  // settings they touch.
  std::mutex mutex_;  // Serialises the chunks of the gyro intake.
  LoadProgress loadProgressHandle_;
  // Atomic because QuitLoading may write it while the loading thread reads it; with a plain bool
  // that would be a data race.
  std::atomic<bool> quitLoading_ = false;
  bool isStabilizerLoadedData_ = false;
  std::array<int, 2> renderScale_ = {0, 0};
  bool loadSwingMotion_ = false;
  int32_t maxCyclePeriodCount_ = 1;
  std::shared_ptr<tvq::CameraSwingMotion> cameraSwingMotion_;
  std::vector<SwingPeriod> swingPeriods_;
  // Starts at the lowest value, so a first sample at 0, or even at a negative time, still counts
  // as later. Compare with it but do not subtract it: for a time of 0 or more the difference
  // overflows.
  int64_t lastSampleTime_ = std::numeric_limits<int64_t>::min();
  // Unsigned, so subtracting a later time from an earlier one wraps to a huge number instead of
  // going negative. Compare before taking a difference.
  uint64_t lastRawSampleTimeUs_ = 0;
  std::shared_ptr<std::vector<double>> feedGyroTimesS_;
  double gyroStartS_ = 0.0;
  double gyroEndS_ = 0.0;
  Eigen::Quaterniond mainRotation_ = Eigen::Quaterniond::Identity();
  double sweepTimeMs_ = 0.0;
  bool multiBatch_ = false;
  int64_t batchTime_ = -1;
  // Tells a rotation that was set from the identity default below, which could also be a
  // legitimate setting.
  bool hasFisheyeModelRotation_ = false;
  // GLM's constructor takes w first by default, so this is the identity rotation.
  glm::quat fisheyeModelRotation_ = glm::quat(1, 0, 0, 0);
  bool useMainRotation_ = false;
  bool darklightOptimize_ = false;
  // A float, unlike the double times around it. Above 16777216 ms, about 4.7 hours, it can no
  // longer hold every whole millisecond, so it suits offsets and not absolute times.
  float exposureTimeOffsetMs_ = 0;
  double fixedGyroTimeMs_ = -1.0;
  bool autoRoll_ = false;
  bool openGLMode_ = false;
  bool nightMode_ = false;
  double slidingWindowFrameRate_ = 0.0;
  int32_t slidingWindowSize_ = 0;
  // Empty means never set, which differs from a stored false. Writing if (useGravityCalib_) tests
  // presence and not the value, so a stored false would pass. The inline setters fill these
  // optionals but never empty them again.
  std::optional<bool> useGravityCalib_;
  std::optional<double> autoFovRange_;
  std::optional<GyroFilterRenderFovAdjust> gyroFilterRenderFovAdjust_;
  std::optional<DynamicConfigParam> dynamicConfigParam_;
  std::shared_ptr<std::vector<double>> realTimeSampleTimesS_;
};

}  // namespace qelrender
