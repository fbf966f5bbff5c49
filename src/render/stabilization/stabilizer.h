#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include "asset/sensor/frame_rate.h"
#include "asset/sensor/raw_items.h"
#include "render/stabilization/stabilizer_util.h"

namespace tvq {
struct ClipTime;
namespace Stabilizer {
class GyroStabilizer;
}
}  // namespace tvq

namespace qelrender {

class Asset;
class GyroFilter;
class SequenceStabilizer;
struct ResolveGyroOptions;

// Stabilisation types.
enum StabType : int {
  kStabOff = -1,
  kStill = 0,
  kZDirectional = 1,
  kFullDirectional = 2,
  kFreeFootage = 4,
  kBulletTime = 5,
  kBulletTime_Offline = 6,
  kBulletTimeZDirectional = 7,
  kRelativeHorizonLineRefine = 8,
  kAbsoluteHorizonLineRefine = 9,
  kBulletTimePomu = 12,
  kStabOffWIthGravityAdjust = 13,
  kStabHyperlapse = 14,
  kStabSwingMotion = 15,
};

// Camera stabilisation of one clip as the renderer asks for it: a correction and a directional
// (view-path) quaternion at any gyro time in milliseconds, the gyro time of a video time, and the
// settings that reshape the result. Quaternions are single-precision, stored x, y, z, w.
class Stabilizer {
 public:
  using GyroStabilizerPtr = std::shared_ptr<tvq::Stabilizer::GyroStabilizer>;
  using Quaternions = std::vector<glm::quat>;

  virtual ~Stabilizer() = default;

  virtual int LoadData() = 0;
  virtual int ReloadData() = 0;
  virtual glm::quat GetStabilizerQuaternion(double timeMs) = 0;
  virtual glm::quat GetDirectionalQuaternion(double timeMs) = 0;
  virtual glm::mat4 GetStabilizerMatrix(double timeMs) = 0;
  virtual glm::mat4 GetDirectionalMatrix(double timeMs) = 0;
  // `imuIndex` 0 is the primary IMU.
  virtual double ToGyroTimeMs(tvq::ClipTime time, int imuIndex) = 0;
  virtual void SetStabType(int type) = 0;
  virtual int GetStabType() = 0;
  // Writes the revision counter and returns whether it differs from `lastRevision`.
  virtual bool IsDataDirty(int lastRevision, int* revision) = 0;
  virtual void PrintInfo() {}
  virtual bool HasMultiImu() = 0;
  // The primary and the secondary stabiliser; either may be empty.
  virtual std::array<GyroStabilizerPtr, 2> GetGyroStabilizers() = 0;
  virtual void SetMultiTvqStabilizerAligned(bool aligned) = 0;
  virtual bool GetMultiTvqStabilizerAligned() = 0;
  virtual GyroStabilizerPtr GetGyroStabilizer() = 0;
  virtual double GetSweepTimeMs() = 0;
  virtual bool CheckIfOutofBoundry(tvq::ClipTime time, bool vertical) = 0;
  virtual std::shared_ptr<GyroFilter> GetFilter() = 0;
  virtual Quaternions GetMultipleStabilizerQuaternions(const std::vector<double>& timesMs) = 0;
  virtual double GetAutoHorizontalFovRad(tvq::ClipTime time) = 0;
  virtual void SetGyroTimeOffsetMs(float ms) = 0;
  virtual void SetSourceOffset(const std::string& offset) = 0;
  virtual void SetFootageFilterType(int type) = 0;
  virtual void SetOnlineFilterType(int type) = 0;
  virtual void SetAutoRoll(int value) = 0;
  virtual void SetOpenGLMode(int value) = 0;
  // `vFov` is vertical, radians; `hwRatio` height over width. A zero scale is refused with a
  // warning and changes nothing.
  virtual void SetGyroFilterRenderFovAdjust(double sphereR, double distance, double vFov,
                                            double hwRatio, double xScale, double yScale) = 0;
  virtual void SetAutoFovRange(double range) = 0;

  // Empty without an asset or when no primary gyro stabiliser can be made for it.
  static std::shared_ptr<SequenceStabilizer> ResolveSequenceStabilizer(
      const Asset* asset, const ResolveGyroOptions& options);

  // The renderer's axes: C^-1 q C with C the turn that takes X to -Y, Y to Z and Z to -X.
  static glm::quat ConvertQuatToRenderSpace(const glm::quat& q);
  static glm::quat ConvertQuatFromRenderSpace(const glm::quat& q);
  // The nearest quarter turn, in degrees: 0, 90, 180 or 270.
  static int RadianToDegreeEnumFunc(float radians);
  // +infinity when the tilt test fails; 0 with an error for an offset without a lens setup.
  static double GetMainRotationAngle2DWrapper(const std::vector<RawGyroItem>& records,
                                              const std::string& offset, int index,
                                              double threshold);
  // Pitch and yaw, radians, of one of six facing axes after stabilisation, and 0.
  glm::vec3 GetFacingViewAngles(const tvq::ClipTime& time, int facing);

  static bool CanLoadStabFromCachedBuffer(int gyroType, int filterType, const ByteBuffer& buffer) {
    return StabilizerUtil::CanLoadStabFromCachedBuffer(gyroType, filterType, buffer);
  }
  static bool CanLoadBulletTimeFromCachedBuffer(int gyroType, const ByteBuffer& buffer) {
    return StabilizerUtil::CanLoadBulletTimeFromCachedBuffer(gyroType, buffer);
  }
  static bool CanLoadStabFromCachedFile(int gyroType, int filterType, const std::string& path) {
    return StabilizerUtil::CanLoadStabFromCachedFile(gyroType, filterType, path);
  }
};

// The frame that a time in ms falls on at the NTSC form of the rate: ToNtscFrameRate, which the
// stabilisation shares with the sensor records and which this header declares through theirs.
// Frames beyond an int are its first or last value; a time or rate that is no number gives 0.
int TimeMsToNtscFrameIndex(double timeMs, double rate);
bool IsPtsTypeAboveOne(uint32_t ptsType);
// Offset-binary counts to g, and to radians per second for a range in degrees per second.
double ConvertRawAccel(uint16_t sample, uint32_t range);
double ConvertRawGyro(uint16_t sample, uint32_t range);
bool IsBulletTimeStabType(int type);

}  // namespace qelrender
