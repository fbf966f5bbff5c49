// Questions about a calibration offset text. Each parses the text anew.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "asset/calibration/lens_config.h"

namespace qelrender::OffsetUtil {

bool IsValidOffset(const std::string& offset);

// These three answer -1 for an invalid offset. The version is 1, 2 or 3, and the type is that of
// the first lens.
int32_t GetOffsetVersion(const std::string& offset);
int32_t GetLensType(const std::string& offset);
int32_t GetLensVersion(const std::string& offset);

// 0 for an invalid offset.
uint32_t GetLensCount(const std::string& offset);

// The configuration of the first lens, if GetLensConfig knows it.
std::optional<LensConfig> FindLensConfig(const std::string& offset);
bool HasLensConfig(const std::string& offset);
const CameraModelName* ResolveCameraNameFromOffset(const std::string& offset);

// True if the offset is the factory calibration of a known lens, not a measured one.
bool IsBuiltInDefaultOffset(const std::string& offset);

}  // namespace qelrender::OffsetUtil
