// Which way the inertial sensor of a camera is mounted, as a code of geometry/gyro_type.h; -1 if it
// cannot be told.
#pragma once

#include <string>

namespace qelrender {

class Asset;
struct AssetInfo;

namespace OffsetUtil {

// `selfie` says that the lens module is mounted facing backwards.
int ResolveGyroTypeFromLensConfig(const std::string& offset, bool selfie);
int ResolveGyroTypeFromAssetInfo(const AssetInfo& info);
// `asset` may be null.
int ResolveGyroTypeFromAsset(const Asset* asset);
// Without a valid offset, goes by the usual lens of the camera with this display name.
int ResolveGyroTypeFromOffset(const std::string& offset, const std::string& camera_name);

}  // namespace OffsetUtil
}  // namespace qelrender
