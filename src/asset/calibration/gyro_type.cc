#include "asset/calibration/gyro_type.h"

#include <utility>

#include "asset/asset.h"
#include "asset/asset_info.h"
#include "asset/calibration/lens_config.h"
#include "asset/calibration/offset_util.h"

namespace qelrender::OffsetUtil {
namespace {

constexpr std::pair<int, int> kSelfieGyroTypes[] = {{17, 19}, {18, 20}, {36, 37}, {32, 38}};

}  // namespace

int ResolveGyroTypeFromLensConfig(const std::string& offset, bool selfie) {
  const auto config = FindLensConfig(offset);
  if (!config) return kUnknownGyroType;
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

}  // namespace qelrender::OffsetUtil
