// The user's choice of a Vulkan device: one decimal integer in the file
// "Telvanor/Telvanor Studio/vulkan_device_config.txt" below $XDG_DATA_HOME (~/.local/share).
// A value from 0 is the index of a physical device.
#pragma once

#include <optional>

#include "base/log.h"

namespace hqc {

// At or below this value no device is created.
inline constexpr int kDeviceFileNoDevice = -9;
// At or below this value the support probe does not even open the loader.
inline constexpr int kDeviceFileNoProbe = -10;

// Nothing without a file; INT_MAX, the index of no device, for one that starts with no number.
// An environment that names no home folder is logged with `severity`.
std::optional<int> ReadDeviceFile(tvq::LogSeverity severity);

}  // namespace hqc
