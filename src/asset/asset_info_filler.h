#pragma once

#include "asset/asset.h"
#include "asset/asset_info.h"

namespace qelrender {

// Sets the members that every kind of asset reports: the kind of footage, its size and location,
// the camera, the lens, the sensors and the values of the camera metadata.
void FillCommonAssetInfo(const Asset& asset, AssetInfo& info);

// Sets the members of the camera metadata that a photo does not report.
void FillRecordingAssetInfo(const Asset& asset, AssetInfo& info);

}  // namespace qelrender
