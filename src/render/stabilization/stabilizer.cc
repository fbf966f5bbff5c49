/*
 * Supplies the arithmetic that stabilisers share: changes of axes, quarter-turn rounding, raw
 * sensor scaling and frame numbering. Most of it is stateless and leans only on two constant
 * quaternions. GetFacingViewAngles is the exception: it calls the virtual time and quaternion
 * queries, so its answer depends on the concrete stabiliser and on that one being loaded.
 */
#include "render/stabilization/stabilizer.h"

#include <algorithm>
#include <cmath>
#include <glm/gtx/euler_angles.hpp>
#include <limits>

#include "asset/calibration/offset_util.h"
#include "asset/sensor/frame_rate.h"
#include "base/log.h"
#include "geometry/imu_sample.h"
#include "media/playlist/time/sample_time.h"
#include "viewpath/pose/main_rotation.h"

namespace qelrender {
namespace {

const glm::quat kRenderSpace =
    glm::quat_cast(glm::yawPitchRoll(-glm::half_pi<float>(), 0.0f, -glm::half_pi<float>()));
// Must stay below kRenderSpace, which it reads: constants in one file are initialised from top to
// bottom.
const glm::quat kRenderSpaceInverse = glm::inverse(kRenderSpace);

}  // namespace

glm::quat Stabilizer::ConvertQuatToRenderSpace(const glm::quat& q) {
  // The angle is kept and only the axis moves: a turn about X becomes the same turn about -Z.
  return kRenderSpaceInverse * q * kRenderSpace;
}

glm::quat Stabilizer::ConvertQuatFromRenderSpace(const glm::quat& q) {
  return kRenderSpace * q * kRenderSpaceInverse;
}

int Stabilizer::RadianToDegreeEnumFunc(float radians) {
  // Adding 45 degrees makes each quarter turn's neighbourhood one quadrant, read from the signs of
  // sine and cosine. For 0.9 radians the shifted angle is about 1.685, sine positive and cosine
  // negative, so the answer is 90. NaN or infinity passes none of the tests and ends at the error
  // log.
  const auto shifted = static_cast<float>(static_cast<double>(radians) + M_PI / 4);
  const float s = std::sin(shifted);
  const float c = std::cos(shifted);
  if (s >= 0 && c >= 0) return 0;
  if (s >= 0 && c <= 0) return 90;
  if (s <= 0 && c <= 0) return 180;
  if (s <= 0 && c >= 0) return 270;
  LOG(E) << "invalid radians:" << shifted;
  return 0;
}

double Stabilizer::GetMainRotationAngle2DWrapper(const std::vector<RawGyroItem>& records,
                                                 const std::string& offset, int index,
                                                 double threshold) {
  if (!OffsetUtil::HasLensConfig(offset)) {
    LOG(E) << "Invalid offset. offset:" << offset;
    return 0.0;
  }
  std::vector<tvq::ImuSample> samples;
  samples.reserve(records.size());
  for (const RawGyroItem& record : records) {
    tvq::ImuSample sample;
    sample.accel = {record.acc[0], record.acc[1], record.acc[2]};
    sample.gyro = {record.gyro[0], record.gyro[1], record.gyro[2]};
    sample.time = static_cast<double>(record.timestamp) / 1000;
    samples.push_back(sample);
  }
  return tvq::GetMainRotationAngle2D(samples, offset, index, threshold);
}

glm::vec3 Stabilizer::GetFacingViewAngles(const tvq::ClipTime& time, int facing) {
  const double gyroMs = ToGyroTimeMs(time, 0);
  const glm::quat s = GetStabilizerQuaternion(gyroMs);
  const glm::quat d = GetDirectionalQuaternion(gyroMs);
  // The render model's facing rotation for the back face: a half turn about Y.
  const glm::quat f(std::cos(glm::half_pi<float>()), 0, std::sin(glm::half_pi<float>()), 0);
  // The rightmost factor acts first: stabilisation, then the view path, then the half turn.
  const glm::quat q = (f * d) * s;
  static constexpr float kAxes[6][3] = {{0, 0, -1}, {0, 1, 0},  {0, 0, 1},
                                        {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}};
  glm::vec3 v(0);
  if (facing >= 0 && facing < 6)
    v = glm::vec3(kAxes[facing][0], kAxes[facing][1], kAxes[facing][2]);
  const glm::vec3 u(q.x, q.y, q.z);
  const glm::vec3 rotated =
      v + 2.0f * q.w * glm::cross(u, v) + 2.0f * glm::cross(u, glm::cross(u, v));
  const float n = glm::length(rotated);
  return {std::asin(rotated.y / n), std::atan2(-rotated.x, -rotated.z), 0.0f};
}

int TimeMsToNtscFrameIndex(double timeMs, double rate) {
  const double frame = std::round(timeMs / 1000 * ToNtscFrameRate(rate));
  // NaN passes through clamp unchanged, and converting it or an out-of-range double to int is
  // undefined, hence both guards. At an effective rate of 25, 1030 ms gives 25.75 and so frame 26.
  if (std::isnan(frame)) return 0;
  return static_cast<int>(
      std::clamp<double>(frame, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool IsPtsTypeAboveOne(uint32_t ptsType) { return ptsType > 1; }

double ConvertRawAccel(uint16_t sample, uint32_t range) {
  // 32768 counts is zero. With range 8, 49152 gives 16384 * 8 / 32768 = 4 and 0 gives -8. The
  // casts to double matter: a negative int times an unsigned range would wrap.
  return (static_cast<double>(sample) - 32768) * static_cast<double>(range) / 32768;
}

double ConvertRawGyro(uint16_t sample, uint32_t range) {
  return ConvertRawAccel(sample, range) * M_PI / 180;
}

bool IsBulletTimeStabType(int type) {
  // kBulletTimePomu is not counted as a bullet-time type here.
  return type == kBulletTime || type == kBulletTime_Offline || type == kBulletTimeZDirectional;
}

}  // namespace qelrender
