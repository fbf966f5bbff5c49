/*
 * Derives a gyro mounting code from an asset, its info, an offset text or a camera name. The asset
 * form reads the info, the info form unpacks the offset and the selfie flag, and both end in the
 * lens configuration lookup. The offset form shares that lookup for a valid text and otherwise
 * goes by the camera's name.
 */
#include "asset/calibration/gyro_type.h"

#include <utility>

#include "asset/asset.h"
#include "asset/asset_info.h"
#include "asset/calibration/lens_config.h"
#include "asset/calibration/offset_util.h"
#include "base/log.h"
#include "geometry/gyro_type.h"

namespace qelrender::OffsetUtil {
namespace {

constexpr std::pair<int, int> kSelfieGyroTypes[] = {{17, 19}, {18, 20}, {36, 37}, {32, 38}};

constexpr std::pair<const CameraModelName*, int32_t> kUsualLensTypes[] = {
    {&kCameraMott, 11},    {&kCameraPallo, 4},   {&kCameraPomu, 30},   {&kCameraQuill, 2},
    {&kCameraQuillet, 16}, {&kCameraTarn, 13},   {&kCameraDorvel, 19}, {&kCameraFenn, 23},
    {&kCameraKestle, 33},  {&kCameraZibb, 32},   {&kCameraVossa, 41},  {&kCameraRaddle, 45},
    {&kCameraTwyla, 50},   {&kCameraMarrow, 62}, {&kCameraCorra, 70},  {&kCameraNebb, 81},
    {&kCameraDeskel, 33}};

int32_t UsualLensType(const std::string& camera_name) {
  for (const auto& [camera, lens_type] : kUsualLensTypes) {
    if (camera->text == camera_name) return lens_type;
  }
  return kUnknownLensType;
}

}  // namespace

int ResolveGyroTypeFromLensConfig(const std::string& offset, bool selfie) {
  const auto config = FindLensConfig(offset);
  if (!config) return kUnknownGyroType;
  // Lens type 62 has gyro type 36, so a selfie answers 37. A code without a pair, such as 26,
  // comes back unchanged.
  for (const auto& [forwards, backwards] : kSelfieGyroTypes) {
    if (selfie && config->gyroType == forwards) return backwards;
  }
  return config->gyroType;
}

int ResolveGyroTypeFromAssetInfo(const AssetInfo& info) {
  return ResolveGyroTypeFromLensConfig(info.offset.value_or(""), info.is_selfie.value_or(false));
}

int ResolveGyroTypeFromAsset(const Asset* asset) {
  AssetInfo info;
  return asset && asset->GetAssetInfo(info) ? ResolveGyroTypeFromAssetInfo(info) : kUnknownGyroType;
}

int ResolveGyroTypeFromOffset(const std::string& offset, const std::string& camera_name) {
  if (IsValidOffset(offset)) return ResolveGyroTypeFromLensConfig(offset, /*selfie=*/false);
  // Only an empty text stops here; an invalid one of a Kestle goes on to lens type 33 and gets
  // gyro type 17.
  if (offset.empty() && camera_name == kCameraKestle.text) {
    LOG(E) << "SORREL's offset is empty!!! We could not judge GyroType!";
    return tvq::Stabilizer::TVQ_SORREL_FISHEYE;
  }
  LensConfig config;
  // With version -1 only rows open to any version match: a Tarn becomes lens type 13 and gyro type
  // 0, while a Zibb, whose rows name versions 4 and 11, stays unknown.
  const bool known = GetLensConfig(config, UsualLensType(camera_name), kUnknownLensVersion);
  return known ? config.gyroType : kUnknownGyroType;
}

}  // namespace qelrender::OffsetUtil
