#pragma once

#include <Eigen/Dense>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "render/stabilization/cache/runtime_stab_res.h"
#include "render/stabilization/gyro_filter.h"
#include "render/stabilization/stabilizer.h"
#include "viewpath/pose/camera_pose_detector.h"

namespace qelrender {

class BaseTimeConverter;
class CircularQueue;

// The smoothed track of one footage-filter run, as a cache holds it.
struct FootageFilterData {
  std::vector<double> times;
  std::vector<Eigen::Quaterniond> orientations;
  std::vector<double> fovs;
  int stabType = -1;
  GyroFilter::RenderParams renderParams;
};

// Serves orientations from a finished stabilisation result: restores its gyro tracks, builds a
// time converter and a gyro filter, and answers the renderer. A result from a real-time gyro source
// smooths online from a ring of 1000 samples; any other smooths the whole window offline.
//
// The gyro filter's mutex is the lock: queries and locked settings take it. The unlocked setters
// (sweep time, sliding window, converter, stabilisers, fisheye rotation) must not race queries.
class RuntimeStabilization : public Stabilizer {
 public:
  static constexpr int kNothingToLoad = 1;
  static constexpr int kQueueCapacity = 1000;

  explicit RuntimeStabilization(std::shared_ptr<RuntimeStabRes> result);

  // Remakes the queue, the converter and the filter from the result and feeds the filter.
  void Setup();

  int LoadData() override { return kNothingToLoad; }
  int ReloadData() override { return kNothingToLoad; }
  glm::quat GetStabilizerQuaternion(double timeMs) override;
  glm::quat GetDirectionalQuaternion(double timeMs) override;
  glm::mat4 GetStabilizerMatrix(double timeMs) override;
  glm::mat4 GetDirectionalMatrix(double timeMs) override;
  double ToGyroTimeMs(tvq::ClipTime time, int imuIndex) override;
  void SetStabType(int type) override;
  int GetStabType() override;
  bool IsDataDirty(int lastRevision, int* revision) override;
  bool HasMultiImu() override { return secondaryGyroStabilizer_ != nullptr; }
  std::array<GyroStabilizerPtr, 2> GetGyroStabilizers() override;
  void SetMultiTvqStabilizerAligned(bool aligned) override;
  bool GetMultiTvqStabilizerAligned() override { return stabRes_->multiTvqStabilizerAligned; }
  GyroStabilizerPtr GetGyroStabilizer() override { return gyroStabilizer_; }
  double GetSweepTimeMs() override { return gyroFilter_->GetFilterTimeOffsetMs(); }
  bool CheckIfOutofBoundry(tvq::ClipTime time, bool vertical) override;
  std::shared_ptr<GyroFilter> GetFilter() override { return gyroFilter_; }
  Quaternions GetMultipleStabilizerQuaternions(const std::vector<double>& timesMs) override;
  double GetAutoHorizontalFovRad(tvq::ClipTime time) override;
  void SetGyroTimeOffsetMs(float ms) override;
  void SetSourceOffset(const std::string& offset) override;
  void SetFootageFilterType(int type) override;
  void SetOnlineFilterType(int type) override;
  void SetAutoRoll(int value) override;
  void SetOpenGLMode(int value) override;
  void SetGyroFilterRenderFovAdjust(double sphereR, double distance, double vFov, double hwRatio,
                                    double xScale, double yScale) override;
  void SetAutoFovRange(double range) override;

  // Empty without a fisheye rotation or outside the track.
  Eigen::MatrixXd Get2DImageRotationFixMatrix(double timeMs, int width, int height);
  int CalcCameraPoseStatus(const tvq::ClipTime& time);
  int CalcCameraPoseUpDown(const tvq::ClipTime& time);
  double GetRollAngle(double timeMs);
  std::shared_ptr<std::vector<double>> GetRollAngles();

  void SetOnlineFilterMaxAngle(float degrees);
  void SetNightMode(bool value);
  void SetUseGravityCalib(bool value);
  void SetSpeedUpFlag(bool value);
  void SetMaxSmoothFactor(double value);
  void SetMinSmoothFactor(double value);
  bool SetFootageFilterDataCache(const FootageFilterData& data);
  bool GetFootageFilterDataCache(FootageFilterData& data);
  int GetFootageFilterType();
  int GetOnlineFilterType();
  bool GetNightMode() const { return gyroFilter_->GetNightMode().value_or(false); }
  bool Is360GravityCalibAvailable() { return gyroFilter_->Is360GravityCalibAvailable(); }
  double GetMaxAvailableFovOf360GravityCalib() {
    return gyroFilter_->GetMaxAvailableFovOf360GravityCalib();
  }
  double CheckLookUpRate(double angle, const Eigen::Vector3f& direction);
  void SetSweepTimeMs(double ms) { gyroFilter_->SetFilterTimeOffsetMs(ms); }
  void SetSlidingWindowParam(int size, double frameRate);
  void GetSlidingWindowParam(int* size, double* frameRate) const;
  void SetSubMediaType(int type) { subMediaType_ = type; }
  int GetSubMediaType() const { return subMediaType_; }
  float GetGyroDelayTimeMs();
  void SetFixedGyroTimeMs(double ms);
  void ClearFixedGyroTime();
  bool HasFixedGyroTime();
  double GetFixedGyroTimeMs();
  const std::shared_ptr<BaseTimeConverter>& GetTimeConverter() const { return timeConverter_; }
  void SetTimeConverter(std::shared_ptr<BaseTimeConverter> converter);
  void SetGyroStabilizers(GyroStabilizerPtr primary, GyroStabilizerPtr secondary);
  void SetFisheyeRotation(float x, float y, float z, float w);
  void Feed(std::shared_ptr<std::vector<double>> gyroTimesS);
  void ReloadFilter();
  void SetFeedTimeList(const std::vector<tvq::ClipTime>& times);
  void UseSubMapData(bool use);
  // Smooths online from then on, from a new ring of 1000 samples; the filter's settings, the delay
  // and the fixed time stay. Not while other threads query.
  void SwitchToOnlineFilter();
  void SetQueueCapacity(int capacity);
  int GetQueueCapacity() const;
  const std::shared_ptr<CircularQueue>& GetGyroQueue() const { return gyroQueue_; }
  void UpdateDynamicConfigParam(const DynamicConfigParam& param);
  const std::shared_ptr<RuntimeStabRes>& GetStabRes() const { return stabRes_; }

 private:
  using Lock = GyroFilter::Lock;

  glm::quat ToRenderInverse(const Eigen::Quaterniond& q) const;
  bool CheckFeedTimeList(const std::vector<tvq::ClipTime>& times) const;
  std::shared_ptr<std::vector<double>> ConvertFeedTimeList(const std::vector<tvq::ClipTime>& times);
  static bool CheckOffset(const std::string& offset);
  void Bump() { ++dataVersion_; }
  Eigen::Quaterniond PrimaryAt(double seconds) const;

  std::shared_ptr<RuntimeStabRes> stabRes_;
  std::shared_ptr<BaseTimeConverter> timeConverter_;
  GyroStabilizerPtr gyroStabilizer_;
  GyroStabilizerPtr secondaryGyroStabilizer_;
  std::shared_ptr<CircularQueue> gyroQueue_;
  tvq::CameraPoseDetector cameraPoseDetector_;
  std::shared_ptr<GyroFilter> gyroFilter_;
  std::atomic<int32_t> dataVersion_ = 0;
  std::shared_ptr<std::vector<double>> feedGyroTimesS_;
  bool hasFisheyeRotation_ = false;
  int subMediaType_ = -1;
  bool online_ = false;
};

}  // namespace qelrender
