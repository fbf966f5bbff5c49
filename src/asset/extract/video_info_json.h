#pragma once

#include <nlohmann/json_fwd.hpp>

namespace qelrender {

class VideoAsset;

// Adds the facts of the streams to `video_info`, and the calibration offset to `extra_data_info`.
// Fails, touching neither, for a video that has not been parsed, and unless both are objects or
// null.
[[nodiscard]] bool ParseInfoToJson(const VideoAsset& video, nlohmann::json& video_info,
                                   nlohmann::json& extra_data_info);

}  // namespace qelrender
