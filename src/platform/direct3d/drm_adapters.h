#pragma once

#include <string>

#include "platform/direct3d/adapter.h"

namespace platform::d3d {

// Lists the PCI graphics cards that the kernel shows in `drm_directory`. A system without that
// directory has none. Linux has no Direct3D, so no device can be created on them.
[[nodiscard]] Result ListDrmAdapters(AdapterList& adapters,
                                     const std::string& drm_directory = "/sys/class/drm");

}  // namespace platform::d3d
