// Reading the sections of a cube playlist's JSON form. Unknown keys are ignored, absent ones leave
// their fields alone, null reads as empty, and a value of the wrong type throws.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "media/playlist/cube/records.h"

namespace tvq {

void ReadServerUrls(const nlohmann::json& server_urls, ServerUrls& urls);

// Each is false, and fills nothing, if `play_config` lacks its section.
bool ReadBaseVideoConfig(const nlohmann::json& play_config, BaseVideoConfig& config);
bool ReadTiledVideoConfig(const nlohmann::json& play_config, TiledVideoConfig& config);
bool ReadBackgroundVideoConfig(const nlohmann::json& play_config,
                               std::vector<DynsVideoLayerNormal>& layers);

}  // namespace tvq
