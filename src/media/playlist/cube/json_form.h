// Reading the sections of a cube playlist's JSON form. Unknown keys are ignored and absent ones
// leave their fields alone. A section, a list, or an object in a list that is null reads as empty;
// any other value of the wrong type throws, a null number or text among them.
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
