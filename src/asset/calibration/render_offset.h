// From the calibration that a camera stored to the one that fits the recorded picture, which a
// shell on the lens, a selfie orientation, bullet time or a cropped recording window may have
// changed. An empty text means no offset.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "asset/asset_info.h"

namespace qelrender {

// Each flag asks for the refit for one family of shells and housings. Only one counts: the first
// that is set in the order 5, 6, 0, 1, 2, 3, 4, 7.
using OffsetShellFlags = std::array<bool, 8>;

namespace OffsetUtil {

// Merges the three versions of one calibration. Empty unless `v3` has lens type 58.
std::string MergeToV3Offset(const std::string& v1, const std::string& v2, const std::string& v3);

// Answers `offset` itself if the camera has no such shell. With an empty `camera_name` the lens
// type names the camera.
std::string ResolveOffsetShell(const std::string& camera_name, const std::string& offset,
                               const OffsetShellFlags& flags);

// Empty for an invalid `offset`. A step that fails is left out.
std::string ResolveRenderOffset(const AssetInfo& info, const std::string& offset,
                                const OffsetShellFlags& flags);

// The same for the first of these offset versions (1, 2 or 3) that the asset has.
std::string ResolvePreferredRenderOffset(const AssetInfo& info,
                                         const std::vector<int32_t>& versions,
                                         const OffsetShellFlags& flags);

}  // namespace OffsetUtil
}  // namespace qelrender
