/*
 * Derives a quarter turn from a single motion sample. The sample in the middle of the gyro data
 * and the asset's calibration offset go to the main-rotation code, whose angle is then freed of
 * whole turns and matched to a quarter turn. The offset is checked first, so an asset without a
 * valid one never has its gyro data read.
 */
#include "asset/video/plane_rotation.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "asset/buffer/item_access.h"
#include "asset/calibration/offset_util.h"
#include "asset/sensor/gyro_raw_data.h"
#include "asset/sensor/raw_items.h"
#include "asset/video/video_asset.h"
#include "base/log.h"
#include "base/performance_tracking.h"
#include "geometry/gyro_type.h"
#include "viewpath/pose/main_rotation.h"

namespace qelrender::AssetUtil {
namespace {

using std::numbers::pi;

constexpr int32_t kQuarterTurnDegrees = 90;
constexpr int kQuarterTurns = 4;
// As an angle, a cosine of 0.8 is about 37 degrees.
constexpr double kMaxAxisToVerticalCosine = 0.8;
constexpr double kSecondsPerMs = 0.001f;

// The element size alone tells the two layouts apart. An element as large as RawGyroItem is
// returned as it is; anything else is read as RawImuItem and scaled by the ranges of the asset.
std::optional<RawGyroItem> ReadGyroItem(const Asset& asset, RawDataBufferBase& buffer,
                                        uint64_t index) {
  if (buffer.ElementSize() == sizeof(RawGyroItem)) return ItemAt<RawGyroItem>(buffer, index);
  const auto raw = ItemAt<RawImuItem>(buffer, index);
  if (!raw) return std::nullopt;
  RawGyroItem item;
  // The result must be in milliseconds, as ReadMiddleSample multiplies it by kSecondsPerMs. The
  // cast drops the fraction.
  item.timestamp = static_cast<int64_t>(raw->timestamp / SensorTimeScale(/*is_raw=*/true));
  for (int axis = 0; axis < 3; ++axis) {
    item.acc[axis] = extra_info::ScaleAcceleration(raw->acc[axis], asset.GetAccRange());
    item.gyro[axis] = extra_info::ScaleAngularRate(raw->gyro[axis], asset.GetGyroRange());
  }
  return item;
}

std::optional<tvq::ImuSample> ReadMiddleSample(const Asset& asset) {
  const auto gyro =
      std::dynamic_pointer_cast<FixGyroData>(asset.CopyGyroRawData(/*use_file_buffer=*/true));
  // The cast gives null both for missing data and for data of another type.
  if (!gyro) {
    LOG(E) << "GyroRawData is not FixGyroData type!";
    return std::nullopt;
  }
  const auto& buffer = gyro->GetFirstBuffer();
  if (!buffer || buffer->Count() == 0) {
    LOG(E) << (buffer ? "RawGyroDataBuffer size is 0!" : "RawGyroDataBuffer is nullptr!");
    return std::nullopt;
  }
  // Below Count() for any count but 0, which was turned away above: 5 items give index 2, and 1
  // item gives index 0.
  const uint64_t middle = buffer->Count() / 2;
  const auto item = ReadGyroItem(asset, *buffer, middle);
  if (!item) {
    LOG(E) << "RawGyroDataBuffer read index:" << middle << " error!";
    return std::nullopt;
  }
  return tvq::ImuSample{.accel = Eigen::Vector3d(item->acc.data()),
                        .gyro = Eigen::Vector3d(item->gyro.data()),
                        .time = item->timestamp * kSecondsPerMs};
}

}  // namespace

double WrapTurns(double radians) {
  const double turns = radians / (2 * pi);
  // The cast below is undefined for a value that int32_t cannot hold. NaN, infinity and huge
  // angles fail this test and come back unchanged. Otherwise 7.0 is 1.11 turns and becomes 0.717,
  // and -7.0 becomes -0.717.
  const bool fits = std::abs(turns) < std::numeric_limits<int32_t>::max();
  return fits ? radians - static_cast<int32_t>(turns) * (2 * pi) : radians;
}

int32_t NearestQuarterTurn(double radians) {
  for (int turn = 0; turn <= kQuarterTurns; ++turn) {
    // Turn 1 covers pi/4 to 3pi/4, so 1.6 gives 90. Turn 4 covers 7pi/4 to 9pi/4 and is folded
    // back to 0 by the remainder, so 6.0 gives 0. NaN fails every comparison and ends at the error
    // below.
    if ((2 * turn - 1) * pi / 4 < radians && radians < (2 * turn + 1) * pi / 4) {
      return turn % kQuarterTurns * kQuarterTurnDegrees;
    }
  }
  LOG(E) << "invalid radians:" << radians;
  return 0;
}

int32_t ResolvePomuCameraSlowMotionVideoPlaneRotationDegree(const Asset& asset) {
  const tvq::PerformanceTrackingObj tracking(__func__);
  if (!dynamic_cast<const VideoAsset*>(&asset)) return 0;
  const std::string offset = asset.GetOffset();
  if (!OffsetUtil::IsValidOffset(offset)) {
    LOG(E) << "Invalid Offset:" << offset;
    return 0;
  }
  const auto sample = ReadMiddleSample(asset);
  if (!sample) return 0;
  const double radians = WrapTurns(tvq::GetMainRotationAngle2D(
      {*sample}, offset, tvq::Stabilizer::TVQ_WEARABLE_B2I, kMaxAxisToVerticalCosine));
  const int32_t degrees = NearestQuarterTurn(radians);
  LOG(I) << "Plane Video, rotation angle:" << radians;
  return degrees;
}

float ResolvePomuCameraSlowMotionVideoPlaneRotationRadian(const Asset& asset) {
  return static_cast<float>(ResolvePomuCameraSlowMotionVideoPlaneRotationDegree(asset) * pi / 180);
}

}  // namespace qelrender::AssetUtil
