/*
 * Puts two stabilisers behind one Stabilizer interface, so a render model can hold the same object
 * while a clip is set up and while it plays. Constructors and setters feed precompute_, LoadData
 * fills runtime_, and whether runtime_ is set decides which calls get a real answer. A caller
 * therefore sets ranges, buffers and timing first, loads, and then turns video times into gyro
 * times before asking for rotations. Trim hands out further facades that are ready to query.
 */
#pragma once

#include <Eigen/Dense>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "render/stabilization/precompute_stabilization.h"
#include "render/stabilization/resolve_gyro_options.h"
#include "render/stabilization/runtime_stabilization.h"
#include "render/stabilization/stabilizer.h"

namespace qelrender {

class Asset;

// The stabiliser that render models hold for a video clip. Until LoadData it gathers settings in a
// precomputed stabiliser; LoadData computes the clip and from then on a runtime stabiliser answers.
// Calls at the wrong moment log "<name> should call befor loaddata" (or "after") and return a
// default. Facades made by Trim start loaded and have no precomputed stabiliser.
//
// No lock of its own: one thread at a time.
class SequenceStabilizer : public Stabilizer {
 public:
  // LoadData and ReloadData without anything to compute from.
  static constexpr int kNoData = 10;

  // The overloads differ in which inputs they take. Exposure data has getters below but no setter,
  // so it has to come in through a constructor; gyro and timelapse data can also be set later.
  SequenceStabilizer(std::shared_ptr<GyroRawData> gyro, int stabType, int filterType);
  SequenceStabilizer(std::shared_ptr<GyroRawData> gyro, std::shared_ptr<ExposureRawData> exposure,
                     int stabType, int filterType);
  SequenceStabilizer(std::shared_ptr<GyroRawData> gyro, std::shared_ptr<ExposureRawData> exposure,
                     std::shared_ptr<TimelapseRawData> timelapse, int stabType, int filterType);
  // The compiler does not catch the primary swapped with the secondary, nor stabType with
  // filterType, since those pairs share a type.
  SequenceStabilizer(std::shared_ptr<GyroRawData> gyro, std::shared_ptr<GyroRawData> secondary,
                     std::shared_ptr<ExposureRawData> exposure,
                     std::shared_ptr<ExposureRawData> secondaryExposure,
                     std::shared_ptr<TimelapseRawData> timelapse, int stabType, int filterType);
  explicit SequenceStabilizer(std::shared_ptr<PrecomputeStabilization> precompute);
  // Loaded() looks only at runtime_, so a facade around a runtime stabiliser counts as loaded
  // without a LoadData call. A bare nullptr does not compile as the single argument, because it
  // fits this constructor and the one above equally well.
  explicit SequenceStabilizer(std::shared_ptr<RuntimeStabilization> runtime);
  ~SequenceStabilizer() override;

  // Each member below, the interface's among them, stands in the group of the state it needs.
  int LoadData() override;
  int ReloadData() override;

  // Before loading.
  void PrintInfo() override;
  void SetGyroData(std::shared_ptr<GyroRawData> data);
  std::shared_ptr<GyroRawData> GetGyroData();
  void SetSecondaryGyroData(std::shared_ptr<GyroRawData> data);
  std::shared_ptr<GyroRawData> GetSecondaryGyroData();
  std::shared_ptr<ExposureRawData> GetExposureData();
  std::shared_ptr<ExposureRawData> GetSecondaryExposureData();
  void SetAccelerationRange(int range);
  void SetGyroRange(int range);
  bool IsLoadedFromSerializedStabilizerFile();
  bool IsLoadedFromSerializedSecondaryStabilizer();
  void EnableRawGyroFormat(bool value);
  void EnableLoopVideo(bool value);
  void EnableMultiIMU(bool value);
  // Readable only before loading, while SetTimelapseData works in either state: a caller that
  // replaces the data after loading must keep its own pointer to it.
  std::shared_ptr<TimelapseRawData> GetTimelapseData();
  void SetMultiBatch(bool value);
  bool CanLoadFromCachedBuffers(const ByteBuffer& stabilizer, const ByteBuffer& bulletTime);
  void SetSerializedStabilizerBuffer(const ByteBuffer& buffer);
  bool GetSerializedStabilizerBuffer(const ByteBuffer& buffer);
  void SetSerializedStabilizerFile(const std::string& path, int force);
  bool GetSerializedStabilizerFile(const std::string& path);
  void SetSerializedStabilizerSecBuffer(const ByteBuffer& buffer);
  bool GetSerializedStabilizerSecBuffer(const ByteBuffer& buffer);
  void SetSerializedStabilizerSecFile(const std::string& path);
  bool GetSerializedStabilizerSecFile(const std::string& path);
  bool IsLoadedFromSerializedStabilizerBuffer();
  void SetSerializedBulletTimeBuffer(const ByteBuffer& buffer);
  bool GetSerializedBulletTimeBuffer(const ByteBuffer& buffer);
  void SetBullettimePitch(double pitch);
  double GetBullettimePitch();
  int GetAccelerationRange();
  int GetGyroRange();
  void SetLoadProgressHandle(PrecomputeStabilization::LoadProgress handle);
  void QuitLoading();
  void SetFixedCacheSize(int size);
  int GetFixedCacheSize();
  void SetBidirectionOptimize(bool value);
  bool GetBidirectionOptimize();
  void SetBatchConsumeCount(size_t count);
  size_t GetBatchConsumeCount();
  void SetLoadSwingMotion(int load, int periodCount);
  std::vector<SwingMotionInfo> GetSwingMotionInfo();
  void SetVideoDurationS(double seconds);
  void SetFrameRate(double rate);
  // Milliseconds, unlike the duration above, which is in seconds: a ten-second clip whose first
  // frame lies at half a second takes 10 there and 500 here.
  void SetfirstFramePtsMs(double ms);
  void SetRenderScale(int first, int second);
  void SetGyroTimestampCalculateMethod(int method);
  // The first segment's start time in the gyro data, 0 without it.
  int64_t GetGyroDataTimeValue();

  // Either state.
  glm::quat GetStabilizerQuaternion(double timeMs) override;
  glm::mat4 GetStabilizerMatrix(double timeMs) override;
  Quaternions GetMultipleStabilizerQuaternions(const std::vector<double>& timesMs) override;
  // The quaternion and matrix queries take gyro time, so a video time passes through here first.
  // GetFacingViewAngles in the base class does this with index 0 and uses the one result for both
  // of its queries.
  double ToGyroTimeMs(tvq::ClipTime time, int imuIndex) override;
  void SetStabType(int type) override;
  int GetStabType() override;
  bool HasMultiImu() override;
  std::array<GyroStabilizerPtr, 2> GetGyroStabilizers() override;
  void SetMultiTvqStabilizerAligned(bool aligned) override;
  bool GetMultiTvqStabilizerAligned() override;
  GyroStabilizerPtr GetGyroStabilizer() override;
  double GetSweepTimeMs() override;
  void SetGyroTimeOffsetMs(float ms) override;
  void SetSourceOffset(const std::string& offset) override;
  // Can be set before loading, but GetFootageFilterType answers only afterwards. For the online
  // filter type, setter and getter both need the loaded state.
  void SetFootageFilterType(int type) override;
  void SetAutoRoll(int value) override;
  void SetOpenGLMode(int value) override;
  // Zero scales are a caller's error.
  void SetGyroFilterRenderFovAdjust(double sphereR, double distance, double vFov, double hwRatio,
                                    double xScale, double yScale) override;
  void SetAutoFovRange(double range) override;
  int GetSubMediaType();
  void SetSubMediaType(int type);
  void SetUseMainOrientationWhileStabOff(bool value);
  bool IsUseMainOrientationWhileStabOff();
  void SetUseGravityCalib(bool value);
  void SetFeedTimeList(const std::vector<double>& timesMs);
  void SetFeedTimeList(const std::vector<int64_t>& timesMs);
  void SetFeedTimeList(const std::vector<tvq::ClipTime>& times);
  void SetSlidingWindowParam(int window, double frameRate);
  void GetSlidingWindowParam(int* window, double* frameRate);
  float GetGyroTimeOffsetMs();
  void SetSweepTimeMs(double ms);
  void SetNightMode(bool value);
  bool GetNightMode();
  int GetFilterType();
  bool GetDarklightStabOptimize();
  void SetFixedTimeMs(double ms);
  void ClearFixedTime();
  // A plain double has no value reserved for "unset", so ask this before using GetFixedTimeMs; a
  // time fixed at 0 is a valid setting.
  bool HasFixedTime();
  double GetFixedTimeMs();
  void UpdateDynamicConfigParam(const DynamicConfigParam& param);
  // The lens model's rotation.
  void SetRotationMatrix(const glm::mat4& rotation);
  void SetTimelapseData(std::shared_ptr<TimelapseRawData> data);
  int CalcCameraPoseStatus(const tvq::ClipTime& time, int unused = 0);
  int CalcCameraPoseUpDown(const tvq::ClipTime& time, int unused = 0);
  bool GetRollAngles(const std::vector<double>& timesMs, std::vector<double>* out);

  // After loading.
  glm::quat GetDirectionalQuaternion(double timeMs) override;
  // Needs the loaded state, while GetStabilizerMatrix does not. Code that combines the stabiliser
  // and directional rotations, as GetFacingViewAngles does, gets only a default for the
  // directional half before LoadData.
  glm::mat4 GetDirectionalMatrix(double timeMs) override;
  // The caller keeps the number written and hands it back next time: with 3 kept and the counter
  // at 5, the call writes 5 and returns true, and the next one with 5 returns false until
  // something changes.
  bool IsDataDirty(int lastRevision, int* revision) override;
  bool CheckIfOutofBoundry(tvq::ClipTime time, bool vertical) override;
  std::shared_ptr<GyroFilter> GetFilter() override;
  double GetAutoHorizontalFovRad(tvq::ClipTime time) override;
  void SetOnlineFilterType(int type) override;
  Eigen::MatrixXd Get2DImageRotationFixMatrix(double timeMs, int width, int height);
  void SetGyroQueueSize(int size);
  int GetGyroQueueSize();
  double CheckLookUpRate(double angle, const Eigen::Vector3f& direction);
  int GetFootageFilterType();
  int GetOnlineFilterType();
  void SetOnlineFilterMaxAngle(float degrees);
  bool Is360GravityCalibAvailable();
  double GetMaxAvailableFovOf360GravityCalib();
  bool SetFootageFilterDataCache(const FootageFilterData& data);
  bool GetFootageFilterDataCache(FootageFilterData* data);
  void SetMaxSmoothFactor(double value);
  void SetMinSmoothFactor(double value);
  void SetSpeedUpFlag(int value);
  void RefreshFilter();
  // Not offered here: each logs that and does nothing.
  void SetOnlineKFCenterViewportAndSmoothFactor();
  void SetSourceInfo();
  void SetSourceFisheyeType();

  // Empty in a facade made by Trim, so check before use. The caller shares ownership and can
  // change the stabiliser through the pointer, although this method is const.
  std::shared_ptr<PrecomputeStabilization> GetPrecomputeStabilization() const {
    return precompute_;
  }
  std::shared_ptr<RuntimeStabilization> GetRuntimeStabilization() const { return runtime_; }
  // A loaded facade over the window; empty when the window yields nothing.
  std::shared_ptr<SequenceStabilizer> Trim(const tvq::ClipTime& start, const tvq::ClipTime& end);

 private:
  // The only test of state; there is no separate flag to keep in step. A load that leaves runtime_
  // empty therefore leaves the facade in its "before loading" state.
  bool Loaded() const { return runtime_ != nullptr; }
  int Build();

  std::shared_ptr<RuntimeStabilization> runtime_;
  std::shared_ptr<PrecomputeStabilization> precompute_;
  std::mutex mutex_;
};

}  // namespace qelrender
