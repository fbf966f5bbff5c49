#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <glm/gtc/quaternion.hpp>

#include "geometry/deque.h"
#include "render/stabilization/cache/cache_meta.h"
#include "render/stabilization/dynamic_config_param.h"

namespace qelrender {

// The render field of view that the gyro filter adjusts for.
struct GyroFilterRenderFovAdjust {
  double sphereRadius = 0;
  double distance = 0;
  double fovRad = 0;
  double heightWidthRatio = 0;
};

// One trimmed stabilisation result: what a runtime stabiliser needs to replay a window of video
// without the gyro records. Video times are milliseconds, gyro track times seconds.
//
// The series are shared with whoever replays them, not copied. Filled on one thread, then only
// read; no lock.
class RuntimeStabRes {
 public:
  using Reals = std::shared_ptr<tvq::Deque<double>>;
  using Quaternions = std::shared_ptr<tvq::Deque<Eigen::Quaterniond>>;
  using Values = std::shared_ptr<std::vector<double>>;

  static constexpr int kSaved = 0;
  static constexpr int kFailed = 1;
  // Video seconds per range of the gyro track in the file.
  static constexpr int kRangeSeconds = 10;

  RuntimeStabRes() = default;
  // Loads the ranges of the file that cover the window [startMs, endMs]; a negative end means the
  // end of the file. A file that cannot be read leaves the result empty.
  RuntimeStabRes(const std::string& cachePath, double startMs, double endMs);

  // kFailed when the file cannot be written or a required series is missing.
  int SaveData(const std::string& path);
  // Reads `cachePath`: kFailed, with every member untouched, when it cannot be opened, is not a
  // cache file or is damaged anywhere.
  int LoadData();
  // An estimate, in bytes.
  int64_t GetMemoryByte() const;
  int32_t GetFilterType() const { return filterType; }
  void SetTimeRange(double startSeconds, double endSeconds);
  void GetTimeRange(double& startSeconds, double& endSeconds) const;
  static std::shared_ptr<CacheMeta> ReadCacheMeta(const std::string& path);

  Reals allVideoTimeMs;
  Reals videoGyroTimeMs;
  Reals videoSubGyroTimeMs;
  // Clip durations; feed times of clip k > 0 are shifted by entry k - 1.
  std::vector<double> durationListMs;
  Values frameTimestamps;
  Values rollAngles;  // One per frame time stamp.
  Values presetvideoGyroTimeS;
  Values timelapseTimeS;
  double videoGyroStartS = 0;
  double videoGyroEndS = 0;
  double gyroRangeStartS = -1;
  double gyroRangeEndS = -1;
  double timeRatio = 1;  // Gyro seconds per video second, at least 1.
  double delayTimeMs = 0;
  Eigen::Quaterniond meanQuat = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond subMeanQuat = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond mainRotation = Eigen::Quaterniond::Identity();
  Quaternions gyroQuats;
  Quaternions subGyroQuats;
  Reals gyroTimeS;  // Ascending, parallel to gyroQuats.
  Reals subGyroTimeS;
  Reals shutterSpeeds;          // Optional, one per gyro sample.
  Quaternions swingMotions;     // Optional, one per gyro sample.
  Quaternions bulletRotations;  // Optional, one per gyro sample.
  int32_t gyroType = -1;
  int32_t stabType = -1;
  int32_t filterType = -1;
  int32_t footageFilterType = -1;
  std::string lensOffset;
  double sweepTimeMs = 0;
  bool multiBatch = false;
  int64_t timelapseCount = -1;
  bool hasFisheyeModelRotation = false;
  glm::quat fisheyeModelRotation = glm::quat(1, 0, 0, 0);
  bool useMainRotation = false;
  bool darklightOptimize = false;
  bool multiTvqStabilizerAligned = false;
  double exposureTimeOffsetMs = 0;
  double fixedTimeMs = -1;  // -1 for none.
  bool autoRoll = false;
  bool openGLMode = false;
  bool nightMode = false;
  bool realTimeGyroSource = false;
  int32_t timestampCalculateMethod = 0;
  double slidingWindowFrameRate = 0;
  int32_t slidingWindowSize = 0;
  std::optional<bool> useGravityCalib;
  std::optional<double> autoFovRange;
  std::optional<GyroFilterRenderFovAdjust> gyroFilterRenderFovAdjust;
  std::optional<DynamicConfigParam> dynamicConfigParam;
  double startS = -1;
  double endS = -1;  // Negative: to the end.
  std::string cachePath;
  std::shared_ptr<CacheMeta> cacheMeta;

 private:
  void Load(File& file);
};

}  // namespace qelrender
